// Colour-filter-array writer, baseline build: groups of four samples, the
// table looked up with four scalar loads per value; the rest of a line goes
// to write_cfa_u16_tail.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"

namespace zorvik {
namespace {

using build = build_base;
using namespace colour_writers;

// The vector operations of colour_writers::cfa_groups, four cells per step;
// the finish step is that of cfa_finish.h.
struct sse_lanes : cfa_finish_sse {
  using v = __m128i;
  static constexpr i64 lanes = 4;

  static v load(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static v add(v a, v b) { return _mm_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm_sub_epi32(a, b); }
  static v quarter(v a) { return _mm_srai_epi32(a, 2); }
  // Both values fit 16 bits after the clamp: one 32-bit word per cell row.
  static v cells(v low, v high) { return _mm_or_si128(low, _mm_slli_epi32(high, 16)); }
  static void stream(u16* dst, v x) { stream_128<build>(dst, x); }
};

}  // namespace

void write_cfa_u16_tail(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag) {
  cfa_cells<build>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

void write_cfa_u16(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                   const nlt_table* table, const u8* table_flag) {
  cfa_line<build, sse_lanes, write_cfa_u16_tail>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

}  // namespace zorvik
