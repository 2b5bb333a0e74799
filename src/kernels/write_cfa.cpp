// Colour-filter-array writer, baseline build: groups of four samples, the
// table looked up with four scalar loads per value; the rest of a line goes
// to write_cfa_u16_tail.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers.h"

namespace zorvik {
namespace {

using build = build_base;
using namespace colour_writers;

// The vector operations of colour_writers::cfa_groups, four cells per step.
struct sse_lanes {
  using v = __m128i;
  static constexpr i64 lanes = 4;

  // The constants of one call.
  struct constants {
    __m128i offset, round, zero, hi, last_index;
    __m128i shift;
    const u32* table;
  };
  static constants make_constants(const cfa_params& p) {
    return {_mm_set1_epi32(p.mid),        _mm_set1_epi32(p.round),    _mm_setzero_si128(), _mm_set1_epi32(p.hi),
            _mm_set1_epi32(p.last_index), _mm_cvtsi32_si128(p.shift), p.table};
  }

  static v load(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static v add(v a, v b) { return _mm_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm_sub_epi32(a, b); }
  static v quarter(v a) { return _mm_srai_epi32(a, 2); }
  // Both values fit 16 bits after the clamp: one 32-bit word per cell row.
  static v cells(v low, v high) { return _mm_or_si128(low, _mm_slli_epi32(high, 16)); }
  static void stream(u16* dst, v x) { stream_128<build>(dst, x); }

  // One site value of four cells finished: table lookup with the index
  // clamped to the table, round, shift, clamp to [0, 2^depth - 1].
  template <bool with_table>
  static v finish(v x, const constants& k) {
    if constexpr (with_table) {
      const __m128i index = _mm_min_epi32(_mm_max_epi32(x, k.zero), k.last_index);
      x = _mm_setr_epi32(static_cast<int>(k.table[_mm_extract_epi32(index, 0)]),
                         static_cast<int>(k.table[_mm_extract_epi32(index, 1)]),
                         static_cast<int>(k.table[_mm_extract_epi32(index, 2)]),
                         static_cast<int>(k.table[_mm_extract_epi32(index, 3)]));
    }
    x = _mm_sra_epi32(_mm_add_epi32(x, k.round), k.shift);
    return _mm_min_epi32(_mm_max_epi32(x, k.zero), k.hi);
  }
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
