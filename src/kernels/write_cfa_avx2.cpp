// Colour-filter-array writer, AVX2 build: groups of eight samples, the table
// looked up with gathers; the rest of a line goes to write_cfa_u16_tail_avx2,
// which the AVX-512 build shares.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers.h"

namespace zorvik {
namespace {

using build = build_avx2;
using namespace colour_writers;

// The vector operations of colour_writers::cfa_groups, eight cells per step.
struct avx2_lanes {
  using v = __m256i;
  static constexpr i64 lanes = 8;

  struct constants {
    __m256i offset, round, zero, hi, last_index;
    __m128i shift;
    const u32* table;
  };
  static constants make_constants(const cfa_params& p) {
    return {_mm256_set1_epi32(p.mid), _mm256_set1_epi32(p.round),      _mm256_setzero_si256(),
            _mm256_set1_epi32(p.hi),  _mm256_set1_epi32(p.last_index), _mm_cvtsi32_si128(p.shift),
            p.table};
  }

  static v load(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static v add(v a, v b) { return _mm256_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
  static v quarter(v a) { return _mm256_srai_epi32(a, 2); }
  static v cells(v low, v high) { return _mm256_or_si256(low, _mm256_slli_epi32(high, 16)); }
  static void stream(u16* dst, v x) { stream_256<build>(dst, x); }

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

void write_cfa_u16_tail_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride,
                             i32 rows, const nlt_table* table, const u8* table_flag) {
  cfa_cells<build>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

void write_cfa_u16_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag) {
  cfa_line<build, avx2_lanes, write_cfa_u16_tail_avx2>(dst, planes, shift, width, depth, stride, rows, table,
                                                       table_flag);
}

}  // namespace zorvik
