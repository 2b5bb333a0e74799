// UYVY8, RGB and colour-filter-array output writers: the scalar loops that
// every build shares, and the plain functions (without a dispatch entry) that
// the builds hand the ends of their lines to.
//
// The dispatch builds themselves (write_uyvy8, write_uyvy8_avx2, ...) are
// declared by dispatch/dispatch_table.h from the dispatch list. Everything
// below that is code is a template over the build tag, so each build's source
// file instantiates its own copy with its own instruction set.
#pragma once

#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"
#include "kernels/cfa_finish.h"
#include "kernels/nlt_lookup.h"
#include "kernels/output_common.h"

namespace zorvik {

// ---------------------------------------------------------------------------
// Plain functions: the ends of lines.

// The last n mod 8 pixels of a UYVY8 line (every build ends here), with the
// line pointers advanced past what the vector bodies wrote. Converted values
// are truncated toward zero here, where the vector bodies round to nearest.
void write_uyvy8_tail(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert);

// The scalar loop of the colour-filter-array writer, one cell at a time;
// the same nine arguments as write_cfa_u16, width being the samples left.
// The baseline build ends in the first, the AVX2 and AVX-512 builds in the
// second.
void write_cfa_u16_tail(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag);
void write_cfa_u16_tail_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                             const nlt_table* table, const u8* table_flag);

// The scalar bodies of the 16-bit ARGB writer: the baseline entry continues
// into the first, the AVX2 entry into the second.
void write_argb16_body(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra);
void write_argb16_body_avx2(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra);

namespace colour_writers {

// ---------------------------------------------------------------------------
// Shared arithmetic.

// The common conversion of an 8-bit colour value: round, shift, clamp to
// [-128, 127] and offset by 128.
template <class Build>
constexpr u8 to_byte(i32 x, i32 round, u32 shift) {
  return static_cast<u8>(round_shift_clamp<Build>(x, round, shift, mid_level_8bit, 0, max_value_8bit));
}

// The rounding constant of write_uyvy8_region: 2^(s-1) for s from 1 to 16,
// 0 otherwise.
template <class Build>
constexpr i32 region_rounding_of(u32 s) {
  return (s >= 1 && s <= 16) ? static_cast<i32>(u32{1} << (s - 1)) : 0;
}

// A shift count as the vector shifts treat it: counts above 31 fill with the
// sign, like a shift by 31. Only write_uyvy8_region takes such counts.
template <class Build>
constexpr u32 effective_shift(u32 s) {
  return s > 31 ? 31 : s;
}

// The inverse reversible colour transform of one pixel, in 32-bit
// two's-complement arithmetic with an arithmetic shift.
struct rgb_value {
  i32 r, g, b;
};
template <class Build>
constexpr i32 wrap_add(i32 x, i32 y) {
  return static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(y));
}
template <class Build>
constexpr i32 wrap_sub(i32 x, i32 y) {
  return static_cast<i32>(static_cast<u32>(x) - static_cast<u32>(y));
}
template <class Build>
constexpr rgb_value inverse_rct(i32 y, i32 cb, i32 cr) {
  const i32 g = wrap_sub<Build>(y, wrap_add<Build>(cb, cr) >> 2);
  return {wrap_add<Build>(cr, g), g, wrap_add<Build>(cb, g)};
}

// ---------------------------------------------------------------------------
// UYVY8.

// Colour-conversion constants, each the double nearest to the decimal shown.
inline constexpr double kLumaFromCb = 0.1778;   // a
inline constexpr double kLumaFromCr = 0.0374;   // b
inline constexpr double kCbFromCb = 0.2557078;  // c
inline constexpr double kCbFromCr = 0.058594;   // d
inline constexpr double kCrFromCr = 0.255708;   // e
inline constexpr double kCrFromCb = 0.023447;   // f

// A double truncated toward zero to a 32-bit integer; outside the 32-bit
// range it becomes -2^31, as the vector conversions give.
template <class Build>
inline i32 truncate_to_i32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return static_cast<i32>(0x80000000u);
  return static_cast<i32>(x);
}

// Pairs written without colour conversion: Cb, Y0, Cr, Y1 per pair, chroma at
// half width.
template <class Build>
inline void uyvy8_pairs_packed(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pairs, i32 round, u32 shift) {
  for (i64 k = 0; k < pairs; ++k) {
    dst[4 * k + 0] = to_byte<Build>(cb[k], round, shift);
    dst[4 * k + 1] = to_byte<Build>(y[2 * k], round, shift);
    dst[4 * k + 2] = to_byte<Build>(cr[k], round, shift);
    dst[4 * k + 3] = to_byte<Build>(y[2 * k + 1], round, shift);
  }
}

