// The AVX2 lanes of 32-bit integers for the 5/3 kernels (vector_lanes.h):
// eight lanes per register. Only files compiled with the AVX2 instruction set
// include it.
#pragma once

#if !defined(__AVX2__)
#  error "kernels/vector_lanes_avx2.h belongs to files compiled for AVX2"
#endif

#include <immintrin.h>

#include "base/base.h"

namespace zorvik {
namespace {

struct avx2_lanes {
  using v = __m256i;
  static constexpr i32 lanes = 8;

  static v load(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(i32* p, v x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
  static v splat(i32 x) { return _mm256_set1_epi32(x); }
  static v add(v a, v b) { return _mm256_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
  template <int k>
  static v shl(v a) {
    return _mm256_slli_epi32(a, k);
  }
  template <int k>
  static v sra(v a) {
    return _mm256_srai_epi32(a, k);
  }
  // Eight saturated bytes in column order (the two halves packed together so
  // that no lane crossing reorders them).
  static void store_s8(i8* p, v x, i32 round, u32 shift) {
    const v y =
        _mm256_sra_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(round)), _mm_cvtsi32_si128(static_cast<int>(shift)));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(words, words));
  }
};

}  // namespace
}  // namespace zorvik
