// The data bits per lane of a run of code groups with inline signs: for every
// group whose GCLI lies above T, its m = GCLI - T magnitude bits and its sign
// bit. Dropped band lines are skipped by this count instead of being decoded.
//
// The vector builds count whole blocks of 32 (AVX2) or 64 (AVX-512) groups at
// a time, byte-wise: m from a saturating subtraction, the sum of the m by
// sums of absolute differences, the sign bits by a count of the nonzero m;
// the rest one group at a time, as the baseline build does throughout.
//
// Templates over the build tag, instantiated in each build's own sources.
#pragma once
#include <immintrin.h>

#include <bit>
#include <type_traits>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/packet_job.h"

namespace zorvik {

namespace {
namespace coded_bits_detail {

// Bits of groups [i, width), one at a time; -1 when a group has more than
// kMaxCodedPlanes bit-planes.
inline i64 coded_bits_one_by_one(const u8* g, u32 i, u32 width, u32 T) {
  i64 bits = 0;
  for (; i < width; ++i) {
    const i32 m = static_cast<i32>(g[i]) - static_cast<i32>(T);
    if (m > kMaxCodedPlanes) return -1;
    if (m >= 1) bits += m + 1;
  }
  return bits;
}

}  // namespace coded_bits_detail
}  // namespace

// The bits per lane of the `width` groups whose GCLIs start at g, at
// truncation position T (0 to 255); -1 when any group has more than
// kMaxCodedPlanes bit-planes.
template <class Build>
inline i64 coded_bits_of_groups_t(const u8* g, u32 width, u32 T) {
  using coded_bits_detail::coded_bits_one_by_one;
  u32 i = 0;
  i64 bits = 0;
  // A nibble above the low one marks more than 15 bit-planes.
  static_assert(kMaxCodedPlanes == 15);
  if constexpr (std::is_same_v<Build, build_avx512>) {
    const __m512i floor = _mm512_set1_epi8(static_cast<char>(T));
    const __m512i high_nibble = _mm512_set1_epi8(static_cast<char>(0xF0));
    __m512i sums = _mm512_setzero_si512();
    for (; i + 64 <= width; i += 64) {
      const __m512i m = _mm512_subs_epu8(_mm512_loadu_si512(g + i), floor);
      if (_mm512_test_epi8_mask(m, high_nibble) != 0) return -1;
      bits += std::popcount(static_cast<u64>(_mm512_test_epi8_mask(m, m)));
      sums = _mm512_add_epi64(sums, _mm512_sad_epu8(m, _mm512_setzero_si512()));
    }
    // Through memory: the reduction intrinsics' undefined upper halves draw
    // a false uninitialised-use warning from the compiler.
    alignas(64) u64 lanes[8];
    _mm512_store_si512(lanes, sums);
    for (const u64 lane : lanes) bits += static_cast<i64>(lane);
  } else if constexpr (std::is_same_v<Build, build_avx2>) {
    const __m256i floor = _mm256_set1_epi8(static_cast<char>(T));
    const __m256i high_nibble = _mm256_set1_epi8(static_cast<char>(0xF0));
    __m256i sums = _mm256_setzero_si256();
    for (; i + 32 <= width; i += 32) {
      const __m256i m = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i)), floor);
      if (!_mm256_testz_si256(m, high_nibble)) return -1;
      const u32 zero = static_cast<u32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
      bits += std::popcount(~zero);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(m, _mm256_setzero_si256()));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    bits += _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
  }
  const i64 rest = coded_bits_one_by_one(g, i, width, T);
  return rest < 0 ? -1 : bits + rest;
}

}  // namespace zorvik
