// AVX2 build of the vertical 5/3 synthesis kernels: eight 32-bit columns
// per AVX2 register, the columns left over by the scalar lane.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/idwt53_v.h"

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
    const v y = _mm256_sra_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(round)),
                                 _mm_cvtsi32_si128(static_cast<int>(shift)));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(words, words));
  }
};

using scalar = scalar_lane<build_avx2>;

}  // namespace

i32 idwt53_v_stream_avx2(const i32* in, i32* out, i32* a, i32* b, i32 n, i32* state, u32 zero_high) {
  return v_stream_call<avx2_lanes, scalar>(in, out, a, b, n, state, zero_high);
}

void idwt53_v_avx2(const i32* low, const i32* high, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
              i32 out_stride_a, i32 out_stride_b, u32 top, u32 bottom) {
  idwt53_v_call<avx2_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a, out_stride_b,
                                   top, bottom);
}

void idwt53_v_to_s8_avx2(const i32* low, const i32* high, i8* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                    i32 out_stride_a, i32 out_stride_b, u32 shift, u32 top, u32 bottom) {
  idwt53_v_to_s8_call<avx2_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a,
                                         out_stride_b, shift, top, bottom);
}

void idwt53_v_zero_high_avx2(const i32* low, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                        i32 out_stride_a, i32 out_stride_b, u32 bottom) {
  idwt53_v_zero_high_call<avx2_lanes, scalar>(low, out, width, n, in_stride_a, in_stride_b, out_stride_a,
                                             out_stride_b, bottom);
}

void idwt53_v_edge_avx2(const i32* low, const i32* high, i32* out, i32 width, i32 in_stride, i32 out_stride,
                   u32 short_column) {
  idwt53_v_edge_call<avx2_lanes, scalar>(low, high, out, width, in_stride, out_stride, short_column);
}

}  // namespace zorvik
