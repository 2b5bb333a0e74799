// Colour-filter-array writer, AVX-512 build: groups of sixteen samples, the
// table looked up with gathers; the rest of a line goes to
// write_cfa_u16_tail_avx2.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers_impl.h"
#include "kernels/output_common_avx512.h"

namespace zorvik {
namespace {

using build = build_avx512;
using namespace colour_writers;

// The vector operations of colour_writers::cfa_groups, sixteen cells per
// step.
struct avx512_lanes {
  using v = __m512i;
  static constexpr i64 lanes = 16;

  struct constants {
    __m512i mid, round, zero, hi, last_index;
    __m128i shift;
    const u32* table;
  };
  static constants make_constants(const cfa_finish_params& p) {
    return {_mm512_set1_epi32(p.mid),
            _mm512_set1_epi32(p.round),
            _mm512_setzero_si512(),
            _mm512_set1_epi32(p.hi),
            _mm512_set1_epi32(p.last_index),
            _mm_cvtsi32_si128(p.shift),
            p.table};
  }

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the undefined start values of its own AVX-512 intrinsics
// as maybe uninitialized; nothing below reads an undefined value.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  static v load(const i32* p) { return _mm512_loadu_si512(p); }
  static v add(v a, v b) { return _mm512_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm512_sub_epi32(a, b); }
  static v quarter(v a) { return _mm512_srai_epi32(a, 2); }
  static v cells(v low, v high) { return _mm512_or_si512(low, _mm512_slli_epi32(high, 16)); }
  static void stream(u16* dst, v x) { stream_512<build>(dst, x); }

  // The index clamp comes before the gather, so no lookup leaves the table.
  template <bool with_table>
  static v finish(v x, const constants& k) {
    if constexpr (with_table) {
      const __m512i index = _mm512_min_epi32(_mm512_max_epi32(x, k.zero), k.last_index);
      x = _mm512_i32gather_epi32(index, k.table, 4);
    }
    x = _mm512_sra_epi32(_mm512_add_epi32(x, k.round), k.shift);
    return _mm512_min_epi32(_mm512_max_epi32(x, k.zero), k.hi);
  }
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
};

}  // namespace

void write_cfa_u16_avx512(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                          const nlt_table* table, const u8* table_flag) {
  cfa_line<build, avx512_lanes, write_cfa_u16_tail_avx2>(dst, planes, shift, width, depth, stride, rows, table,
                                                         table_flag);
}

}  // namespace zorvik
