// Baseline build of the whole-frame colour-filter-array reconstruction: four
// columns per SSE register, the table looked up with scalar loads, the
// columns left over (the right edge among them) by the scalar lane.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/cfa_finish.h"
#include "kernels/cfa_inverse_impl.h"

namespace zorvik {
namespace {

// Four columns per SSE register (the lanes of cfa_inverse_impl.h).
struct cfa_sse_lanes : cfa_finish_sse {
  using v = __m128i;
  static constexpr i64 lanes = 4;

  static v load(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(i32* p, v x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static v add(v a, v b) { return _mm_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm_sub_epi32(a, b); }
  template <int k>
  static v sra(v a) {
    return _mm_srai_epi32(a, k);
  }
  static v broadcast_first(v a) { return _mm_shuffle_epi32(a, 0); }
  // previous[3], current[0], current[1], current[2].
  static v with_left(v previous, v current) { return _mm_alignr_epi8(current, previous, 12); }
  static i32 last(v a) { return _mm_extract_epi32(a, 3); }

  // Both values are clamped to [0, 65535]: packing with unsigned saturation
  // keeps them, so each pair is one 32-bit word.
  static void store_cells(u8* dst, v low, v high) {
    const __m128i first = _mm_unpacklo_epi32(low, high);
    const __m128i second = _mm_unpackhi_epi32(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi32(first, second));
  }
};

using vector_lanes = cfa_sse_lanes;
using scalar = cfa_scalar_lane<build_base>;

}  // namespace

void cfa_inverse_pass(const i32* p, const i32* q, const i32* r, const i32* s, i32* g0, i32* g1, i32 width, i32 rows,
                      i32 component_stride, i32 output_stride, i32 first, i32 last) {
  cfa_pass_call<vector_lanes, scalar>(p, q, r, s, g0, g1, width, rows, component_stride, output_stride, first, last);
}

i32 cfa_inverse_output(const i32* p, const i32* g0, const i32* g1, const i32* s, u32 slot,
                       u8* (*begin_cb)(u32, u32, i32, u64, void*), void (*end_cb)(u32, u32, i32, u64, u8*, void*),
                       void* user, i32 first_row, i32 component_stride, i32 green_stride, i32 width, i32 rows,
                       i32 mosaic_height, i32 mosaic_width, i32 first, i32 last, const nlt_table* table,
                       const u8* table_flag, i32 shift, u32 depth) {
  return cfa_output_call<vector_lanes, scalar>(p, g0, g1, s, slot, begin_cb, end_cb, user, first_row, component_stride,
                                               green_stride, width, rows, mosaic_height, mosaic_width, first, last,
                                               table, table_flag, shift, depth);
}

i32 cfa_inverse_picture(const i32* p, const i32* q, const i32* r, const i32* s, i32* scratch, u8* dst, i32 width,
                        i32 rows, i32 stride, i32 mosaic_width, const nlt_table* table, const u8* table_flag, i32 shift,
                        u32 depth) {
  return cfa_picture_call<cfa_inverse_pass, cfa_inverse_output>(p, q, r, s, scratch, dst, width, rows, stride,
                                                                mosaic_width, table, table_flag, shift, depth);
}

}  // namespace zorvik
