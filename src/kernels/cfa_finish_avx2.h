// The finish step of the colour-filter-array kernels (cfa_finish.h) over
// eight values per AVX2 register, the table looked up with gathers. Only
// files compiled with the AVX2 instruction set include it.
#pragma once

#if !defined(__AVX2__)
#  error "kernels/cfa_finish_avx2.h belongs to files compiled for AVX2"
#endif

#include <immintrin.h>

#include "kernels/cfa_finish.h"

namespace zorvik {
namespace {

struct cfa_finish_avx2 {
  using v = __m256i;

  struct constants {
    __m256i mid, round, zero, hi, last_index;
    __m128i shift;
    const u32* table;
  };
  static constants make_constants(const cfa_finish_params& p) {
    return {_mm256_set1_epi32(p.mid),
            _mm256_set1_epi32(p.round),
            _mm256_setzero_si256(),
            _mm256_set1_epi32(p.hi),
            _mm256_set1_epi32(p.last_index),
            _mm_cvtsi32_si128(p.shift),
            p.table};
  }

  // The index clamp comes before the gather, so no lookup leaves the table.
  template <bool with_table>
  static v finish(v x, const constants& k) {
    if constexpr (with_table) {
      const __m256i index = _mm256_min_epi32(_mm256_max_epi32(x, k.zero), k.last_index);
      x = _mm256_i32gather_epi32(reinterpret_cast<const int*>(k.table), index, 4);
    }
    x = _mm256_sra_epi32(_mm256_add_epi32(x, k.round), k.shift);
    return _mm256_min_epi32(_mm256_max_epi32(x, k.zero), k.hi);
  }
};

}  // namespace
}  // namespace zorvik
