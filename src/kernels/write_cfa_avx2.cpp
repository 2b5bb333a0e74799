// Colour-filter-array writer, AVX2 build: groups of eight samples, the table
// looked up with gathers; the rest of a line goes to write_cfa_u16_tail_avx2,
// which the AVX-512 build shares.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/cfa_finish_avx2.h"
#include "kernels/colour_writers_impl.h"
#include "kernels/output_common_avx2.h"

namespace zorvik {
namespace {

using build = build_avx2;
using namespace colour_writers;

// The vector operations of colour_writers::cfa_groups, eight cells per step;
// the finish step is that of cfa_finish_avx2.h.
struct avx2_lanes : cfa_finish_avx2 {
  using v = __m256i;
  static constexpr i64 lanes = 8;

  static v load(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static v add(v a, v b) { return _mm256_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
  static v quarter(v a) { return _mm256_srai_epi32(a, 2); }
  static v cells(v low, v high) { return _mm256_or_si256(low, _mm256_slli_epi32(high, 16)); }
  static void stream(u16* dst, v x) { stream_256<build>(dst, x); }
};

}  // namespace

void write_cfa_u16_tail_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                             const nlt_table* table, const u8* table_flag) {
  cfa_cells<build>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

void write_cfa_u16_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag) {
  cfa_line<build, avx2_lanes, write_cfa_u16_tail_avx2>(dst, planes, shift, width, depth, stride, rows, table,
                                                       table_flag);
}

}  // namespace zorvik
