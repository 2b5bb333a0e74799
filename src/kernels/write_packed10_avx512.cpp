// AVX-512 build of the packed 10-bit writers. UYVY10 and S210 pack sixteen
// pairs per step and finish with their scalar loops; V210 and the 4:4:4
// writers continue directly into their AVX2 builds.
#include <immintrin.h>

#include "kernels/output_common_avx512.h"
#include "kernels/output_writers.h"

namespace zorvik {
namespace {

using conversion = sample_conversion<build_avx512>;
using vector_conversion = sample_conversion_512<build_avx512>;

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Eight 10-bit values per 128-bit lane as a field stream, ten bytes at the
// bottom of each lane: least significant bit first ...
__m512i pack_eight_fields_lsb(__m512i values) {
  const __m512i pairs = _mm512_madd_epi16(values, _mm512_set1_epi32(0x04000001));
  const __m512i low = _mm512_and_si512(pairs, _mm512_set1_epi64(0xFFFFFFFF));
  const __m512i forty = _mm512_or_si512(low, _mm512_slli_epi64(_mm512_srli_epi64(pairs, 32), 20));
  return _mm512_shuffle_epi8(
      forty, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1)));
}

// ... or most significant bit first.
__m512i pack_eight_fields_msb(__m512i values) {
  const __m512i pairs = _mm512_madd_epi16(values, _mm512_set1_epi32(0x00010400));
  const __m512i low = _mm512_and_si512(pairs, _mm512_set1_epi64(0xFFFFFFFF));
  const __m512i forty = _mm512_or_si512(_mm512_slli_epi64(low, 20), _mm512_srli_epi64(pairs, 32));
  return _mm512_shuffle_epi8(
      forty, _mm512_broadcast_i32x4(_mm_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1)));
}

// Sixteen pixel pairs as the field stream Cb0 Y0 Cr0 Y1 ..., 80 bytes.
template <__m512i (*pack_eight)(__m512i)>
void write_sixteen_pairs(u8* dst, const i32* y, const i32* cb, const i32* cr, const vector_conversion& cv) {
  // Converted values lie in [0, 1023]: truncation to 16 bits is exact.
  const __m512i luma = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(cv.load(y))),
                                          _mm512_cvtepi32_epi16(cv.load(y + 16)), 1);
  const __m512i chroma = _mm512_or_si512(cv.load(cb), _mm512_slli_epi32(cv.load(cr), 16));
  // Lane L: pairs 4L, 4L + 1 in `first`, 4L + 2, 4L + 3 in `second`.
  const __m512i first = pack_eight(_mm512_unpacklo_epi16(chroma, luma));
  const __m512i second = pack_eight(_mm512_unpackhi_epi16(chroma, luma));
  // Per lane 20 bytes: 16 in `head`, the last 4 in element 0 of the lane of `rest`.
  const __m512i head = _mm512_or_si512(first, _mm512_bslli_epi128(second, 10));
  const __m512i rest = _mm512_bsrli_epi128(second, 6);
  const __m512i words =
      _mm512_permutex2var_epi32(head, _mm512_setr_epi32(0, 1, 2, 3, 16, 4, 5, 6, 7, 20, 8, 9, 10, 11, 24, 12), rest);
  const __m512i tail =
      _mm512_permutex2var_epi32(head, _mm512_setr_epi32(13, 14, 15, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), rest);
  _mm512_storeu_si512(dst, words);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 64), _mm512_castsi512_si128(tail));
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

}  // namespace

void write_v210_avx512(u8* dst, const i32* const* lines, u32 s, i32 n, i32 clipped) {
  write_v210_avx2(dst, lines, s, n, clipped);
}

void write_uyvy10_avx512(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_avx512, vector_conversion, 16, write_sixteen_pairs<pack_eight_fields_lsb>,
                       packed10::write_uyvy10_pairs<build_avx512>>(dst, lines, s, n);
}

void write_s210_avx512(u8* dst, const i32* const* lines, u32 s, i32 n) {
  packed10::pairs_line<build_avx512, vector_conversion, 16, write_sixteen_pairs<pack_eight_fields_msb>,
                       packed10::write_s210_pairs<build_avx512>>(dst, lines, s, n);
}

void write_yuv10_444_avx512(u8* dst, const i32* const* lines, u32 s, i32 n, i32 order) {
  write_yuv10_444_avx2(dst, lines, s, n, order);
}

void write_s410_avx512(u8* dst, const i32* const* lines, u32 s, i32 n) { write_s410_avx2(dst, lines, s, n); }

}  // namespace zorvik
