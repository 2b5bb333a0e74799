// Vector lanes of 32-bit integers for the 5/3 kernels (synthesis and
// analysis): one struct of operations per instruction set, so a kernel written
// once over `Lanes` becomes each build's vector body.
//
// Everything here is in an anonymous namespace: each build's file gets its own
// copy compiled with its own instruction set, and no copy can be shared across
// builds by the linker. The AVX2 lanes are in vector_lanes_avx2.h, which only
// files compiled for AVX2 include.
#pragma once
#include <immintrin.h>

#include "base/base.h"

namespace zorvik {
namespace {

struct sse_lanes {
  using v = __m128i;
  static constexpr i32 lanes = 4;

  static v load(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(i32* p, v x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static v splat(i32 x) { return _mm_set1_epi32(x); }
  static v add(v a, v b) { return _mm_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm_sub_epi32(a, b); }
  template <int k>
  static v shl(v a) {
    return _mm_slli_epi32(a, k);
  }
  template <int k>
  static v sra(v a) {
    return _mm_srai_epi32(a, k);
  }
  // Four saturated bytes in column order.
  static void store_s8(i8* p, v x, i32 round, u32 shift) {
    const v y = _mm_sra_epi32(_mm_add_epi32(x, _mm_set1_epi32(round)), _mm_cvtsi32_si128(static_cast<int>(shift)));
    const v bytes = _mm_packs_epi16(_mm_packs_epi32(y, y), _mm_setzero_si128());
    const i32 word = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(p, &word, 4);
  }
};

}  // namespace
}  // namespace zorvik
