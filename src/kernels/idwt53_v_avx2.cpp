// AVX2 build of the vertical 5/3 synthesis kernels: eight 32-bit columns
// per AVX2 register, the columns left over by the scalar lane.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/idwt53_v_impl.h"
#include "kernels/vector_lanes_avx2.h"

namespace zorvik {
namespace {

using scalar = scalar_lane<build_avx2>;

}  // namespace

// The state advances even when n is 0 or less, although no column is touched then.
i32 idwt53_v_stream_avx2(const i32* in, i32* out, i32* a, i32* b, i32 n, i32* state, u32 zero_high) {
  return v_stream_call<avx2_lanes, scalar>(in, out, a, b, n, state, zero_high);
}

// One pass needs state 6 or 7 and four non-null line pointers, so high must be non-null even when
// zero_high is set. A null low falls back to two calls, which flush the column: from state 7
// through 9 to 11.
i32 idwt53_v_stream_pair_avx2(const i32* low, const i32* high, i32* out_even, i32* out_odd, i32* a, i32* b, i32 n,
                              i32* state, u32 zero_high) {
  return v_stream_pair_call<avx2_lanes, scalar>(low, high, out_even, out_odd, a, b, n, state, zero_high);
}

// Each group of columns runs down all n lines before the next group starts.
void idwt53_v_avx2(const i32* low, const i32* high, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                   i32 out_stride_a, i32 out_stride_b, u32 top, u32 bottom) {
  idwt53_v_call<avx2_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a, out_stride_b, top,
                                    bottom);
}

// The rounding term is half the divisor, so ties go up: with shift 3, 20 gives 3 and -20 gives -2.
void idwt53_v_to_s8_avx2(const i32* low, const i32* high, i8* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                         i32 out_stride_a, i32 out_stride_b, u32 shift, u32 top, u32 bottom) {
  idwt53_v_to_s8_call<avx2_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a,
                                          out_stride_b, shift, top, bottom);
}

// With bottom set, n = 3 gives L(0), (L(0) + L(1)) >> 1 and L(1), while n = 2 gives L(0) twice.
void idwt53_v_zero_high_avx2(const i32* low, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                             i32 out_stride_a, i32 out_stride_b, u32 bottom) {
  idwt53_v_zero_high_call<avx2_lanes, scalar>(low, out, width, n, in_stride_a, in_stride_b, out_stride_a, out_stride_b,
                                              bottom);
}

void idwt53_v_edge_avx2(const i32* low, const i32* high, i32* out, i32 width, i32 in_stride, i32 out_stride,
                        u32 short_column) {
  idwt53_v_edge_call<avx2_lanes, scalar>(low, high, out, width, in_stride, out_stride, short_column);
}

}  // namespace zorvik
