/*
 * Computes the expected half-resolution picture of a four-component frame from its decoded
 * component samples. Each row's four component lines are gathered in writer order into one reused
 * buffer. For MONO16 that buffer becomes red, green and blue cells, written as little-endian
 * mosaic samples; for other formats it goes through the shared line writer, once per plane.
 */
#include "support/reference_cfa.h"

#include <algorithm>
#include <cstdlib>

#include "support/reference_model.h"
#include "zorvik.h"

namespace zorvik::test {

namespace {

i32 wrap32(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// One site value: offset by the mid-level of the internal precision
// shift + depth (2^(shift + depth - 1), taken modulo 2^32), looked up in the
// table at the clamped index, rounded, shifted and clamped.
u16 site(i32 v, u32 shift, u32 depth, const std::vector<u32>& table) {
  const u32 precision = shift + depth;
  const i64 mid = precision >= 1 && precision <= 32 ? i64{1} << (precision - 1) : 0;
  v = wrap32(i64{v} + mid);
  if (!table.empty()) {
    const i64 index = std::clamp<i64>(v, 0, i64(table.size()) - 1);
    v = static_cast<i32>(table[size_t(index)]);
  }
  const i64 round = shift >= 1 ? (i64{1} << (shift - 1)) : 0;
  // The rounding sum wraps before the arithmetic shift, so a value just below 2^31 turns negative
  // and ends at 0. With shift 4, depth 12 and no table, 100 becomes 32868 after the offset, 32876
  // after rounding, and 2054 as output.
  const i64 shifted = i64{wrap32(i64{v} + round)} >> shift;
  return static_cast<u16>(std::clamp<i64>(shifted, 0, (i64{1} << depth) - 1));
}

void put16(std::vector<u8>& out, u16 v) {
  out.push_back(u8(v & 0xFF));
  out.push_back(u8(v >> 8));
}

}  // namespace

u32 cfa_half_lines(const encoded_frame& f) { return f.height - f.cfa_pad_lines / 2; }

std::vector<u32> cfa_half_component_order(u32 format, u32 bayer_matrix_type) {
  if (format == ZORVIK_FORMAT_MONO16 || bayer_matrix_type == 0) return {0, 2, 1, 3};
  return {0, 1, 2, 3};
}

cfa_cell reference_cfa_cell(i32 y, i32 u, i32 v, u32 shift, u32 depth, const std::vector<u32>& table) {
  // The sum wraps to 32 bits and its shift rounds towards minus infinity: y 10, u 3, v -6 give -3
  // >> 2 = -1, so g is 11, red 5 and blue 14 before the site conversion.
  const i32 g = wrap32(i64{y} - (wrap32(i64{u} + v) >> 2));
  return {site(wrap32(i64{g} + v), shift, depth, table), site(g, shift, depth, table),
          site(wrap32(i64{g} + u), shift, depth, table)};
}

reference_picture reference_cfa_half(const encoded_frame& f, u32 format, u32 bayer, writer_model::chain chain) {
  if (!f.cfa || f.components != 4) std::abort();
  const std::vector<std::vector<i32>> comps = reference_components(f);
  const std::vector<u32> order = cfa_half_component_order(format, bayer);
  const u32 W = f.width, lines = cfa_half_lines(f);
  reference_picture out;
  out.width = format == ZORVIK_FORMAT_MONO16 ? 2 * W : W;
  out.height = lines;
  const u32 planes = reference_plane_count(format);
  out.planes.assign(planes, std::vector<std::vector<u8>>(lines));

  // Component lines of row y in writer order.
  std::vector<std::vector<i32>> row(4);
  auto fill_row = [&](u32 y) {
    for (u32 k = 0; k < 4; ++k) {
      // All four components are read with the same stride W, so none may be narrower than the
      // frame.
      const auto first = comps[order[k]].begin() + std::ptrdiff_t(size_t(y) * W);
      row[k].assign(first, first + W);
    }
  };

  if (format == ZORVIK_FORMAT_MONO16) {
    const std::vector<u32> table = reference_nlt_inverse_table(f);
    const u32 shift = f.Bw - std::min<u32>(f.bit_depth, 16);
    const u32 mosaic_rows = 2 * f.height - f.cfa_pad_lines;
    for (u32 y = 0; y < lines; ++y) {
      fill_row(y);
      std::vector<cfa_cell> cells(W);
      for (u32 x = 0; x < W; ++x)
        cells[x] = reference_cfa_cell(row[0][x], row[1][x], row[2][x], shift, f.bit_depth, table);
      std::vector<u8>& bytes = out.planes[0][y];
      for (const cfa_cell& c : cells) put16(bytes, c.red), put16(bytes, c.green);
      if (2 * y + 1 < mosaic_rows) {
        for (const cfa_cell& c : cells) put16(bytes, c.green), put16(bytes, c.blue);
      }
    }
    return out;
  }

  line_source src{.format = format,
                  .lines = {},
                  .width = W,
                  .Bw = f.Bw,
                  .Bc = f.bit_depth,
                  .chroma_422 = false,
                  .uyvy8_chain = chain};
  // The source keeps pointers into row, so fill_row must refill these same vectors and row must
  // not be resized afterwards.
  for (const std::vector<i32>& l : row) src.lines.push_back(&l);
  for (u32 y = 0; y < lines; ++y) {
    fill_row(y);
    for (u32 p = 0; p < planes; ++p) out.planes[p][y] = reference_line_bytes(src, p);
  }
  return out;
}

}  // namespace zorvik::test
