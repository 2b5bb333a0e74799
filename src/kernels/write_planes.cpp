// Baseline build of the plane writers: 16 samples (8-bit) or 8 samples
// (16-bit) per vector step, the rest of the line in scalar code.
#include <immintrin.h>

#include "kernels/output_writers.h"

namespace zorvik {
void write_plane_u8(u8* dst, const i32* src, u32 s, i32 n) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const auto cv = conversion_8bit<build_base>(s);
  const __m128i round = _mm_set1_epi32(cv.round);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(s));
  const __m128i to_unsigned = _mm_set1_epi8(static_cast<char>(0x80));
  u32 i = 0;
  for (; i + 16 <= count; i += 16) {
    // Signed saturation i32 -> i16 -> i8 is the clamp to [-128, 127]; the
    // exclusive or with 0x80 then adds the mid-level 128.
    __m128i v[4];
    for (int q = 0; q < 4; ++q) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4 * q));
      v[q] = _mm_sra_epi32(_mm_add_epi32(x, round), shift);
    }
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(bytes, to_unsigned));
  }
  for (; i < count; ++i) dst[i] = static_cast<u8>(cv(src[i]));
}

void write_plane_u16_tail(u16* dst, const i32* src, u32 s, i32 count, u32 d, i32 offset) {
  if (count < 1) return;
  const auto cv = plane_u16_conversion<build_base>(s, d, offset);
  for (i32 i = 0; i < count; ++i) store_u16<build_base>(dst + i, static_cast<u16>(cv(src[i])));
}

void write_plane_u16_generic(u16* dst, const i32* src, u32 s, i32 n, u32 d, i32 offset) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const sample_conversion_128<build_base> cv(plane_u16_conversion<build_base>(s, d, offset));
  u32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = _mm_packus_epi32(cv.load(src + i), cv.load(src + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), words);
  }
  write_plane_u16_tail(dst + i, src + i, s, static_cast<i32>(count - i), d, offset);
}

void write_plane_u16(u16* dst, const i32* src, u32 s, i32 n, u32 d) { write_plane_u16_generic(dst, src, s, n, d, 1); }

void write_plane_u16_nooffset(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic(dst, src, s, n, d, 0);
}

}  // namespace zorvik