// Pairs converted from the reversible colour transform's components, all
// lines at full width, each value truncated toward zero (the tail's order of
// operations).
template <class Build>
inline void uyvy8_pairs_converted_truncated(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pairs, i32 round,
                                            u32 shift) {
  for (i64 k = 0; k < pairs; ++k) {
    const i32 cb0 = cb[2 * k], cb1 = cb[2 * k + 1];
    const i32 cr0 = cr[2 * k], cr1 = cr[2 * k + 1];
    const double sum_cb = static_cast<double>(wrap_add<Build>(cb0, cb1));
    const double sum_cr = static_cast<double>(wrap_add<Build>(cr0, cr1));
    const double y0 = (static_cast<double>(y[2 * k]) - static_cast<double>(cb0) * kLumaFromCb) -
                      static_cast<double>(cr0) * kLumaFromCr;
    const double y1 = (static_cast<double>(y[2 * k + 1]) - static_cast<double>(cb1) * kLumaFromCb) -
                      static_cast<double>(cr1) * kLumaFromCr;
    const double cb_out = sum_cb * kCbFromCb - sum_cr * kCbFromCr;
    const double cr_out = sum_cr * kCrFromCr - sum_cb * kCrFromCb;
    dst[4 * k + 0] = to_byte<Build>(truncate_to_i32<Build>(cb_out), round, shift);
    dst[4 * k + 1] = to_byte<Build>(truncate_to_i32<Build>(y0), round, shift);
    dst[4 * k + 2] = to_byte<Build>(truncate_to_i32<Build>(cr_out), round, shift);
    dst[4 * k + 3] = to_byte<Build>(truncate_to_i32<Build>(y1), round, shift);
  }
}

// Three signed 8-bit planes (Y full width, Cb and Cr half width) as UYVY8:
// each byte is the sample plus 128 modulo 256.
template <class Build>
inline void uyvy8_pairs_from_s8(u8* dst, const i8* y, const i8* cb, const i8* cr, i64 pairs) {
  for (i64 k = 0; k < pairs; ++k) {
    dst[4 * k + 0] = static_cast<u8>(static_cast<u8>(cb[k]) ^ 0x80u);
    dst[4 * k + 1] = static_cast<u8>(static_cast<u8>(y[2 * k]) ^ 0x80u);
    dst[4 * k + 2] = static_cast<u8>(static_cast<u8>(cr[k]) ^ 0x80u);
    dst[4 * k + 3] = static_cast<u8>(static_cast<u8>(y[2 * k + 1]) ^ 0x80u);
  }
}

// The three plane pointers of a line advanced past `pixels` pixels, chroma
// at half width (packed) or at full width (converted).
struct uyvy8_planes {
  const i32* lines[3];
};
template <class Build>
inline uyvy8_planes advance_uyvy8(const i32* const* lines, i64 pixels, bool full_width_chroma) {
  const i64 chroma = full_width_chroma ? pixels : pixels / 2;
  return {{lines[0] + pixels, lines[1] + chroma, lines[2] + chroma}};
}

// One UYVY8 line of a build: the build's vector body for as many pixels as
// it takes (`converted_body` or `packed_body`, each returning the pixels it
// wrote), one store fence, and the rest of the line handed to `rest`, the
// next narrower build or the scalar tail.
template <class Build, auto converted_body, auto packed_body, auto rest>
inline void uyvy8_line(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert) {
  if (n < 2) return;
  const bool converting = convert != 0;
  const i64 done = converting ? converted_body(dst, lines[0], lines[1], lines[2], n, shift)
                              : packed_body(dst, lines[0], lines[1], lines[2], n, rounding_of<Build>(shift), shift);
  if (done > 0) _mm_sfence();
  const uyvy8_planes rest_lines = advance_uyvy8<Build>(lines, done, converting);
  rest(dst + 2 * done, rest_lines.lines, shift, static_cast<i32>(n - done), convert);
}

