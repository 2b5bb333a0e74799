/*
 * Builds, line by line, the bytes a decode of an encoded frame should write in a given output
 * format. reference_output_reduced gets the component planes from reference_components_reduced,
 * copies row y of each into a line buffer, and has reference_line_bytes turn those buffers into
 * one output line per plane. The format code selects the packing, the component order and the
 * shift from the internal precision to the output depth. An unknown format or an absent component
 * line aborts the test process.
 */
#include "support/reference_lines.h"

#include <algorithm>
#include <cstdlib>

#include "support/reference_model.h"
#include "zorvik.h"

namespace zorvik::test {

namespace {

using namespace writer_model;

// Each sample takes two bytes, low byte first, whatever the host's byte order. At depth 10 the
// mid-level is 512 and the range 0 to 1023, and an output value of 512 is stored as 00 02.
std::vector<u8> u16_line(const std::vector<i32>& samples, u32 n, u32 s, u32 depth) {
  std::vector<u8> out(2 * size_t(n));
  for (u32 i = 0; i < n; ++i) {
    const i64 v = convert(samples[i], s, i64{1} << (depth - 1), 0, (i64{1} << depth) - 1);
    out[2 * size_t(i)] = u8(v & 0xFF);
    out[2 * size_t(i) + 1] = u8(v >> 8);
  }
  return out;
}

std::vector<u8> u8_line(const std::vector<i32>& samples, u32 n, u32 s) {
  std::vector<u8> out(n);
  for (u32 i = 0; i < n; ++i) out[i] = u8(convert(samples[i], s, 128, 0, 255));
  return out;
}

}  // namespace

u32 reference_plane_count(u32 format) {
  if (format == ZORVIK_FORMAT_YUV16_PLANAR || format == ZORVIK_FORMAT_YUV8_PLANAR) return 3;
  if (format == ZORVIK_FORMAT_YUVA16_PLANAR) return 4;
  return 1;
}

std::vector<u8> reference_line_bytes(const line_source& src, u32 p) {
  const u32 W = src.width, Bc = src.Bc, Bw = src.Bw;
  // Bc is capped at what the format can carry, so the shift also drops the surplus bits: Bw 20 and
  // Bc 12 give s8 = 12, s10 = 10 and s16 = 8. The subtraction is unsigned, so Bw must not be below
  // the capped depth.
  const u32 s8 = Bw - std::min<u32>(Bc, 8), s10 = Bw - std::min<u32>(Bc, 10), s16 = Bw - std::min<u32>(Bc, 16);
  const bool c422 = src.chroma_422;
  auto c = [&](u32 k) -> const std::vector<i32>& {
    if (k >= src.lines.size() || src.lines[k] == nullptr) std::abort();
    return *src.lines[k];
  };
  // Planes 1 and 2 of a 4:2:2 picture hold one sample per pixel pair.
  const u32 plane_width = (p == 1 || p == 2) && c422 ? W / 2 : W;
  switch (src.format) {
    case ZORVIK_FORMAT_ARGB: return rgb_expected(rgb_layout::argb, c(0), c(1), c(2), s8, W, 8);
    case ZORVIK_FORMAT_BGRA: return rgb_expected(rgb_layout::bgra, c(0), c(1), c(2), s8, W, 8);
    case ZORVIK_FORMAT_RGB8: return rgb_expected(rgb_layout::rgb8, c(0), c(1), c(2), s8, W, 8);
    case ZORVIK_FORMAT_UYVY8: return uyvy8_picture_line(src.uyvy8_chain, c(0), c(1), c(2), s8, W, !c422);
    case ZORVIK_FORMAT_MONO8: return u8_line(c(0), W, s8);
    case ZORVIK_FORMAT_MONO16: return u16_line(c(0), W, s16, Bc);
    case ZORVIK_FORMAT_V210_FULL_SCALE:
    case ZORVIK_FORMAT_V210_CLIPPED:
      return v210_line(c(0), c(1), c(2), W, s10, src.format == ZORVIK_FORMAT_V210_CLIPPED);
    case ZORVIK_FORMAT_UYVY10: return pairs_line(c(0), c(1), c(2), W, s10, false);
    case ZORVIK_FORMAT_S210: return pairs_line(c(0), c(1), c(2), W, s10, true);
    case ZORVIK_FORMAT_UYV10_444: return line_444({&c(1), &c(0), &c(2)}, W, s10, false, yuv10_444_bytes(W));
    case ZORVIK_FORMAT_YUV10_444: return line_444({&c(0), &c(1), &c(2)}, W, s10, false, yuv10_444_bytes(W));
    case ZORVIK_FORMAT_S410: return line_444({&c(1), &c(0), &c(2)}, W, s10, true, s410_bytes(W));
    case ZORVIK_FORMAT_YUV8_PLANAR: return u8_line(c(p), plane_width, s8);
    case ZORVIK_FORMAT_YUV16_PLANAR:
    case ZORVIK_FORMAT_YUVA16_PLANAR:
      if (p == 3 && c422) {
        // One sample of the fourth component per pixel pair, written for
        // both pixels.
        std::vector<i32> widened(W);
        // For W = 4 the pixels take samples 0, 0, 1, 1; an odd W needs one more sample for its
        // last pixel.
        for (u32 x = 0; x < W; ++x) widened[x] = c(3)[x / 2];
        return u16_line(widened, W, s16, Bc);
      }
      return u16_line(c(p), plane_width, s16, Bc);
    default: std::abort();
  }
}

reference_picture reference_output_reduced(const encoded_frame& f, u32 levels, u32 format, writer_model::chain chain) {
  const reduced_components r = reference_components_reduced(f, levels);
  reference_picture out;
  out.width = r.width;
  out.height = r.height;
  const u32 planes = reference_plane_count(format);
  out.planes.assign(planes, std::vector<std::vector<u8>>(r.height));
  std::vector<std::vector<i32>> lines(r.planes.size());
  line_source src{.format = format,
                  .lines = {},
                  .width = r.width,
                  .Bw = f.Bw,
                  .Bc = f.bit_depth,
                  .chroma_422 = f.chroma_422,
                  .uyvy8_chain = chain};
  // src keeps pointers to the vectors in lines, so lines must not be resized from here on.
  // Refilling them with assign below is fine, because the vector objects themselves stay where
  // they are.
  for (const std::vector<i32>& l : lines) src.lines.push_back(&l);
  for (u32 y = 0; y < r.height; ++y) {
    for (size_t c = 0; c < lines.size(); ++c) {
      const u32 w = r.component_widths[c];
      const auto first = r.planes[c].begin() + std::ptrdiff_t(size_t(y) * w);
      lines[c].assign(first, first + w);
    }
    for (u32 p = 0; p < planes; ++p) out.planes[p][y] = reference_line_bytes(src, p);
  }
  return out;
}

}  // namespace zorvik::test
