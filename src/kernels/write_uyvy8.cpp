// UYVY8 writers, baseline build (SSE4.1, SSSE3): eight pixels per vector
// step, the rest of a line in write_uyvy8_tail. Also the plain tail itself,
// which every build reaches at the end of a line.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"

namespace zorvik {
namespace {

using build = build_base;
using namespace colour_writers;

inline __m128i load_4(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// (v + round) >> shift per lane, the addition wrapping.
inline __m128i round_shift_4(__m128i v, __m128i round, __m128i shift) {
  return _mm_sra_epi32(_mm_add_epi32(v, round), shift);
}

// Four pixel pairs from eight shifted luma values and four of each colour
// difference: each clamped to [-128, 127] by the saturating packs, offset by
// 128, and ordered Cb, Y0, Cr, Y1.
inline __m128i pack_pairs_4(__m128i y_lo, __m128i y_hi, __m128i cb, __m128i cr) {
  const __m128i y16 = _mm_packs_epi32(y_lo, y_hi);
  const __m128i c16 = _mm_packs_epi32(cb, cr);
  const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(y16, c16), _mm_set1_epi8(static_cast<char>(0x80)));
  // bytes: Y0..Y7, Cb0..Cb3, Cr0..Cr3.
  const __m128i order = _mm_setr_epi8(8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7);
  return _mm_shuffle_epi8(bytes, order);
}

// Pixels written without conversion, eight per step; returns how many.
i64 packed_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, i32 round_value, u32 shift) {
  const __m128i round = _mm_set1_epi32(round_value);
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const i64 steps = pixels / 8;
  for (i64 k = 0; k < steps; ++k) {
    const __m128i y_lo = round_shift_4(load_4(y + 8 * k), round, count);
    const __m128i y_hi = round_shift_4(load_4(y + 8 * k + 4), round, count);
    const __m128i u = round_shift_4(load_4(cb + 4 * k), round, count);
    const __m128i v = round_shift_4(load_4(cr + 4 * k), round, count);
    stream_128<build>(dst + 16 * k, pack_pairs_4(y_lo, y_hi, u, v));
  }
  return steps * 8;
}

inline __m128d low_pd(__m128i v) { return _mm_cvtepi32_pd(v); }
inline __m128d high_pd(__m128i v) { return _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)); }

// Rounds two pairs of doubles to nearest (ties to even) and joins them.
inline __m128i to_i32_4(__m128d lo, __m128d hi) { return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi)); }

// Y' = ((Cr x -b) + (Cb x -a)) + Y, two pixels.
inline __m128d luma_2(__m128d y, __m128d cb, __m128d cr) {
  const __m128d minus_a = _mm_set1_pd(-kLumaFromCb);
  const __m128d minus_b = _mm_set1_pd(-kLumaFromCr);
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(cr, minus_b), _mm_mul_pd(cb, minus_a)), y);
}

// Y' of four pixels, rounded.
inline __m128i luma_4(__m128i y, __m128i cb, __m128i cr) {
  return to_i32_4(luma_2(low_pd(y), low_pd(cb), low_pd(cr)), luma_2(high_pd(y), high_pd(cb), high_pd(cr)));
}