// The rows of write_uyvy8_region: row r of the w x h region starts at pixel
// x0 of a line of row_width pixels (chroma at half width) and at byte
// 2 * r * row_width + 4 * (x0 / 2) of dst. Each row goes through the build's
// `packed_body`, its last pairs through the scalar loop; one store fence
// after the last row if anything was streamed.
template <class Build, auto packed_body>
inline void uyvy8_region_rows(u8* dst, const i32* const* lines, i32 row_width, u32 shift, i32 x0, u32 w, u32 h) {
  const i32 round = region_rounding_of<Build>(shift);
  const u32 s = effective_shift<Build>(shift);
  const i64 pixels = w;
  bool streamed = false;
  for (u32 row = 0; row < h; ++row) {
    const i64 luma = static_cast<i64>(row) * row_width + x0;
    const i64 chroma = static_cast<i64>(row) * row_width / 2 + x0 / 2;
    u8* out = dst + static_cast<i64>(row) * 2 * row_width + static_cast<i64>(x0 / 2) * 4;
    const i32* y = lines[0] + luma;
    const i32* cb = lines[1] + chroma;
    const i32* cr = lines[2] + chroma;
    const i64 done = packed_body(out, y, cb, cr, pixels, round, s);
    streamed = streamed || done > 0;
    uyvy8_pairs_packed<Build>(out + 2 * done, y + done, cb + done / 2, cr + done / 2, (pixels - done) / 2, round, s);
  }
  if (streamed) _mm_sfence();
}

// ---------------------------------------------------------------------------
// Colour-filter-array writer.

// Every site value, its mid-level added, ends in the finish step of
// cfa_finish.h: table lookup (index clamped to the table), round, shift,
// clamp to [0, 2^depth - 1].

// The scalar loop over `width` cells, with or without the table.
template <class Build, bool with_table>
inline void cfa_cells_of(u16* dst, const i32* const* planes, i64 width, i64 stride, bool both_rows,
                         const cfa_finish_params& p) {
  using L = cfa_finish_scalar<Build>;
  const i32* y = planes[0];
  const i32* u = planes[1];
  const i32* v = planes[2];
  u16* second = dst + 2 * stride;
  for (i64 i = 0; i < width; ++i) {
    const i32 g = wrap_sub<Build>(y[i], wrap_add<Build>(u[i], v[i]) >> 2);
    const u16 red =
        static_cast<u16>(L::template finish<with_table>(wrap_add<Build>(wrap_add<Build>(g, v[i]), p.mid), p));
    const u16 green = static_cast<u16>(L::template finish<with_table>(wrap_add<Build>(g, p.mid), p));
    store_u16<Build>(dst + 2 * i, red);
    store_u16<Build>(dst + 2 * i + 1, green);
    if (both_rows) {
      const u16 blue =
          static_cast<u16>(L::template finish<with_table>(wrap_add<Build>(wrap_add<Build>(g, u[i]), p.mid), p));
      store_u16<Build>(second + 2 * i, green);
      store_u16<Build>(second + 2 * i + 1, blue);
    }
  }
}

// The scalar loop: one sample, one 2 x 2 cell at a time.
template <class Build>
inline void cfa_cells(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                      const nlt_table* table, const u8* table_flag) {
  if (width < 1) return;
  const cfa_finish_params p = make_cfa_finish_params<Build>(shift, depth, table, table_flag);
  const bool both_rows = rows >= 2;
  if (p.table != nullptr) {
    cfa_cells_of<Build, true>(dst, planes, width, stride, both_rows, p);
  } else {
    cfa_cells_of<Build, false>(dst, planes, width, stride, both_rows, p);
  }
}

// The nine arguments of the writer advanced past `samples` samples.
struct cfa_rest {
  u16* dst;
  const i32* planes[3];
};
template <class Build>
inline cfa_rest advance_cfa(u16* dst, const i32* const* planes, i64 samples) {
  return {dst + 2 * samples, {planes[0] + samples, planes[1] + samples, planes[2] + samples}};
}

// Whole groups of Lanes::lanes cells of a colour-filter-array line; returns
// how many samples. `Lanes` holds the build's vector operations: load, add,
// sub, quarter (arithmetic shift right by 2), cells (two clamped values as
// the 16-bit low and high halves of each 32-bit lane) and stream
// (non-temporal store of one vector of cells), with constants,
// make_constants and finish<with_table> from the build's finish lanes.
template <class Build, class Lanes, bool with_table>
inline i64 cfa_groups(u16* dst, const i32* const* planes, i64 width, i64 stride, bool both_rows,
                      const typename Lanes::constants& k) {
  using L = Lanes;
  using v = typename L::v;
  constexpr i64 lanes = L::lanes;
  const i32* y = planes[0];
  const i32* u = planes[1];
  const i32* w = planes[2];
  u16* second = dst + 2 * stride;
  const i64 steps = width / lanes;
  for (i64 s = 0; s < steps; ++s) {
    const v yy = L::load(y + lanes * s), uu = L::load(u + lanes * s), vv = L::load(w + lanes * s);
    const v g = L::sub(yy, L::quarter(L::add(uu, vv)));
    const v red = L::template finish<with_table>(L::add(L::add(g, vv), k.mid), k);
    const v green = L::template finish<with_table>(L::add(g, k.mid), k);
    L::stream(dst + 2 * lanes * s, L::cells(red, green));
    if (both_rows) {
      const v blue = L::template finish<with_table>(L::add(L::add(g, uu), k.mid), k);
      L::stream(second + 2 * lanes * s, L::cells(green, blue));
    }
  }
  return steps * lanes;
}

