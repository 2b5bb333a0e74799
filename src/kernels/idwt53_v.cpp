// Baseline build of the vertical 5/3 synthesis kernels: four 32-bit columns
// per SSE register, the columns left over by the scalar lane.
#include <smmintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/idwt53_v.h"

namespace zorvik {
namespace {

// Gives the shared kernel templates their four-column steps; a width of 10 runs as two vector
// groups and two scalar columns.
struct sse_lanes {
  using v = __m128i;
  static constexpr i32 lanes = 4;

  // Unaligned access, since a group starts at whatever column pointer the caller gave.
  static v load(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(i32* p, v x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static v splat(i32 x) { return _mm_set1_epi32(x); }
  static v add(v a, v b) { return _mm_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm_sub_epi32(a, b); }
  template <int k>
  static v shl(v a) {
    return _mm_slli_epi32(a, k);
  }
  // Rounds toward minus infinity like the scalar lane: -3 shifted by 1 gives -2.
  template <int k>
  static v sra(v a) {
    return _mm_srai_epi32(a, k);
  }
  // Four saturated bytes in column order.
  static void store_s8(i8* p, v x, i32 round, u32 shift) {
    const v y = _mm_sra_epi32(_mm_add_epi32(x, _mm_set1_epi32(round)), _mm_cvtsi32_si128(static_cast<int>(shift)));
    // Saturating twice equals one clamp to -128..127: 40000 becomes 32767, then 127.
    const v bytes = _mm_packs_epi16(_mm_packs_epi32(y, y), _mm_setzero_si128());
    const i32 word = _mm_cvtsi128_si32(bytes);
    // Writes exactly four bytes, with no alignment needed at p.
    __builtin_memcpy(p, &word, 4);
  }
};

using scalar = scalar_lane<build_base>;

}  // namespace

// A null in during state 6 or 7 starts the flush of the last lines; state 11 ends the column and
// is rejected by a further call.
i32 idwt53_v_stream(const i32* in, i32* out, i32* a, i32* b, i32 n, i32* state, u32 zero_high) {
  return v_stream_call<sse_lanes, scalar>(in, out, a, b, n, state, zero_high);
}

// With top zero, the high line in_stride_b before high must be readable. With bottom set and n
// odd, only n - 2 lines are written.
void idwt53_v(const i32* low, const i32* high, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
              i32 out_stride_a, i32 out_stride_b, u32 top, u32 bottom) {
  idwt53_v_call<sse_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a, out_stride_b,
                                   top, bottom);
}

void idwt53_v_to_s8(const i32* low, const i32* high, i8* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                    i32 out_stride_a, i32 out_stride_b, u32 shift, u32 top, u32 bottom) {
  idwt53_v_to_s8_call<sse_lanes, scalar>(low, high, out, width, n, in_stride_a, in_stride_b, out_stride_a,
                                         out_stride_b, shift, top, bottom);
}

// Needs no top flag: with zero high lines, X(0) is L(0) either way.
void idwt53_v_zero_high(const i32* low, i32* out, i32 width, i32 n, i32 in_stride_a, i32 in_stride_b,
                        i32 out_stride_a, i32 out_stride_b, u32 bottom) {
  idwt53_v_zero_high_call<sse_lanes, scalar>(low, out, width, n, in_stride_a, in_stride_b, out_stride_a,
                                             out_stride_b, bottom);
}

// Stores two lines, the even one and the odd one below it; the next even line is computed only as
// the odd line's neighbour.
void idwt53_v_edge(const i32* low, const i32* high, i32* out, i32 width, i32 in_stride, i32 out_stride,
                   u32 short_column) {
  idwt53_v_edge_call<sse_lanes, scalar>(low, high, out, width, in_stride, out_stride, short_column);
}

}  // namespace zorvik
