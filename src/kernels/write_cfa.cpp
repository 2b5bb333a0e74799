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

inline void stream_16(u16* dst, __m128i v) {
  _mm_stream_si64(reinterpret_cast<long long*>(dst), _mm_cvtsi128_si64(v));
  _mm_stream_si64(reinterpret_cast<long long*>(dst + 4), _mm_extract_epi64(v, 1));
}

inline __m128i load_4(const i32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The constants of one call.
struct group_constants {
  __m128i offset, round, zero, hi, last_index;
  __m128i shift;
  const u32* table;
};

// One site value of four cells finished: table lookup with the index clamped
// to the table, round, shift, clamp to [0, 2^depth - 1].
template <bool with_table>
inline __m128i finish_4(__m128i v, const group_constants& k) {
  if constexpr (with_table) {
    const __m128i index = _mm_min_epi32(_mm_max_epi32(v, k.zero), k.last_index);
    v = _mm_setr_epi32(static_cast<int>(k.table[_mm_extract_epi32(index, 0)]),
                       static_cast<int>(k.table[_mm_extract_epi32(index, 1)]),
                       static_cast<int>(k.table[_mm_extract_epi32(index, 2)]),
                       static_cast<int>(k.table[_mm_extract_epi32(index, 3)]));
  }
  v = _mm_sra_epi32(_mm_add_epi32(v, k.round), k.shift);
  return _mm_min_epi32(_mm_max_epi32(v, k.zero), k.hi);
}

// Whole groups of four samples; returns how many samples.
template <bool with_table>
i64 groups(u16* dst, const i32* const* planes, i64 width, i64 stride, bool both_rows, const group_constants& k) {
  const i32* y = planes[0];
  const i32* u = planes[1];
  const i32* v = planes[2];
  u16* second = dst + 2 * stride;
  const i64 steps = width / 4;
  for (i64 s = 0; s < steps; ++s) {
    const __m128i yy = load_4(y + 4 * s), uu = load_4(u + 4 * s), vv = load_4(v + 4 * s);
    const __m128i g = _mm_sub_epi32(yy, _mm_srai_epi32(_mm_add_epi32(uu, vv), 2));
    const __m128i red = finish_4<with_table>(_mm_add_epi32(_mm_add_epi32(g, vv), k.offset), k);
    const __m128i green = finish_4<with_table>(_mm_add_epi32(g, k.offset), k);
    // Both values fit 16 bits after the clamp: one 32-bit word per cell row.
    stream_16(dst + 8 * s, _mm_or_si128(red, _mm_slli_epi32(green, 16)));
    if (both_rows) {
      const __m128i blue = finish_4<with_table>(_mm_add_epi32(_mm_add_epi32(g, uu), k.offset), k);
      stream_16(second + 8 * s, _mm_or_si128(green, _mm_slli_epi32(blue, 16)));
    }
  }
  return steps * 4;
}

}  // namespace

void write_cfa_u16_tail(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag) {
  cfa_cells<build>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

void write_cfa_u16(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                   const nlt_table* table, const u8* table_flag) {
  if (width < 1) return;
  const cfa_params p = make_cfa_params<build>(shift, depth, table, table_flag);
  const group_constants k{_mm_set1_epi32(32768), _mm_set1_epi32(p.round), _mm_setzero_si128(), _mm_set1_epi32(p.hi),
                          _mm_set1_epi32(p.last_index), _mm_cvtsi32_si128(shift), p.table};
  const bool both_rows = rows >= 2;
  const i64 done = p.table != nullptr ? groups<true>(dst, planes, width, stride, both_rows, k)
                                      : groups<false>(dst, planes, width, stride, both_rows, k);
  if (done > 0) _mm_sfence();
  const cfa_rest rest = advance_cfa<build>(dst, planes, done);
  write_cfa_u16_tail(rest.dst, rest.planes, shift, static_cast<i32>(width - done), depth, stride, rows, table,
                     table_flag);
}

}  // namespace zorvik
