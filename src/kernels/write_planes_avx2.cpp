// AVX2 build of the plane writers: 32 samples (8-bit) or 16 samples
// (16-bit) per vector step; the rest of the line goes to the baseline build.
#include <immintrin.h>

#include "kernels/output_common_avx2.h"
#include "kernels/output_writers.h"

namespace zorvik {
void write_plane_u8_avx2(u8* dst, const i32* src, u32 s, i32 n) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const __m256i round = _mm256_set1_epi32(rounding_of<build_avx2>(s));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
  const __m256i to_unsigned = _mm256_set1_epi8(static_cast<char>(0x80));
  // The packs work within 128-bit lanes; this puts the four-sample groups
  // back in line order.
  const __m256i line_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  u32 i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i v[4];
    for (int q = 0; q < 4; ++q) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8 * q));
      v[q] = _mm256_sra_epi32(_mm256_add_epi32(x, round), shift);
    }
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, line_order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(ordered, to_unsigned));
  }
  write_plane_u8(dst + i, src + i, s, static_cast<i32>(count - i));
}

void write_plane_u16_generic_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d, i32 offset) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const sample_conversion_256<build_avx2> cv(plane_u16_conversion<build_avx2>(s, d, offset));
  u32 i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i words = _mm256_packus_epi32(cv.load(src + i), cv.load(src + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(words, 0xD8));
  }
  write_plane_u16_generic(dst + i, src + i, s, static_cast<i32>(count - i), d, offset);
}

void write_plane_u16_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx2(dst, src, s, n, d, 1);
}

void write_plane_u16_nooffset_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx2(dst, src, s, n, d, 0);
}

}  // namespace zorvik
