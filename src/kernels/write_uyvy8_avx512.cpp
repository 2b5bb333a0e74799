// UYVY8 writers, AVX-512 build: thirty-two pixels per vector step, the rest
// of a line handed to the AVX2 build. The colour conversion uses fused
// multiply-add in an order of its own (different from the AVX2 build), so
// near a half-integer a value can round one unit away from the other builds.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"

namespace zorvik {
namespace {

using build = build_avx512;
using namespace colour_writers;

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline __m512i load_16(const i32* p) { return _mm512_loadu_si512(p); }

inline __m512i round_shift_16(__m512i v, __m512i round, __m128i shift) {
  return _mm512_sra_epi32(_mm512_add_epi32(v, round), shift);
}

// Sixteen pixel pairs from 32 shifted luma values and sixteen of each colour
// difference: the signed saturating narrowing clamps to [-128, 127], the
// exclusive or offsets by 128, the interleaves order Cb, Y0, Cr, Y1. 64 bytes.
inline void stream_pairs_16(u8* dst, __m512i y_lo, __m512i y_hi, __m512i cb, __m512i cr) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i luma_lo = _mm512_cvtsepi32_epi8(y_lo);  // pixels 0-15
  const __m128i luma_hi = _mm512_cvtsepi32_epi8(y_hi);  // pixels 16-31
  const __m128i u = _mm512_cvtsepi32_epi8(cb);
  const __m128i v = _mm512_cvtsepi32_epi8(cr);
  const __m128i uv_lo = _mm_unpacklo_epi8(u, v);  // pairs 0-7
  const __m128i uv_hi = _mm_unpackhi_epi8(u, v);  // pairs 8-15
  stream_128<build>(dst, _mm_xor_si128(_mm_unpacklo_epi8(uv_lo, luma_lo), flip));
  stream_128<build>(dst + 16, _mm_xor_si128(_mm_unpackhi_epi8(uv_lo, luma_lo), flip));
  stream_128<build>(dst + 32, _mm_xor_si128(_mm_unpacklo_epi8(uv_hi, luma_hi), flip));
  stream_128<build>(dst + 48, _mm_xor_si128(_mm_unpackhi_epi8(uv_hi, luma_hi), flip));
}

i64 packed_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, i32 round_value, u32 shift) {
  const __m512i round = _mm512_set1_epi32(round_value);
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const i64 steps = pixels / 32;
  for (i64 k = 0; k < steps; ++k) {
    stream_pairs_16(dst + 64 * k, round_shift_16(load_16(y + 32 * k), round, count),
                    round_shift_16(load_16(y + 32 * k + 16), round, count),
                    round_shift_16(load_16(cb + 16 * k), round, count),
                    round_shift_16(load_16(cr + 16 * k), round, count));
  }
  return steps * 32;
}

inline __m512d low_pd(__m512i v) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)); }
inline __m512d high_pd(__m512i v) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)); }

// Rounds two vectors of doubles to nearest (ties to even) and joins them.
inline __m512i to_i32_16(__m512d lo, __m512d hi) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(lo)), _mm512_cvtpd_epi32(hi), 1);
}

// Y' = fma(Cb, -a, Cr x -b) + Y, eight pixels.
inline __m512d luma_8(__m512d y, __m512d cb, __m512d cr) {
  const __m512d minus_a = _mm512_set1_pd(-kLumaFromCb);
  const __m512d minus_b = _mm512_set1_pd(-kLumaFromCr);
  return _mm512_add_pd(_mm512_fmadd_pd(cb, minus_a, _mm512_mul_pd(cr, minus_b)), y);
}

inline __m512i luma_16(__m512i y, __m512i cb, __m512i cr) {
  return to_i32_16(luma_8(low_pd(y), low_pd(cb), low_pd(cr)), luma_8(high_pd(y), high_pd(cb), high_pd(cr)));
}

// Sums over the sixteen pixel pairs of 32 values, 32-bit wrapping.
inline __m512i pair_sums_16(__m512i lo, __m512i hi) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return _mm512_add_epi32(_mm512_permutex2var_epi32(lo, even, hi), _mm512_permutex2var_epi32(lo, odd, hi));
}

