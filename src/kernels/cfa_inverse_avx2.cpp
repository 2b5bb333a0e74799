// AVX2 build of the whole-frame colour-filter-array reconstruction: eight
// columns per AVX2 register, the table looked up with gathers, the
// columns left over (the right edge among them) by the scalar lane.
#include "dispatch/dispatch_table.h"
#include "kernels/cfa_inverse.h"

namespace zorvik {
namespace {

using vector_lanes = cfa_avx2_lanes;
using scalar = cfa_scalar_lane<build_avx2>;

}  // namespace

void cfa_inverse_pass_avx2(const i32* p, const i32* q, const i32* r, const i32* s, i32* g0, i32* g1, i32 width,
                           i32 rows, i32 component_stride, i32 output_stride, i32 first, i32 last) {
  cfa_pass_call<vector_lanes, scalar>(p, q, r, s, g0, g1, width, rows, component_stride, output_stride, first, last);
}

i32 cfa_inverse_output_avx2(const i32* p, const i32* g0, const i32* g1, const i32* s, u32 slot,
                            u8* (*begin_cb)(u32, u32, i32, u64, void*), void (*end_cb)(u32, u32, i32, u64, u8*, void*),
                            void* user, i32 first_row, i32 component_stride, i32 green_stride, i32 width, i32 rows,
                            i32 mosaic_height, i32 mosaic_width, i32 first, i32 last, const nlt_table* table,
                            const u8* table_flag, i32 shift, u32 depth) {
  return cfa_output_call<vector_lanes, scalar>(p, g0, g1, s, slot, begin_cb, end_cb, user, first_row, component_stride,
                                               green_stride, width, rows, mosaic_height, mosaic_width, first, last,
                                               table, table_flag, shift, depth);
}

i32 cfa_inverse_picture_avx2(const i32* p, const i32* q, const i32* r, const i32* s, i32* scratch, u8* dst, i32 width,
                             i32 rows, i32 stride, i32 mosaic_width, const nlt_table* table, const u8* table_flag,
                             i32 shift, u32 depth) {
  return cfa_picture_call<cfa_inverse_pass_avx2, cfa_inverse_output_avx2>(
      p, q, r, s, scratch, dst, width, rows, stride, mosaic_width, table, table_flag, shift, depth);
}

}  // namespace zorvik
