/*
 * Rebuilds the samples a decoder should output from the coefficients in an encoded_frame. Bands
 * are dequantised, joined by the inverse 5/3 into component planes centred on zero, then rounded,
 * offset and clamped to the pixel format, with a colour transform in between for RGB. The reduced
 * variants stop the synthesis early, while reference_cut_levels zeroes bands so that the full
 * synthesis can run on what remains. Colour-filter-array frames go through reference_cfa_greens
 * and then reference_cfa_sites, which reads neighbouring greens and so needs both green planes
 * finished.
 */
#include "support/reference_model.h"

#include <algorithm>
#include <cstdlib>

namespace zorvik::test {

namespace {

// Inverse reversible 5/3 of one sequence of n = |low| + |high| samples, the
// even samples from the low band; one sample is its own low band.
std::vector<i32> inverse_53(const std::vector<i32>& low, const std::vector<i32>& high) {
  // low must hold as many samples as high, or one more. Even samples come first because the odd
  // ones are predicted from them: low {10, 12} and high {4} give x[0] = 10 - (10 >> 2) = 8 and
  // x[2] = 12 - 2 = 10, then x[1] = 4 + ((8 + 10) >> 1) = 13.
  const size_t n = low.size() + high.size();
  std::vector<i32> x(n, 0);
  // With no high sample the clamp in d would get an upper bound of -1, below its lower bound, so a
  // single sample has to leave here.
  if (n == 1) {
    x[0] = low[0];
    return x;
  }
  // Clamping the index mirrors the high band at its ends: d(-1) is d(0), and for odd n the last
  // even sample uses the last high sample twice.
  auto d = [&](i64 i) -> i64 {
    i = std::clamp<i64>(i, 0, i64(high.size()) - 1);
    return high[size_t(i)];
  };
  for (size_t i = 0; i < low.size(); ++i) x[2 * i] = i32(u32(low[i]) - u32((d(i64(i) - 1) + d(i64(i)) + 2) >> 2));
  for (size_t i = 0; i < high.size(); ++i) {
    // For even n the last odd sample has no right neighbour and uses the left one twice.
    const size_t right = 2 * i + 2 < n ? 2 * i + 2 : 2 * i;
    x[2 * i + 1] = i32(u32(high[i]) + u32((i64(x[2 * i]) + x[right]) >> 1));
  }
  return x;
}

// Row-major samples without padding. at() takes the column first, unlike mirrored_plane below,
// which takes the row first.
struct plane {
  u32 width = 0, rows = 0;
  std::vector<i32> data;
  plane() = default;
  plane(u32 w, u32 h) : width(w), rows(h), data(size_t(w) * h, 0) {}
  i32& at(u32 x, u32 y) { return data[size_t(y) * width + x]; }
  i32 at(u32 x, u32 y) const { return data[size_t(y) * width + x]; }
};

plane join_horizontal(const plane& low, const plane& high) {
  plane out(low.width + high.width, low.rows);
  std::vector<i32> l(low.width), h(high.width);
  for (u32 y = 0; y < low.rows; ++y) {
    for (u32 x = 0; x < low.width; ++x) l[x] = low.at(x, y);
    for (u32 x = 0; x < high.width; ++x) h[x] = high.at(x, y);
    const std::vector<i32> row = inverse_53(l, h);
    for (u32 x = 0; x < out.width; ++x) out.at(x, y) = row[x];
  }
  return out;
}

plane join_vertical(const plane& low, const plane& high) {
  plane out(low.width, low.rows + high.rows);
  std::vector<i32> l(low.rows), h(high.rows);
  for (u32 x = 0; x < low.width; ++x) {
    for (u32 y = 0; y < low.rows; ++y) l[y] = low.at(x, y);
    for (u32 y = 0; y < high.rows; ++y) h[y] = high.at(x, y);
    const std::vector<i32> column = inverse_53(l, h);
    for (u32 y = 0; y < out.rows; ++y) out.at(x, y) = column[y];
  }
  return out;
}

// The ratio 2^(m+1) / (2^(m+1) - 1) with 16 fractional bits, rounded down: m = 1 gives 2^18 / 3 =
// 87381, about 4/3. Outside 1 to 15 the factor is 0, and so is the coefficient.
constexpr u32 uniform_factor(u32 m) {
  return m >= 1 && m <= 15 ? u32((u64{1} << (17 + m)) / ((u64{1} << (m + 1)) - 1)) : 0;
}

}  // namespace

i32 reference_dequantise(i32 v, u32 T, u32 m, u32 Fq, bool uniform) {
  if (v == 0 || m == 0) return 0;
  const u32 magnitude = u32(v < 0 ? -v : v);
  u32 c;
  if (uniform) {
    // One shift removes the 16 fractional bits and scales by 2^T, so T must not exceed 16.
    // Magnitude 1 with T = 3 and m = 1 gives 87381 >> 13 = 10.
    c = u32(magnitude * uniform_factor(m)) >> (16 - T);
  } else {
    // The bit below the truncation point puts the result in the middle of the lost interval: v =
    // -5 with T = 3 gives 40 | 4 = 44, and Fq = 4 makes that -704. With T = 0 nothing was
    // truncated, so nothing is added.
    c = magnitude << T;
    if (T > 0) c |= 1u << (T - 1);
  }
  c <<= Fq;
  return v < 0 ? i32(0u - c) : i32(c);
}

std::vector<std::vector<i32>> reference_components(const encoded_frame& f) {
  const u32 NLx = f.settings.NLx, NLy = f.settings.NLy;
  std::vector<std::vector<i32>> out(f.components);
  for (u32 c = 0; c < f.components; ++c) {
    auto band = [&](u32 v, u32 t) {
      const coded_band* b = f.band(c, v, t);
      if (!b) std::abort();
      plane p(b->width, b->rows);
      for (size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = reference_dequantise(b->value[i], b->T[i], b->m[i], f.settings.Fq, f.settings.uniform_quantiser);
      return p;
    };
    if (f.cfa && c == 2) {  // coded without decomposition
      out[c] = band(0, 0).data;
      continue;
    }
    // Horizontal-only levels on the coarsest low band, finest last.
    plane LL = band(0, 0);
    // For NLx = 5 and NLy = 2 this joins bands (0, 1) to (0, 3) and leaves (0, 4) and (0, 5) to
    // the two 2-D levels. The bound is unsigned, so NLx must not be below NLy.
    for (u32 t = 1; t <= NLx - NLy; ++t) LL = join_horizontal(LL, band(0, t));
    if (NLy == 2) {
      const plane L2 = join_horizontal(LL, band(0, NLx - 1));
      const plane H2 = join_horizontal(band(1, 0), band(1, 1));
      LL = join_vertical(L2, H2);
      const plane L = join_horizontal(LL, band(0, NLx));
      const plane H = join_horizontal(band(2, 0), band(2, 1));
      out[c] = join_vertical(L, H).data;
    } else {
      const plane L = join_horizontal(LL, band(0, NLx));
      const plane H = join_horizontal(band(1, 0), band(1, 1));
      out[c] = join_vertical(L, H).data;
    }
  }
  return out;
}

namespace {

// Adds half, shifts arithmetically, then moves zero to mid and clamps. With s = 10 and mid = 512,
// x = 1536 gives 2 + 512 = 514 and x = -1536 gives -1 + 512 = 511, so halves round up. The
// rounding sum wraps in 32 bits.
i32 convert(i32 x, u32 s, i32 mid, i32 lo, i32 hi) {
  const i32 r = s >= 1 ? i32(1u << (s - 1)) : 0;
  const i32 v = i32(u32(x) + u32(r)) >> s;
  return std::clamp(v + mid, lo, hi);
}

}  // namespace

std::vector<std::vector<u16>> reference_yuv16_planar(const encoded_frame& f) {
  const std::vector<std::vector<i32>> comps = reference_components(f);
  const u32 d = f.bit_depth;
  const u32 s = f.Bw - std::min<u32>(d, 16);
  std::vector<std::vector<u16>> planes(f.components);
  for (u32 c = 0; c < f.components; ++c) {
    const u32 cw = f.component_width(c);
    const u32 w = f.chroma_422 && c > 0 ? f.width / 2 : f.width;
    planes[c].resize(size_t(w) * f.height);
    for (u32 y = 0; y < f.height; ++y)
      for (u32 x = 0; x < w; ++x)
        planes[c][size_t(y) * w + x] =
            u16(convert(comps[c][size_t(y) * cw + x], s, i32(1u << (d - 1)), 0, i32((1u << d) - 1)));
  }
  return planes;
}

std::vector<std::vector<i32>> reference_colour_components(const encoded_frame& f) {
  std::vector<std::vector<i32>> comps = reference_components(f);
  if (!f.settings.colour_transform || comps.size() < 3) return comps;
  // In 32-bit two's complement with an arithmetic shift, as the RGB writers.
  for (size_t i = 0; i < comps[0].size(); ++i) {
    // All three are read before the writes below replace them, and the three planes must have
    // equal sizes. Y = 100, Cb = -10, Cr = 7 gives G = 100 - (-3 >> 2) = 101, R = 108 and B = 91.
    const i32 Y = comps[0][i], Cb = comps[1][i], Cr = comps[2][i];
    const i32 G = i32(u32(Y) - u32((i32(u32(Cb) + u32(Cr))) >> 2));
    comps[0][i] = i32(u32(Cr) + u32(G));
    comps[1][i] = G;
    comps[2][i] = i32(u32(Cb) + u32(G));
  }
  return comps;
}

std::vector<std::vector<u16>> reference_rgb16_planar(const encoded_frame& f) {
  const std::vector<std::vector<i32>> comps = reference_colour_components(f);
  const u32 d = f.bit_depth;
  const u32 s = f.Bw - std::min<u32>(d, 16);
  std::vector<std::vector<u16>> planes(f.components);
  for (u32 c = 0; c < f.components; ++c) {
    planes[c].resize(comps[c].size());
    for (size_t i = 0; i < comps[c].size(); ++i)
      planes[c][i] = u16(convert(comps[c][i], s, i32(1u << (d - 1)), 0, i32((1u << d) - 1)));
  }
  return planes;
}

std::vector<u32> reference_v210(const encoded_frame& f, bool clipped) {
  const std::vector<std::vector<i32>> comps = reference_components(f);
  const u32 s = f.Bw - std::min<u32>(f.bit_depth, 10);
  const i32 lo = clipped ? 4 : 0, hi = clipped ? 1019 : 1023;
  // 48 pixels make 96 values, or 32 words, and the line is padded to whole blocks of that size:
  // width 1280 takes 27 blocks, 864 words.
  const u32 stride = (f.width + 47) / 48 * 32;
  const u32 cw = f.component_width(1);
  std::vector<u32> words(size_t(stride) * f.height, 0);
  for (u32 y = 0; y < f.height; ++y) {
    auto Y = [&](u32 x) { return u32(convert(comps[0][size_t(y) * f.width + x], s, 512, lo, hi)); };
    auto C = [&](u32 c, u32 k) { return u32(convert(comps[c][size_t(y) * cw + k], s, 512, lo, hi)); };
    // The line as the stream of 10-bit values Cb Y Cr Y per pair, three per word.
    std::vector<u32> values;
    for (u32 k = 0; k < f.width / 2; ++k) {
      values.push_back(C(1, k));
      values.push_back(Y(2 * k));
      values.push_back(C(2, k));
      values.push_back(Y(2 * k + 1));
    }
    u32* line = &words[size_t(y) * stride];
    // Value i goes to word i / 3 at bit 0, 10 or 20, so value 5 lands in word 1 at bit 20. The OR
    // relies on the words starting at zero; the top two bits of each word stay zero.
    for (size_t i = 0; i < values.size(); ++i) line[i / 3] |= values[i] << (10 * (i % 3));
  }
  return words;
}

std::vector<std::vector<u16>> original_yuv16_planar(const encoder_image& image) {
  std::vector<std::vector<u16>> planes(image.components);
  for (u32 c = 0; c < image.components; ++c) {
    const u32 w = image.chroma_422 && c > 0 ? image.width / 2 : image.width;
    for (u32 y = 0; y < image.height; ++y)
      for (u32 x = 0; x < w; ++x) planes[c].push_back(image.at(c, x, y));
  }
  return planes;
}

namespace {

// Band (v, t) of component c dequantised into a plane.
plane dequantised_band(const encoded_frame& f, u32 c, u32 v, u32 t) {
  const coded_band* b = f.band(c, v, t);
  if (!b) std::abort();
  plane p(b->width, b->rows);
  for (size_t i = 0; i < p.data.size(); ++i)
    p.data[i] = reference_dequantise(b->value[i], b->T[i], b->m[i], f.settings.Fq, f.settings.uniform_quantiser);
  return p;
}

// The low band after all horizontal-only levels and the 2-D levels from the
// coarsest down to `levels` above the finest. 2-D step i (1 = coarsest) joins
// the highpass band (0, NLx - NLy + i) and the vertical level i.
plane synthesis_down_to(const encoded_frame& f, u32 c, u32 levels) {
  const u32 NLx = f.settings.NLx, NLy = f.settings.NLy;
  plane LL = dequantised_band(f, c, 0, 0);
  for (u32 t = 1; t <= NLx - NLy; ++t) LL = join_horizontal(LL, dequantised_band(f, c, 0, t));
  // Written as i + levels because NLy - levels would wrap if levels were larger. With NLx = 5, NLy
  // = 2 and levels = 1 only step 1 runs, on bands (0, 4), (1, 0) and (1, 1).
  for (u32 i = 1; i + levels <= NLy; ++i) {
    const plane L = join_horizontal(LL, dequantised_band(f, c, 0, NLx - NLy + i));
    const plane H = join_horizontal(dequantised_band(f, c, i, 0), dequantised_band(f, c, i, 1));
    LL = join_vertical(L, H);
  }
  return LL;
}

}  // namespace

reduced_components reference_components_reduced(const encoded_frame& f, u32 levels) {
  if (f.cfa || levels > f.settings.NLy) std::abort();
  reduced_components out;
  const u32 divisor = 1u << levels;
  out.width = (f.width + divisor - 1) / divisor;
  out.height = (f.height + divisor - 1) / divisor;
  for (u32 c = 0; c < f.components; ++c) {
    plane p = synthesis_down_to(f, c, levels);
    // Halving repeatedly with rounding up equals one rounded-up division, so the sizes must agree:
    // 1081 lines give 541, then 271, and ceil(1081 / 4) is 271 too.
    if (p.rows != out.height || p.width != (f.component_width(c) + divisor - 1) / divisor) std::abort();
    out.component_widths.push_back(p.width);
    out.planes.push_back(std::move(p.data));
  }
  return out;
}

std::vector<std::vector<u16>> reference_yuv16_planar_reduced(const encoded_frame& f, u32 levels) {
  const reduced_components r = reference_components_reduced(f, levels);
  const u32 d = f.bit_depth;
  const u32 s = f.Bw - std::min<u32>(d, 16);
  std::vector<std::vector<u16>> planes(f.components);
  for (u32 c = 0; c < f.components; ++c) {
    const u32 cw = r.component_widths[c];
    // cw is the stride of the decoded row and w the samples kept from it, and they can differ:
    // width 10 with chroma 5 wide gives, one level down, r.width = 5, cw = 3 and w = 2.
    const u32 w = f.chroma_422 && c > 0 ? r.width / 2 : r.width;
    planes[c].resize(size_t(w) * r.height);
    for (u32 y = 0; y < r.height; ++y)
      for (u32 x = 0; x < w; ++x)
        planes[c][size_t(y) * w + x] =
            u16(convert(r.planes[c][size_t(y) * cw + x], s, i32(1u << (d - 1)), 0, i32((1u << d) - 1)));
  }
  return planes;
}

std::vector<u32> reference_v210_reduced(const encoded_frame& f, u32 levels, bool clipped) {
  const reduced_components r = reference_components_reduced(f, levels);
  const u32 s = f.Bw - std::min<u32>(f.bit_depth, 10);
  const i32 lo = clipped ? 4 : 0, hi = clipped ? 1019 : 1023;
  const u32 stride = (r.width + 47) / 48 * 32;
  const u32 cw = r.component_widths[1];
  std::vector<u32> words(size_t(stride) * r.height, 0);
  for (u32 y = 0; y < r.height; ++y) {
    auto Y = [&](u32 x) { return u32(convert(r.planes[0][size_t(y) * r.width + x], s, 512, lo, hi)); };
    auto C = [&](u32 c, u32 k) { return u32(convert(r.planes[c][size_t(y) * cw + k], s, 512, lo, hi)); };
    std::vector<u32> values;  // Cb Y Cr Y per pair, three to a word
    for (u32 k = 0; k < r.width / 2; ++k) {
      values.push_back(C(1, k));
      values.push_back(Y(2 * k));
      values.push_back(C(2, k));
      values.push_back(Y(2 * k + 1));
    }
    u32* line = &words[size_t(y) * stride];
    for (size_t i = 0; i < values.size(); ++i) line[i / 3] |= values[i] << (10 * (i % 3));
  }
  return words;
}

encoded_frame reference_cut_levels(const encoded_frame& f, u32 levels) {
  encoded_frame out = f;
  const u32 NLx = f.settings.NLx, NLy = f.settings.NLy;
  for (coded_band& b : out.bands) {
    if (f.cfa && b.component == 2) continue;  // no decomposition, nothing to cut
    // 2-D step i (1 = coarsest) holds (0, NLx - NLy + i), (i, 0) and (i, 1);
    // the cut removes the steps i > NLy - levels.
    const u32 step = b.v != 0 ? b.v : b.t > NLx - NLy ? b.t - (NLx - NLy) : 0;
    // Step 0 marks bands below the 2-D levels, which are kept. With NLx = 5, NLy = 2 and levels =
    // 1, bands (0, 5), (2, 0) and (2, 1) have step 2 and are zeroed. T and m can stay, because
    // reference_dequantise returns 0 for a zero value.
    if (step != 0 && step + levels > NLy) std::fill(b.value.begin(), b.value.end(), 0);
  }
  return out;
}

}  // namespace zorvik::test

namespace zorvik::test {

namespace {

i32 wrap32(i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); }

// A plane whose neighbours outside the picture are their mirror images
// about the edge sample: clamped coordinates.
struct mirrored_plane {
  const std::vector<i32>& samples;
  u32 width, height;
  i32 operator()(i64 y, i64 x) const {
    y = std::clamp<i64>(y, 0, i64{height} - 1);
    x = std::clamp<i64>(x, 0, i64{width} - 1);
    return samples[size_t(y) * width + size_t(x)];
  }
};

// Four neighbours summed in 32 bits, then shifted arithmetically.
i32 quad_shift(i32 a, i32 b, i32 c, i32 d, u32 k) { return wrap32(i64{a} + b + c + d) >> k; }

u16 cfa_output_sample(i32 v, const cfa_conversion& k) {
  // Moves zero to the middle of the unsigned range at the internal precision. With shift = 4,
  // depth = 14 and no table, v = 0 becomes 131072 and leaves as (131072 + 8) >> 4 = 8192.
  const i64 mid = (k.shift + k.depth >= 1) ? (i64{1} << (k.shift + k.depth - 1)) : 0;
  v = wrap32(i64{v} + mid);
  // The offset value is itself the index, so the table is addressed before the shift, not at
  // output depth. The cast back to i32 restores entries that were negative when stored as u32.
  if (!k.table.empty()) {
    const i64 index = std::clamp<i64>(v, 0, i64(k.table.size()) - 1);
    v = static_cast<i32>(k.table[size_t(index)]);
  }
  const i64 round = k.shift >= 1 ? (i64{1} << (k.shift - 1)) : 0;
  const i64 shifted = wrap32(i64{v} + round) >> k.shift;
  const i64 top = std::min<i64>((i64{1} << k.depth) - 1, 65535);
  return static_cast<u16>(std::clamp<i64>(shifted, 0, top));
}

// nlt_param[0..6] of the parameter form, signed, and the transform type
// (1 quadratic, 2 extended), as the header's group of the frame gives them.
struct nlt_parameters {
  i32 type = 0;  // 0: no table
  i64 p[7] = {};
};

nlt_parameters nlt_parameters_of(const header_spec& spec) {
  nlt_parameters out;
  if ((spec.ext.flags_a & kFlagA1Nlt) == 0) return out;
  const nlt_group_spec& g = spec.ext.nlt;
  if (g.t1 != 1 || (g.t2 != 1 && g.t2 != 2)) return out;
  if (g.parameter_form.has_value() && !*g.parameter_form) std::abort();  // the decoder reads the parameter form
  const u32 d = u32(g.bw - g.param_bits) & 31;
  // Clears the low d bits: 37 with d = 4 becomes 32.
  const i64 x = i64{g.x} & ~((i64{1} << d) - 1);
  // The low two bits of g.m pick the row. Rows 1 and 2 hold the same values and differ only in the
  // type set below, which selects the curve.
  const i64 forms[4][7] = {
      {0, g.p3, 0, g.p1, 0, g.p2, 0},
      {x, g.p3, 0, g.p1, 0, g.p2, 0},
      {x, g.p3, 0, g.p1, 0, g.p2, 0},
      {0, 0, 0, 65536, 0, 65536, x},
  };
  for (int i = 0; i < 7; ++i) out.p[i] = forms[g.m & 3][i];
  out.type = (g.m & 3) == 1 ? 1 : 2;
  return out;
}

// Entry x of the quadratic inverse (threshold p1).
u32 quadratic_inverse_entry(const nlt_parameters& n, i64 x) {
  // Two parabolas meet at the threshold t, where the entry is p[0]. With p[0] = 100, t = 512 and
  // p[5] = 65536, x = 0 gives 100 - 4 = 96 and x = 1024 gives 100 + 4 = 104.
  const i64 t = n.p[1];
  if (x <= t) return static_cast<u32>(n.p[0] - i64((u64((t - x) * (t - x)) + 32768) >> 16));
  const i64 xc = std::min<i64>(x, 65535);
  const i64 a = i64((u64((xc - t) * n.p[5]) + 32768) >> 16);
  return static_cast<u32>(std::min<i64>(i64((u64(a * a) + 32768) >> 16) + n.p[0], 65535));
}

// Entry x of the extended inverse (knee 4 p0).
u32 extended_inverse_entry(const nlt_parameters& n, i64 x) {
  // Linear with slope 1/4 up to 4e, then a square on top of e, so both branches give p[6] + e at
  // the knee. With e = 0 and p[3] = 65536, as in the last parameter row, x up to 65535 gives p[6]
  // + (x * x >> 16).
  const i64 e = n.p[0];
  if (x <= 4 * e) return static_cast<u32>(n.p[6] + (x >> 2));
  const i64 xc = std::min<i64>(x, 65535);
  const i64 a = i64((u64((xc - 4 * e) * n.p[3]) + 32768) >> 16);
  const i64 b = i64(u64(a * a) >> 16);
  return static_cast<u32>(n.p[6] + std::min<i64>(b + e, 65535));
}

}  // namespace

cfa_green_planes reference_cfa_greens(const std::vector<i32>& p, const std::vector<i32>& q, const std::vector<i32>& r,
                                      const std::vector<i32>& s, u32 width, u32 height) {
  const mirrored_plane P{p, width, height}, Q{q, width, height}, R{r, width, height}, S{s, width, height};
  // T, the green value at the G0 site before its own correction.
  std::vector<i32> t_plane(size_t(width) * height);
  // T is finished for the whole plane first, because g1 reads it one row down and one column left.
  // In flat planes Q = 100 and R = 8 give T = 100 - (32 >> 3) = 96.
  for (i64 y = 0; y < height; ++y)
    for (i64 x = 0; x < width; ++x)
      t_plane[size_t(y) * width + size_t(x)] =
          wrap32(i64{Q(y, x)} - quad_shift(R(y - 1, x), R(y - 1, x + 1), R(y, x), R(y, x + 1), 3));
  const mirrored_plane T{t_plane, width, height};
  cfa_green_planes out;
  out.g0.resize(t_plane.size());
  out.g1.resize(t_plane.size());
  for (i64 y = 0; y < height; ++y) {
    for (i64 x = 0; x < width; ++x) {
      const size_t at = size_t(y) * width + size_t(x);
      out.g0[at] = wrap32(i64{T(y, x)} - quad_shift(P(y, x), P(y, x + 1), S(y - 1, x), S(y, x), 3));
      // Averages T, not the corrected g0. With P = S = 4 the flat example goes on to g0 = 96 - 2 =
      // 94 and g1 = 8 + 96 - 2 = 102.
      const i32 greens = quad_shift(T(y, x - 1), T(y, x), T(y + 1, x - 1), T(y + 1, x), 2);
      const i32 colours = quad_shift(P(y, x), P(y + 1, x), S(y, x - 1), S(y, x), 3);
      out.g1[at] = wrap32(i64{wrap32(i64{R(y, x)} + greens)} - colours);
    }
  }
  return out;
}

std::vector<u16> reference_cfa_sites(const std::vector<i32>& p, const cfa_green_planes& greens,
                                     const std::vector<i32>& s, u32 width, u32 height, u32 mosaic_height,
                                     const cfa_conversion& conversion) {
  const mirrored_plane P{p, width, height}, S{s, width, height};
  const mirrored_plane G0{greens.g0, width, height}, G1{greens.g1, width, height};
  const size_t mosaic_width = 2 * size_t(width);
  std::vector<u16> mosaic(mosaic_width * mosaic_height);
  // Signed coordinates: the neighbours at -1 are mirrored, not wrapped.
  for (i64 y = 0; y < height && 2 * y < mosaic_height; ++y) {
    for (i64 x = 0; x < width; ++x) {
      // Adds back the mean of four neighbouring greens, still at the internal precision: P = 4
      // with g0 = 94 and g1 = 102 gives 4 + (392 >> 2) = 102.
      const i32 a = wrap32(i64{P(y, x)} + quad_shift(G0(y, x - 1), G0(y, x), G1(y - 1, x), G1(y, x), 2));
      const i32 b = wrap32(i64{S(y, x)} + quad_shift(G0(y, x), G0(y + 1, x), G1(y, x), G1(y, x + 1), 2));
      u16* first = &mosaic[2 * size_t(y) * mosaic_width];
      first[2 * x] = cfa_output_sample(a, conversion);
      first[2 * x + 1] = cfa_output_sample(G0(y, x), conversion);
      if (2 * y + 1 < mosaic_height) {
        u16* second = first + mosaic_width;
        second[2 * x] = cfa_output_sample(G1(y, x), conversion);
        second[2 * x + 1] = cfa_output_sample(b, conversion);
      }
    }
  }
  return mosaic;
}

std::vector<u32> reference_nlt_inverse_table(const encoded_frame& f) {
  const nlt_parameters n = nlt_parameters_of(f.spec);
  std::vector<u32> table;
  if (n.type == 0) return table;
  const i64 tabulated = n.type == 1 ? n.p[1] : 4 * n.p[0];
  // The last index is tabulated + 65536, so a threshold of 512 gives 66049 entries. The upper
  // branch caps x at 65535, so there the entries beyond that index repeat.
  table.resize(size_t(tabulated + 65537));
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = n.type == 1 ? quadratic_inverse_entry(n, i64(i)) : extended_inverse_entry(n, i64(i));
  return table;
}

std::vector<u16> reference_cfa_mosaic(const encoded_frame& f) {
  if (!f.cfa || f.components != 4) std::abort();
  const std::vector<std::vector<i32>> c = reference_components(f);
  const cfa_green_planes greens = reference_cfa_greens(c[1], c[0], c[3], c[2], f.width, f.height);
  cfa_conversion conversion;
  conversion.shift = f.Bw - f.bit_depth;
  conversion.depth = f.bit_depth;
  conversion.table = reference_nlt_inverse_table(f);
  // The pad lines come off the bottom of the mosaic only; the greens above were still computed
  // over the full plane height, so the last rows kept see real neighbours.
  return reference_cfa_sites(c[1], greens, c[2], f.width, f.height, 2 * f.height - f.cfa_pad_lines, conversion);
}

}  // namespace zorvik::test