i64 converted_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, u32 shift) {
  const __m512i round = _mm512_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m512d c = _mm512_set1_pd(kCbFromCb);
  const __m512d d = _mm512_set1_pd(kCbFromCr);
  const __m512d e = _mm512_set1_pd(kCrFromCr);
  const __m512d minus_f = _mm512_set1_pd(-kCrFromCb);
  const i64 steps = pixels / 32;
  for (i64 k = 0; k < steps; ++k) {
    const i64 at = 32 * k;
    const __m512i y_lo = load_16(y + at), y_hi = load_16(y + at + 16);
    const __m512i cb_lo = load_16(cb + at), cb_hi = load_16(cb + at + 16);
    const __m512i cr_lo = load_16(cr + at), cr_hi = load_16(cr + at + 16);
    const __m512i sum_cb = pair_sums_16(cb_lo, cb_hi);
    const __m512i sum_cr = pair_sums_16(cr_lo, cr_hi);
    const __m512d scb_lo = low_pd(sum_cb), scb_hi = high_pd(sum_cb);
    const __m512d scr_lo = low_pd(sum_cr), scr_hi = high_pd(sum_cr);
    // Cb' = fma(SCb, c, -(SCr x d)); Cr' = fma(SCb, -f, SCr x e).
    const __m512i u = to_i32_16(_mm512_fmsub_pd(scb_lo, c, _mm512_mul_pd(scr_lo, d)),
                                _mm512_fmsub_pd(scb_hi, c, _mm512_mul_pd(scr_hi, d)));
    const __m512i v = to_i32_16(_mm512_fmadd_pd(scb_lo, minus_f, _mm512_mul_pd(scr_lo, e)),
                                _mm512_fmadd_pd(scb_hi, minus_f, _mm512_mul_pd(scr_hi, e)));
    const __m512i luma_lo = luma_16(y_lo, cb_lo, cr_lo);
    const __m512i luma_hi = luma_16(y_hi, cb_hi, cr_hi);
    stream_pairs_16(dst + 64 * k, round_shift_16(luma_lo, round, count), round_shift_16(luma_hi, round, count),
                    round_shift_16(u, round, count), round_shift_16(v, round, count));
  }
  return steps * 32;
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

}  // namespace

void write_uyvy8_avx512(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert) {
  uyvy8_line<build, converted_body, packed_body, write_uyvy8_avx2>(dst, lines, shift, n, convert);
}

// The region writer has no body of its own in this build.
void write_uyvy8_region_avx512(u8* dst, const i32* const* lines, i32 row_width, u32 shift, i32 x0, u32 w, u32 h) {
  write_uyvy8_region_avx2(dst, lines, row_width, shift, x0, w, h);
}

void write_uyvy8_from_s8_avx512(u8* dst, const i8* const* planes, i32 n) {
  if (n < 2) return;
  const i8* y = planes[0];
  const i8* cb = planes[1];
  const i8* cr = planes[2];
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  // Gathers the 128-bit lanes a0, b0, a1, b1 (index pattern of one output
  // block) from two vectors.
  const __m512i first_half = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second_half = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const i64 steps = n / 128;
  for (i64 k = 0; k < steps; ++k) {
    const __m512i u = _mm512_loadu_si512(cb + 64 * k);  // pairs 0-63
    const __m512i v = _mm512_loadu_si512(cr + 64 * k);
    // Lane j of uv_a holds pairs 16j to 16j + 7, of uv_b pairs 16j + 8 to 16j + 15.
    const __m512i uv_a = _mm512_unpacklo_epi8(u, v);
    const __m512i uv_b = _mm512_unpackhi_epi8(u, v);
    const __m512i uv[2] = {_mm512_permutex2var_epi64(uv_a, first_half, uv_b),    // pairs 0-31
                           _mm512_permutex2var_epi64(uv_a, second_half, uv_b)};  // pairs 32-63
    for (int half = 0; half < 2; ++half) {
      const __m512i luma = _mm512_loadu_si512(y + 128 * k + 64 * half);  // 32 pairs
      // Lane j: lo = pairs 8j to 8j + 3, hi = pairs 8j + 4 to 8j + 7 of this half.
      const __m512i lo = _mm512_unpacklo_epi8(uv[half], luma);
      const __m512i hi = _mm512_unpackhi_epi8(uv[half], luma);
      u8* out = dst + 256 * k + 128 * half;
      _mm512_storeu_si512(out, _mm512_xor_si512(_mm512_permutex2var_epi64(lo, first_half, hi), flip));
      _mm512_storeu_si512(out + 64, _mm512_xor_si512(_mm512_permutex2var_epi64(lo, second_half, hi), flip));
    }
  }
  const i64 done = steps * 128;
  const i8* rest[3] = {y + done, cb + done / 2, cr + done / 2};
  write_uyvy8_from_s8_avx2(dst + 2 * done, rest, static_cast<i32>(n - done));
}

}  // namespace zorvik
