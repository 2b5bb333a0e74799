// UYVY8 writers, AVX2 build: sixteen pixels per vector step, the rest of a
// line handed to the baseline build. The colour conversion uses fused
// multiply-add in its own order, so near a half-integer a value can round one
// unit away from the other builds.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"
#include "kernels/output_common_avx2.h"

namespace zorvik {
namespace {

using build = build_avx2;
using namespace colour_writers;

inline __m256i load_8(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i round_shift_8(__m256i v, __m256i round, __m128i shift) {
  return _mm256_sra_epi32(_mm256_add_epi32(v, round), shift);
}

// Eight pixel pairs from sixteen shifted luma values and eight of each
// colour difference, clamped to [-128, 127], offset by 128 and ordered
// Cb, Y0, Cr, Y1.
inline __m256i pack_pairs_8(__m256i y_lo, __m256i y_hi, __m256i cb, __m256i cr) {
  // Luma in order, lane 0 pixels 0-7, lane 1 pixels 8-15.
  const __m256i y16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(y_lo, y_hi), 0xD8);
  // Lane 0: Cb0-3 Cr0-3, lane 1: Cb4-7 Cr4-7.
  const __m256i c16 = _mm256_packs_epi32(cb, cr);
  const __m256i bytes = _mm256_xor_si256(_mm256_packs_epi16(y16, c16), _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i order = _mm256_setr_epi8(8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7,  //
                                         8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7);
  return _mm256_shuffle_epi8(bytes, order);
}

i64 packed_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, i32 round_value, u32 shift) {
  const __m256i round = _mm256_set1_epi32(round_value);
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const i64 steps = pixels / 16;
  for (i64 k = 0; k < steps; ++k) {
    const __m256i y_lo = round_shift_8(load_8(y + 16 * k), round, count);
    const __m256i y_hi = round_shift_8(load_8(y + 16 * k + 8), round, count);
    const __m256i u = round_shift_8(load_8(cb + 8 * k), round, count);
    const __m256i v = round_shift_8(load_8(cr + 8 * k), round, count);
    stream_256<build>(dst + 32 * k, pack_pairs_8(y_lo, y_hi, u, v));
  }
  return steps * 16;
}

inline __m256d low_pd(__m256i v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
inline __m256d high_pd(__m256i v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }

// Rounds two vectors of doubles to nearest (ties to even) and joins them.
inline __m256i to_i32_8(__m256d lo, __m256d hi) {
  return _mm256_set_m128i(_mm256_cvtpd_epi32(hi), _mm256_cvtpd_epi32(lo));
}

// Y' = fma(Cr, -b, Cb x -a) + Y, four pixels.
inline __m256d luma_4(__m256d y, __m256d cb, __m256d cr) {
  const __m256d minus_a = _mm256_set1_pd(-kLumaFromCb);
  const __m256d minus_b = _mm256_set1_pd(-kLumaFromCr);
  return _mm256_add_pd(_mm256_fmadd_pd(cr, minus_b, _mm256_mul_pd(cb, minus_a)), y);
}

inline __m256i luma_8(__m256i y, __m256i cb, __m256i cr) {
  return to_i32_8(luma_4(low_pd(y), low_pd(cb), low_pd(cr)), luma_4(high_pd(y), high_pd(cb), high_pd(cr)));
}

// Sums over the eight pixel pairs of sixteen values, 32-bit wrapping.
inline __m256i pair_sums_8(__m256i lo, __m256i hi) { return _mm256_permute4x64_epi64(_mm256_hadd_epi32(lo, hi), 0xD8); }

i64 converted_body(u8* dst, const i32* y, const i32* cb, const i32* cr, i64 pixels, u32 shift) {
  const __m256i round = _mm256_set1_epi32(rounding_of<build>(shift));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m256d c = _mm256_set1_pd(kCbFromCb);
  const __m256d d = _mm256_set1_pd(kCbFromCr);
  const __m256d e = _mm256_set1_pd(kCrFromCr);
  const __m256d minus_f = _mm256_set1_pd(-kCrFromCb);
  const i64 steps = pixels / 16;
  for (i64 k = 0; k < steps; ++k) {
    const i64 at = 16 * k;
    const __m256i y_lo = load_8(y + at), y_hi = load_8(y + at + 8);
    const __m256i cb_lo = load_8(cb + at), cb_hi = load_8(cb + at + 8);
    const __m256i cr_lo = load_8(cr + at), cr_hi = load_8(cr + at + 8);
    const __m256i sum_cb = pair_sums_8(cb_lo, cb_hi);
    const __m256i sum_cr = pair_sums_8(cr_lo, cr_hi);
    const __m256d scb_lo = low_pd(sum_cb), scb_hi = high_pd(sum_cb);
    const __m256d scr_lo = low_pd(sum_cr), scr_hi = high_pd(sum_cr);
    // Cb' = fma(SCb, c, -(SCr x d)); Cr' = fma(SCr, e, SCb x -f).
    const __m256i u = to_i32_8(_mm256_fmsub_pd(scb_lo, c, _mm256_mul_pd(scr_lo, d)),
                               _mm256_fmsub_pd(scb_hi, c, _mm256_mul_pd(scr_hi, d)));
    const __m256i v = to_i32_8(_mm256_fmadd_pd(scr_lo, e, _mm256_mul_pd(scb_lo, minus_f)),
                               _mm256_fmadd_pd(scr_hi, e, _mm256_mul_pd(scb_hi, minus_f)));
    const __m256i luma_lo = luma_8(y_lo, cb_lo, cr_lo);
    const __m256i luma_hi = luma_8(y_hi, cb_hi, cr_hi);
    stream_256<build>(dst + 32 * k,
                      pack_pairs_8(round_shift_8(luma_lo, round, count), round_shift_8(luma_hi, round, count),
                                   round_shift_8(u, round, count), round_shift_8(v, round, count)));
  }
  return steps * 16;
}

}  // namespace

void write_uyvy8_avx2(u8* dst, const i32* const* lines, u32 shift, i32 n, i32 convert) {
  uyvy8_line<build, converted_body, packed_body, write_uyvy8>(dst, lines, shift, n, convert);
}

void write_uyvy8_region_avx2(u8* dst, const i32* const* lines, i32 row_width, u32 shift, i32 x0, u32 w, u32 h) {
  uyvy8_region_rows<build, packed_body>(dst, lines, row_width, shift, x0, w, h);
}

void write_uyvy8_from_s8_avx2(u8* dst, const i8* const* planes, i32 n) {
  if (n < 2) return;
  const i8* y = planes[0];
  const i8* cb = planes[1];
  const i8* cr = planes[2];
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const i64 steps = n / 64;
  for (i64 k = 0; k < steps; ++k) {
    const __m256i y_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 64 * k));       // pairs 0-15
    const __m256i y_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 64 * k + 32));  // pairs 16-31
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + 32 * k));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + 32 * k));
    // Lane-wise interleaves: uv_a holds pairs 0-7 | 16-23, uv_b pairs 8-15 | 24-31.
    const __m256i uv_a = _mm256_unpacklo_epi8(u, v);
    const __m256i uv_b = _mm256_unpackhi_epi8(u, v);
    const __m256i uv_first = _mm256_permute2x128_si256(uv_a, uv_b, 0x20);   // pairs 0-15
    const __m256i uv_second = _mm256_permute2x128_si256(uv_a, uv_b, 0x31);  // pairs 16-31
    __m256i* out = reinterpret_cast<__m256i*>(dst + 128 * k);
    for (int half = 0; half < 2; ++half) {
      const __m256i uv = half == 0 ? uv_first : uv_second;
      const __m256i luma = half == 0 ? y_lo : y_hi;
      // Lane-wise: lo = pairs 0-3 | 8-11, hi = pairs 4-7 | 12-15 of this half.
      const __m256i lo = _mm256_unpacklo_epi8(uv, luma);
      const __m256i hi = _mm256_unpackhi_epi8(uv, luma);
      _mm256_storeu_si256(out + 2 * half, _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x20), flip));
      _mm256_storeu_si256(out + 2 * half + 1, _mm256_xor_si256(_mm256_permute2x128_si256(lo, hi, 0x31), flip));
    }
  }
  const i64 done = steps * 64;
  const i8* rest[3] = {y + done, cb + done / 2, cr + done / 2};
  write_uyvy8_from_s8(dst + 2 * done, rest, static_cast<i32>(n - done));
}

}  // namespace zorvik
