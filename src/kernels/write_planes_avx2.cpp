// AVX2 build of the plane writers: 32 samples (8-bit) or 16 samples
// (16-bit) per vector step; the rest of the line goes to the baseline build.
// The 16-bit body writes with non-temporal stores from the first 32-byte
// boundary of the line on.
#include <immintrin.h>

#include <cstdint>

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

namespace {

// The 16-bit conversion when the shift is at least 1: the shifted value then
// lies in [-2^30, 2^30), so adding the mid-level (at most 2^15) cannot wrap,
// and the unsigned saturation of the pack to 16 bits is the clamp at 0. Only
// the clamp at the top is left. Same values as the common conversion.
struct u16_after_shift {
  __m256i round, mid, high;
  __m128i count;

  explicit u16_after_shift(const sample_conversion<build_avx2>& c)
      : round(_mm256_set1_epi32(c.round)),
        mid(_mm256_set1_epi32(c.mid)),
        high(_mm256_set1_epi32(c.hi)),
        count(_mm_cvtsi32_si128(static_cast<int>(c.shift))) {}

  __m256i load(const i32* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(x, round), count), mid);
    return _mm256_min_epi32(v, high);
  }
};

// Sixteen converted samples as words in line order (the pack works within
// 128-bit lanes).
template <class Conversion>
inline __m256i words_of(const Conversion& cv, const i32* src) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(cv.load(src), cv.load(src + 8)), 0xD8);
}

// Eight converted samples as words in line order.
template <class Conversion>
inline __m128i eight_words_of(const Conversion& cv, const i32* src) {
  const __m256i v = cv.load(src);
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The vector body over whole blocks of 16 samples (and, on a 16-byte
// boundary, of 8); returns how many samples it wrote. A destination on a
// 2-byte boundary is first brought to a 32-byte boundary and then written
// with non-temporal stores: the decoder never reads the plane back, and
// bypassing the cache spares reading every destination line in before it is
// overwritten. A line on a 16-byte boundary (as large blocks from malloc
// are) streams its first and last eight samples too, so that no cache line
// of it is read in; other heads go to the baseline build. A destination at
// an odd address takes ordinary unaligned stores.
template <class Conversion>
u32 write_u16_blocks(u16* dst, const i32* src, u32 count, const Conversion& cv, u32 s, u32 d, i32 offset) {
  u32 i = 0;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(dst);
  if (address % 2 != 0) {
    for (; i + 16 <= count; i += 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), words_of(cv, src + i));
    }
    return i;
  }
  const u32 head = static_cast<u32>((32 - address % 32) % 32 / 2);
  if (count < head + 16) return 0;
  const bool on_16_bytes = address % 16 == 0;
  if (on_16_bytes && head == 8) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), eight_words_of(cv, src));
  } else {
    write_plane_u16_generic(dst, src, s, static_cast<i32>(head), d, offset);
  }
  for (i = head; i + 16 <= count; i += 16) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), words_of(cv, src + i));
  }
  if (i + 8 <= count) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), eight_words_of(cv, src + i));
    i += 8;
  }
  _mm_sfence();
  return i;
}

}  // namespace

void write_plane_u16_generic_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d, i32 offset) {
  if (n < 1) return;
  const u32 count = static_cast<u32>(n);
  const sample_conversion<build_avx2> c = plane_u16_conversion<build_avx2>(s, d, offset);
  const u32 i = s >= 1 ? write_u16_blocks(dst, src, count, u16_after_shift(c), s, d, offset)
                       : write_u16_blocks(dst, src, count, sample_conversion_256<build_avx2>(c), s, d, offset);
  write_plane_u16_generic(dst + i, src + i, s, static_cast<i32>(count - i), d, offset);
}

void write_plane_u16_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx2(dst, src, s, n, d, 1);
}

void write_plane_u16_nooffset_avx2(u16* dst, const i32* src, u32 s, i32 n, u32 d) {
  write_plane_u16_generic_avx2(dst, src, s, n, d, 0);
}

}  // namespace zorvik
