// Expected output pictures held line by line: the bytes each writer puts at
// the start of each output line of each plane, from component lines at the
// internal precision and the writers' formulas (writer_model). Lines rather
// than whole buffers, so that callback captures and buffer decodes alike
// compare with them, and reduced-resolution pictures, whose size differs
// from the codestream's, fit without a frame of their own.
#pragma once
#include <string>
#include <vector>

#include "base/base.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"

namespace zorvik::test {

// The lines of one output picture.
struct reference_picture {
  u32 width = 0;   // output width in pixels
  u32 height = 0;  // output lines
  // planes[p][y]: the bytes written at the start of line y of plane p.
  std::vector<std::vector<std::vector<u8>>> planes;
};

// What one output line is made from.
struct line_source {
  u32 format = 0;
  // Component lines in the order the writers read them (at least three for
  // the colour formats, four for YUVA16 planar); 4:2:2 chroma lines hold one
  // sample per pixel pair.
  std::vector<const std::vector<i32>*> lines;
  u32 width = 0;  // output width in pixels
  u32 Bw = 0, Bc = 0;
  bool chroma_422 = false;
  writer_model::chain uyvy8_chain = writer_model::chain::base;
};

// The bytes the writer of plane p puts at the start of one output line
// (MONO16 writes component 0 as a plane).
std::vector<u8> reference_line_bytes(const line_source& source, u32 plane);

// The number of planes `format` writes.
u32 reference_plane_count(u32 format);

// A picture without colour-filter array decoded `levels` levels below full
// resolution in both directions (0 to NLy; 0 is the full picture), in
// `format`. With reference_cut_levels(frame, cut) as the frame it is the
// decode that also cuts `cut` levels.
reference_picture reference_output_reduced(const encoded_frame& frame, u32 levels, u32 format,
                                           writer_model::chain uyvy8_chain = writer_model::chain::base);

// The first line whose bytes differ, as "plane p line y byte i: got, want",
// or empty. `line_of(p, y)` gives the start of the decoded line.
template <class LineOf>
std::string reference_difference(const reference_picture& want, LineOf line_of) {
  for (u32 p = 0; p < want.planes.size(); ++p) {
    for (u32 y = 0; y < want.height; ++y) {
      const std::vector<u8>& bytes = want.planes[p][y];
      const u8* got = line_of(p, y);
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (got[i] != bytes[i]) {
          return "plane " + std::to_string(p) + " line " + std::to_string(y) + " byte " + std::to_string(i) + ": got " +
                 std::to_string(got[i]) + ", want " + std::to_string(bytes[i]);
        }
      }
    }
  }
  return {};
}

}  // namespace zorvik::test
