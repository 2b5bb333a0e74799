// Reference model of an RDD35 decode, written from the formulas: the coded
// values the RDD35 writer kept are dequantised, the band lines that a reduced
// resolution drops are zero, every precinct line is synthesised horizontally
// on its own (no vertical transform), the inverse S-transform joins the two
// lines of a precinct when the picture asks for it, and the kept picture
// lines become output bytes through the writers' formulas.
#pragma once
#include <vector>

#include "base/base.h"
#include "support/rdd35_writer.h"
#include "support/reference_lines.h"

namespace zorvik::test {

struct rdd35_reduction {
  u32 pw = 0, ph = 0;  // proxy width and height levels
  u32 ch = 0, cv = 0;  // horizontal and vertical cut levels
  // Colour-filter-array pictures only: the half-resolution output and the
  // bayer matrix type (not reductions of their own).
  u32 cfa_half_res = 0, bayer = 0;
  bool any() const { return pw != 0 || ph != 0 || ch != 0 || cv != 0; }
};

// Component lines of every output line at the internal precision:
// lines[y][c], y the output line (picture line y << ph).
std::vector<std::vector<std::vector<i32>>> rdd35_reference_components(const rdd35_frame& frame,
                                                                      const rdd35_reduction& r);

// The output picture in `format`.
reference_picture rdd35_reference_output(const rdd35_frame& frame, const rdd35_reduction& r, u32 format);

// A colour-filter-array picture written at half resolution: each output
// line's components in the order the writers take them (components 1 and 2
// exchanged for MONO16 and bayer matrix type 0); MONO16 gives two mosaic rows
// per line (red, green / green, blue cells), the second only where the
// mosaic has it.
reference_picture rdd35_reference_cfa_half(const rdd35_frame& frame, const rdd35_reduction& r, u32 format);

// The inverse S-transform of one sample pair (s of the first line, d of the
// second): the first line becomes (2s + 1 + d) >> 1, the second (2s + 1 - d) >> 1.
void rdd35_reference_inverse_s(i32& s, i32& d);

}  // namespace zorvik::test