// One line of a build of the colour-filter-array writer: the vector groups
// for as many samples as they take (with or without the table), one store
// fence, and the rest of the line handed to the scalar loop `tail` with the
// same nine arguments.
template <class Build, class Lanes, auto tail>
inline void cfa_line(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                     const nlt_table* table, const u8* table_flag) {
  if (width < 1) return;
  const cfa_finish_params p = make_cfa_finish_params<Build>(shift, depth, table, table_flag);
  const typename Lanes::constants k = Lanes::make_constants(p);
  const bool both_rows = rows >= 2;
  const i64 done = p.table != nullptr ? cfa_groups<Build, Lanes, true>(dst, planes, width, stride, both_rows, k)
                                      : cfa_groups<Build, Lanes, false>(dst, planes, width, stride, both_rows, k);
  if (done > 0) _mm_sfence();
  const cfa_rest rest = advance_cfa<Build>(dst, planes, done);
  tail(rest.dst, rest.planes, shift, static_cast<i32>(width - done), depth, stride, rows, table, table_flag);
}

// ---------------------------------------------------------------------------
// RGB writers.

// ARGB (bgra 0: 255, R, G, B) or BGRA (B, G, R, 255) pixels from `first` to
// `n` - 1.
template <class Build>
inline void argb_pixels(u8* dst, const i32* const* lines, u32 shift, i64 first, i64 n, i32 bgra) {
  const i32 round = rounding_of<Build>(shift);
  for (i64 i = first; i < n; ++i) {
    const rgb_value c = inverse_rct<Build>(lines[0][i], lines[1][i], lines[2][i]);
    const u8 r = to_byte<Build>(c.r, round, shift);
    const u8 g = to_byte<Build>(c.g, round, shift);
    const u8 b = to_byte<Build>(c.b, round, shift);
    u8* px = dst + 4 * i;
    if (bgra == 0) {
      px[0] = 255, px[1] = r, px[2] = g, px[3] = b;
    } else {
      px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    }
  }
}

// RGB8 pixels from `first` to `n` - 1: R, G, B.
template <class Build>
inline void rgb8_pixels(u8* dst, const i32* const* lines, u32 shift, i64 first, i64 n) {
  const i32 round = rounding_of<Build>(shift);
  for (i64 i = first; i < n; ++i) {
    const rgb_value c = inverse_rct<Build>(lines[0][i], lines[1][i], lines[2][i]);
    dst[3 * i + 0] = to_byte<Build>(c.r, round, shift);
    dst[3 * i + 1] = to_byte<Build>(c.g, round, shift);
    dst[3 * i + 2] = to_byte<Build>(c.b, round, shift);
  }
}

// 16-bit ARGB (flag 0: 65535, R, G, B) or BGRA (B, G, R, 65535) words. The
// mid-level is 2^(d-1) and the top 2^d - 1 for d from 1 to 16; any other
// depth writes without offset up to 65535, as the 16-bit plane writer does.
template <class Build>
inline void argb16_pixels(u16* dst, const i32* const* lines, u32 shift, i32 n, u32 depth, i32 bgra) {
  const bool usual_depth = depth >= 1 && depth <= 16;
  const i32 mid = usual_depth ? static_cast<i32>(u32{1} << (depth - 1)) : 0;
  const i32 hi = usual_depth ? static_cast<i32>((u32{1} << depth) - 1) : 65535;
  const i32 round = rounding_of<Build>(shift);
  for (i64 i = 0; i < n; ++i) {
    const rgb_value c = inverse_rct<Build>(lines[0][i], lines[1][i], lines[2][i]);
    const u16 r = static_cast<u16>(round_shift_clamp<Build>(c.r, round, shift, mid, 0, hi));
    const u16 g = static_cast<u16>(round_shift_clamp<Build>(c.g, round, shift, mid, 0, hi));
    const u16 b = static_cast<u16>(round_shift_clamp<Build>(c.b, round, shift, mid, 0, hi));
    u16* px = dst + 4 * i;
    if (bgra == 0) {
      const u16 words[4] = {65535, r, g, b};
      std::memcpy(px, words, sizeof words);
    } else {
      const u16 words[4] = {b, g, r, 65535};
      std::memcpy(px, words, sizeof words);
    }
  }
}

}  // namespace colour_writers
}  // namespace zorvik
