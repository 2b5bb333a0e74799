// The AVX2 forms of the output writers' common conversion and streaming
// store (output_common.h). Only files compiled with the AVX2 instruction set
// include it.
#pragma once

#if !defined(__AVX2__)
#  error "kernels/output_common_avx2.h belongs to files compiled for AVX2"
#endif

#include <immintrin.h>

#include "kernels/output_common.h"

namespace zorvik {

template <class Build>
struct sample_conversion_256 {
  __m256i round, low, high, mid;
  __m128i count;

  explicit sample_conversion_256(const sample_conversion<Build>& c)
      : round(_mm256_set1_epi32(c.round)),
        low(_mm256_set1_epi32(c.lo - c.mid)),
        high(_mm256_set1_epi32(c.hi - c.mid)),
        mid(_mm256_set1_epi32(c.mid)),
        count(_mm_cvtsi32_si128(static_cast<int>(c.shift))) {}

  __m256i operator()(__m256i x) const {
    const __m256i v = _mm256_sra_epi32(_mm256_add_epi32(x, round), count);
    return _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(v, low), high), mid);
  }
  __m256i load(const i32* p) const { return (*this)(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
};

// 32 bytes as four non-temporal 8-byte stores, in address order.
template <class Build>
inline void stream_256(void* dst, __m256i v) {
  u8* p = static_cast<u8*>(dst);
  stream_128<Build>(p, _mm256_castsi256_si128(v));
  stream_128<Build>(p + 16, _mm256_extracti128_si256(v, 1));
}

}  // namespace zorvik
