// AVX-512 build of the plane writers: 64 samples (8-bit) or 32 samples
// (16-bit) per vector step; the rest of the line goes to the AVX2 build.
#include <immintrin.h>

#include "kernels/output_common_avx512.h"
#include "kernels/output_writers.h"

namespace zorvik {
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void write_plane_u8_avx512(u8* dst, const i32* src, u32 s, i32 n) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const __m512i round = _mm512_set1_epi32(rounding_of<build_avx512>(s));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
  const __m128i to_unsigned = _mm_set1_epi8(static_cast<char>(0x80));
  u32 i = 0;
  for (; i + 64 <= count; i += 64) {
    for (int q = 0; q < 4; ++q) {
      const __m512i x = _mm512_loadu_si512(src + i + 16 * q);
      // Signed saturation to i8 is the clamp to [-128, 127].
      const __m128i bytes = _mm512_cvtsepi32_epi8(_mm512_sra_epi32(_mm512_add_epi32(x, round), shift));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16 * q), _mm_xor_si128(bytes, to_unsigned));
    }
  }
  write_plane_u8_avx2(dst + i, src + i, s, static_cast<i32>(count - i));
}

void write_plane_u16_generic_avx512(u16* dst, const i32* src, u32 s, i32 n, u32 d, i32 offset) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const sample_conversion_512<build_avx512> cv(plane_u16_conversion<build_avx512>(s, d, offset));
  u32 i = 0;
  for (; i + 32 <= count; i += 32) {
    // Converted values lie in [0, 65535], so truncating to 16 bits is exact.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm512_cvtepi32_epi16(cv.load(src + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16), _mm512_cvtepi32_epi16(cv.load(src + i + 16)));
  }
  write_plane_u16_generic_avx2(dst + i, src + i, s, static_cast<i32>(count - i), d, offset);
}
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

void write_plane_u16_avx512(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx512(dst, src, s, n, d, 1);
}

void write_plane_u16_nooffset_avx512(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx512(dst, src, s, n, d, 0);
}

}  // namespace zorvik
