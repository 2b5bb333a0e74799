#include "support/reference_model.h"

#include <algorithm>
#include <cstdlib>

namespace zorvik::test {

namespace {

// Inverse reversible 5/3 of one sequence of n = |low| + |high| samples, the
// even samples from the low band; one sample is its own low band.
std::vector<i32> inverse_53(const std::vector<i32>& low, const std::vector<i32>& high) {
  const size_t n = low.size() + high.size();
  std::vector<i32> x(n, 0);
  if (n == 1) {
    x[0] = low[0];
    return x;
  }
  auto d = [&](i64 i) -> i64 {
    i = std::clamp<i64>(i, 0, i64(high.size()) - 1);
    return high[size_t(i)];
  };
  for (size_t i = 0; i < low.size(); ++i) x[2 * i] = i32(u32(low[i]) - u32((d(i64(i) - 1) + d(i64(i)) + 2) >> 2));
  for (size_t i = 0; i < high.size(); ++i) {
    const size_t right = 2 * i + 2 < n ? 2 * i + 2 : 2 * i;
    x[2 * i + 1] = i32(u32(high[i]) + u32((i64(x[2 * i]) + x[right]) >> 1));
  }
  return x;
}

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

constexpr u32 uniform_factor(u32 m) {
  return m >= 1 && m <= 15 ? u32((u64{1} << (17 + m)) / ((u64{1} << (m + 1)) - 1)) : 0;
}

}  // namespace

i32 reference_dequantise(i32 v, u32 T, u32 m, u32 Fq, bool uniform) {
  if (v == 0 || m == 0) return 0;
  const u32 magnitude = u32(v < 0 ? -v : v);
  u32 c;
  if (uniform) {
    c = u32(magnitude * uniform_factor(m)) >> (16 - T);
  } else {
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

}  // namespace zorvik::test
