/*
 * Decodes the coded values kept in a frame into component lines, then packs those lines into
 * output bytes. rdd35_reference_components does the decoding one precinct row at a time: it
 * dequantises into zeroed bands, synthesises two lines per component, joins the pair and keeps the
 * lines that the reduction leaves. Both picture functions start from its result: one passes the
 * components on in frame order, the other reorders them for a colour filter array and writes
 * MONO16 cells itself.
 */
#include "support/reference_rdd35.h"

#include <algorithm>

#include "support/reference_cfa.h"
#include "support/reference_model.h"
#include "zorvik.h"

namespace zorvik::test {

namespace {

// One inverse 5/3 level: n = low + high samples.
std::vector<i32> synthesise(const std::vector<i32>& low, const std::vector<i32>& high) {
  const i64 n = static_cast<i64>(low.size() + high.size());
  const i64 m = static_cast<i64>(high.size());
  // Indices outside the high band take its nearest end sample, which matches the mirrored border
  // of the 5/3 filter; an empty band, as for a one-sample line, counts as zero.
  auto h = [&](i64 i) -> i64 {
    if (m == 0) return 0;
    if (i < 0) i = 0;
    if (i >= m) i = m - 1;
    return high[size_t(i)];
  };
  std::vector<i32> x(size_t(n), 0);
  // The even samples come first because the odd ones are predicted from them. With low {10, 20}
  // and high {4}, x[0] = 10 - (10 >> 2) = 8, x[2] = 20 - 2 = 18, then x[1] = 4 + (26 >> 1) = 17.
  for (i64 i = 0; 2 * i < n; ++i) x[size_t(2 * i)] = i32(low[size_t(i)] - ((h(i - 1) + h(i) + 2) >> 2));
  for (i64 i = 0; 2 * i + 1 < n; ++i) {
    // For even n the last odd sample has no right neighbour, so its left one counts twice.
    const i64 right = 2 * i + 2 < n ? x[size_t(2 * i + 2)] : x[size_t(2 * i)];
    x[size_t(2 * i + 1)] = i32(h(i) + ((x[size_t(2 * i)] + right) >> 1));
  }
  return x;
}

u32 ceil_div_pow2(u32 v, u32 k) { return (v + (1u << k) - 1) >> k; }

// One line of a component from its bands (0 the coarsest low band): all
// levels at full resolution; at reduced resolution the levels above the
// proxy width, or above the horizontal cut and then one level with a zero
// high band.
std::vector<i32> synthesise_line(const std::vector<std::vector<i32>>& bands, u32 NLx, const rdd35_reduction& r) {
  const u32 stop = std::max(r.pw, r.ch);  // levels left unsynthesised
  std::vector<i32> x = bands[0];
  for (u32 t = 1; t + stop <= NLx; ++t) x = synthesise(x, bands[t]);
  if (r.ch > r.pw) {
    // The band is read only for its length, which sets the width of the result. With NLx 5, ch 1
    // and pw 0, levels 1 to 4 use their bands and level 5 gets zeros.
    const u32 n = u32(x.size() + bands[NLx - r.ch + 1].size());
    x = synthesise(x, std::vector<i32>(n - x.size(), 0));
  }
  return x;
}

}  // namespace

void rdd35_reference_inverse_s(i32& s, i32& d) {
  // Both results are formed before either is stored, since each needs the old s and d: 5 and 3
  // give 7 and 4.
  const i32 first = (2 * s + 1 + d) >> 1;
  const i32 second = (2 * s + 1 - d) >> 1;
  s = first;
  d = second;
}

std::vector<std::vector<std::vector<i32>>> rdd35_reference_components(const rdd35_frame& f, const rdd35_reduction& r) {
  const rdd35_settings& s = f.settings;
  const u32 NLx = s.NLx;
  // One level of reduction gives 0 and two give -1, hence the signed comparisons; without a
  // reduction the limit is not applied.
  const i32 limit = 1 - i32(std::max({r.pw, r.ph, r.ch, r.cv}));
  std::vector<std::vector<std::vector<i32>>> out;
  for (u32 row = 0; row < f.precinct_rows(); ++row) {
    // bands[c][line][t], dequantised; dropped band lines stay zero.
    std::vector<std::vector<std::vector<std::vector<i32>>>> bands(f.components);
    for (u32 c = 0; c < f.components; ++c) {
      bands[c].resize(2);
      for (u32 line = 0; line < 2; ++line) {
        for (u32 t = 0; t <= NLx; ++t) bands[c][line].emplace_back(rdd35_band_samples(f.component_width(c), NLx, t), 0);
      }
    }
    for (size_t p = 0; p < f.packets.size(); ++p) {
      if (r.any() && i32(f.packet_level[p]) > limit) continue;
      // At reduced resolution a colour-filter-array picture skips packets 2, 6, 10, ...
      if (r.any() && s.cfa && p % 4 == 2) continue;
      for (size_t i = 0; i < f.packets[p].size(); ++i) {
        const rdd35_entry& e = f.packets[p][i];
        if (r.any() && i32(e.level) > limit) continue;
        const rdd35_coded_line& coded = f.coded[row][p][i];
        std::vector<i32>& band = bands[e.component][e.line][e.position];
        for (size_t x = 0; x < band.size(); ++x) {
          band[x] = reference_dequantise(coded.value[x], coded.T[x], coded.m[x], s.Fq, s.uniform_quantiser);
        }
      }
    }
    std::vector<std::vector<i32>> lines[2];
    for (u32 line = 0; line < 2; ++line) {
      for (u32 c = 0; c < f.components; ++c) lines[line].push_back(synthesise_line(bands[c][line], NLx, r));
    }
    if (s.s_transform && r.ph == 0) {
      for (u32 c = 0; c < f.components; ++c) {
        for (size_t x = 0; x < lines[0][c].size(); ++x) rdd35_reference_inverse_s(lines[0][c][x], lines[1][c][x]);
      }
    }
    for (u32 k = 0; k < 2; ++k) {
      const u32 y = 2 * row + k;
      if (y >= f.height || (y & ((1u << r.ph) - 1)) != 0) continue;
      out.push_back(lines[k]);
    }
  }
  (void)ceil_div_pow2;
  return out;
}

reference_picture rdd35_reference_cfa_half(const rdd35_frame& f, const rdd35_reduction& r, u32 format) {
  const std::vector<std::vector<std::vector<i32>>> lines = rdd35_reference_components(f, r);
  const std::vector<u32> order = cfa_half_component_order(format, r.bayer);
  const u32 W = ceil_div_pow2(f.width, r.pw);
  reference_picture pic;
  pic.width = format == ZORVIK_FORMAT_MONO16 ? 2 * W : W;
  pic.height = u32(lines.size());
  const u32 planes = reference_plane_count(format);
  pic.planes.assign(planes, {});
  for (u32 y = 0; y < pic.height; ++y) {
    std::vector<const std::vector<i32>*> row;
    for (u32 k = 0; k < f.components; ++k) row.push_back(&lines[y][order[k]]);
    if (format == ZORVIK_FORMAT_MONO16) {
      const u32 shift = f.Bw - std::min<u32>(f.bit_depth, 16);
      const i64 picture_line = i64{y} << r.ph;
      const i64 mosaic_rows = r.ph != 0 ? i64{f.height} - picture_line : 2 * (i64{f.height} - picture_line);
      std::vector<u8> bytes;
      auto put16 = [&](u16 v) {
        bytes.push_back(u8(v));
        bytes.push_back(u8(v >> 8));
      };
      std::vector<cfa_cell> cells;
      for (u32 x = 0; x < W; ++x)
        cells.push_back(reference_cfa_cell((*row[0])[x], (*row[1])[x], (*row[2])[x], shift, f.bit_depth, {}));
      for (const cfa_cell& c : cells) put16(c.red), put16(c.green);
      if (mosaic_rows >= 2) {
        for (const cfa_cell& c : cells) put16(c.green), put16(c.blue);
      }
      // One entry holds both mosaic rows, 4 * W bytes each, so pic.height counts component lines.
      pic.planes[0].push_back(bytes);
      continue;
    }
    line_source src;
    src.format = format;
    src.lines = row;
    src.width = W;
    src.Bw = f.Bw;
    src.Bc = f.bit_depth;
    src.chroma_422 = false;
    for (u32 p = 0; p < planes; ++p) pic.planes[p].push_back(reference_line_bytes(src, p));
  }
  return pic;
}

reference_picture rdd35_reference_output(const rdd35_frame& f, const rdd35_reduction& r, u32 format) {
  const std::vector<std::vector<std::vector<i32>>> lines = rdd35_reference_components(f, r);
  reference_picture pic;
  pic.width = ceil_div_pow2(f.width, r.pw);
  pic.height = u32(lines.size());
  const u32 planes = reference_plane_count(format);
  pic.planes.assign(planes, {});
  for (const std::vector<std::vector<i32>>& components : lines) {
    line_source src;
    src.format = format;
    for (const std::vector<i32>& c : components) src.lines.push_back(&c);
    src.width = pic.width;
    src.Bw = f.Bw;
    src.Bc = f.bit_depth;
    src.chroma_422 = f.chroma_422;
    for (u32 p = 0; p < planes; ++p) pic.planes[p].push_back(reference_line_bytes(src, p));
  }
  return pic;
}

}  // namespace zorvik::test
