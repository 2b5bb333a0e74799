// The AVX-512 forms of the output writers' common conversion and streaming
// store (output_common.h). Only files compiled with the AVX-512 instruction
// set include it.
#pragma once

#if !defined(__AVX512F__)
#  error "kernels/output_common_avx512.h belongs to files compiled for AVX-512"
#endif

#include <immintrin.h>

#include "kernels/output_common.h"

namespace zorvik {

template <class Build>
struct sample_conversion_512 {
  __m512i round, low, high, mid;
  __m128i count;

  explicit sample_conversion_512(const sample_conversion<Build>& c)
      : round(_mm512_set1_epi32(c.round)),
        low(_mm512_set1_epi32(c.lo - c.mid)),
        high(_mm512_set1_epi32(c.hi - c.mid)),
        mid(_mm512_set1_epi32(c.mid)),
        count(_mm_cvtsi32_si128(static_cast<int>(c.shift))) {}

  __m512i operator()(__m512i x) const {
    const __m512i v = _mm512_sra_epi32(_mm512_add_epi32(x, round), count);
    return _mm512_add_epi32(_mm512_min_epi32(_mm512_max_epi32(v, low), high), mid);
  }
  __m512i load(const i32* p) const { return (*this)(_mm512_loadu_si512(p)); }
};

// 64 bytes as eight non-temporal 8-byte stores, in address order.
template <class Build>
inline void stream_512(void* dst, __m512i v) {
  u8* p = static_cast<u8*>(dst);
  stream_128<Build>(p, _mm512_extracti32x4_epi32(v, 0));
  stream_128<Build>(p + 16, _mm512_extracti32x4_epi32(v, 1));
  stream_128<Build>(p + 32, _mm512_extracti32x4_epi32(v, 2));
  stream_128<Build>(p + 48, _mm512_extracti32x4_epi32(v, 3));
}

}  // namespace zorvik