// Pixels converted from the colour transform's components, eight per step
// (four pairs), each value rounded to nearest; returns how many.
i64 converted_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, u32 shift) {
  const __m128i round = _mm_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128d c = _mm_set1_pd(kCbFromCb);
  const __m128d d = _mm_set1_pd(kCbFromCr);
  const __m128d e = _mm_set1_pd(kCrFromCr);
  const __m128d minus_f = _mm_set1_pd(-kCrFromCb);
  const i64 steps = pixels / 8;
  for (i64 k = 0; k < steps; ++k) {
    const i64 at = 8 * k;
    const __m128i y_lo = load_4(y + at), y_hi = load_4(y + at + 4);
    const __m128i cb_lo = load_4(cb + at), cb_hi = load_4(cb + at + 4);
    const __m128i cr_lo = load_4(cr + at), cr_hi = load_4(cr + at + 4);
    // Sums over each pixel pair, 32-bit wrapping.
    const __m128i sum_cb = _mm_hadd_epi32(cb_lo, cb_hi);
    const __m128i sum_cr = _mm_hadd_epi32(cr_lo, cr_hi);
    const __m128d scb_lo = low_pd(sum_cb), scb_hi = high_pd(sum_cb);
    const __m128d scr_lo = low_pd(sum_cr), scr_hi = high_pd(sum_cr);
    // Cb' = (SCb x c) - (SCr x d); Cr' = (SCr x e) + (SCb x -f).
    const __m128i u = to_i32_4(_mm_sub_pd(_mm_mul_pd(scb_lo, c), _mm_mul_pd(scr_lo, d)),
                               _mm_sub_pd(_mm_mul_pd(scb_hi, c), _mm_mul_pd(scr_hi, d)));
    const __m128i v = to_i32_4(_mm_add_pd(_mm_mul_pd(scr_lo, e), _mm_mul_pd(scb_lo, minus_f)),
                               _mm_add_pd(_mm_mul_pd(scr_hi, e), _mm_mul_pd(scb_hi, minus_f)));
    const __m128i luma_lo = luma_4(y_lo, cb_lo, cr_lo);
    const __m128i luma_hi = luma_4(y_hi, cb_hi, cr_hi);
    stream_128<build>(dst + 16 * k,
                      pack_pairs_4(round_shift_4(luma_lo, round, count), round_shift_4(luma_hi, round, count),
                                   round_shift_4(u, round, count), round_shift_4(v, round, count)));
  }
  return steps * 8;
}

}  // namespace

void write_uyvy8_tail(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert) {
  if (n < 2) return;
  const i32 round = rounding_of<build>(shift);
  const i64 pairs = n / 2;
  if (convert != 0) {
    uyvy8_pairs_converted_truncated<build>(dst, lines[0], lines[1], lines[2], pairs, round, shift);
  } else {
    uyvy8_pairs_packed<build>(dst, lines[0], lines[1], lines[2], pairs, round, shift);
  }
}

void write_uyvy8(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert) {
  uyvy8_line<build, converted_body, packed_body, write_uyvy8_tail>(dst, lines, shift, n, convert);
}

void write_uyvy8_region(u8* dst, const i32* const* lines, i32 row_width, u32 shift, i32 x0, u32 w, u32 h) {
  uyvy8_region_rows<build, packed_body>(dst, lines, row_width, shift, x0, w, h);
}

void write_uyvy8_from_s8(u8* dst, const i8* const* planes, i32 n) {
  if (n < 2) return;
  const i8* y = planes[0];
  const i8* cb = planes[1];
  const i8* cr = planes[2];
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const i64 steps = n / 32;
  for (i64 k = 0; k < steps; ++k) {
    const __m128i y_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 32 * k));
    const __m128i y_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 32 * k + 16));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 16 * k));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 16 * k));
    const __m128i uv_lo = _mm_unpacklo_epi8(u, v);  // Cb0 Cr0 .. Cb7 Cr7
    const __m128i uv_hi = _mm_unpackhi_epi8(u, v);  // Cb8 Cr8 .. Cb15 Cr15
    __m128i* out = reinterpret_cast<__m128i*>(dst + 64 * k);
    _mm_storeu_si128(out + 0, _mm_xor_si128(_mm_unpacklo_epi8(uv_lo, y_lo), flip));
    _mm_storeu_si128(out + 1, _mm_xor_si128(_mm_unpackhi_epi8(uv_lo, y_lo), flip));
    _mm_storeu_si128(out + 2, _mm_xor_si128(_mm_unpacklo_epi8(uv_hi, y_hi), flip));
    _mm_storeu_si128(out + 3, _mm_xor_si128(_mm_unpackhi_epi8(uv_hi, y_hi), flip));
  }
  const i64 done = steps * 32;
  uyvy8_pairs_from_s8<build>(dst + 2 * done, y + done, cb + done / 2, cr + done / 2, (n - done) / 2);
}

}  // namespace zorvik
