// Colour-filter-array writer, AVX-512 build: groups of sixteen samples, the
// table looked up with gathers; the rest of a line goes to
// write_cfa_u16_tail_avx2.
// GCC 12 reports its own AVX-512 intrinsics' undefined start values as
// maybe uninitialized; nothing in this file reads an undefined value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/colour_writers.h"

namespace zorvik {
namespace {

using build = build_avx512;
using namespace colour_writers;

inline void stream_16(u16* dst, __m128i v) {
  _mm_stream_si64(reinterpret_cast<long long*>(dst), _mm_cvtsi128_si64(v));
  _mm_stream_si64(reinterpret_cast<long long*>(dst + 4), _mm_extract_epi64(v, 1));
}

inline void stream_64(u16* dst, __m512i v) {
  stream_16(dst, _mm512_extracti32x4_epi32(v, 0));
  stream_16(dst + 8, _mm512_extracti32x4_epi32(v, 1));
  stream_16(dst + 16, _mm512_extracti32x4_epi32(v, 2));
  stream_16(dst + 24, _mm512_extracti32x4_epi32(v, 3));
}

struct group_constants {
  __m512i offset, round, zero, hi, last_index;
  __m128i shift;
  const u32* table;
};

// The index clamp comes before the gather, so no lookup leaves the table.
template <bool with_table>
inline __m512i finish_16(__m512i v, const group_constants& k) {
  if constexpr (with_table) {
    const __m512i index = _mm512_min_epi32(_mm512_max_epi32(v, k.zero), k.last_index);
    v = _mm512_i32gather_epi32(index, k.table, 4);
  }
  v = _mm512_sra_epi32(_mm512_add_epi32(v, k.round), k.shift);
  return _mm512_min_epi32(_mm512_max_epi32(v, k.zero), k.hi);
}

template <bool with_table>
i64 groups(u16* dst, const i32* const* planes, i64 width, i64 stride, bool both_rows, const group_constants& k) {
  const i32* y = planes[0];
  const i32* u = planes[1];
  const i32* v = planes[2];
  u16* second = dst + 2 * stride;
  const i64 steps = width / 16;
  for (i64 s = 0; s < steps; ++s) {
    const __m512i yy = _mm512_loadu_si512(y + 16 * s);
    const __m512i uu = _mm512_loadu_si512(u + 16 * s);
    const __m512i vv = _mm512_loadu_si512(v + 16 * s);
    const __m512i g = _mm512_sub_epi32(yy, _mm512_srai_epi32(_mm512_add_epi32(uu, vv), 2));
    const __m512i red = finish_16<with_table>(_mm512_add_epi32(_mm512_add_epi32(g, vv), k.offset), k);
    const __m512i green = finish_16<with_table>(_mm512_add_epi32(g, k.offset), k);
    stream_64(dst + 32 * s, _mm512_or_si512(red, _mm512_slli_epi32(green, 16)));
    if (both_rows) {
      const __m512i blue = finish_16<with_table>(_mm512_add_epi32(_mm512_add_epi32(g, uu), k.offset), k);
      stream_64(second + 32 * s, _mm512_or_si512(green, _mm512_slli_epi32(blue, 16)));
    }
  }
  return steps * 16;
}

}  // namespace

void write_cfa_u16_avx512(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                          const nlt_table* table, const u8* table_flag) {
  if (width < 1) return;
  const cfa_params p = make_cfa_params<build>(shift, depth, table, table_flag);
  const group_constants k{_mm512_set1_epi32(32768), _mm512_set1_epi32(p.round), _mm512_setzero_si512(),
                          _mm512_set1_epi32(p.hi),  _mm512_set1_epi32(p.last_index), _mm_cvtsi32_si128(shift),
                          p.table};
  const bool both_rows = rows >= 2;
  const i64 done = p.table != nullptr ? groups<true>(dst, planes, width, stride, both_rows, k)
                                      : groups<false>(dst, planes, width, stride, both_rows, k);
  if (done > 0) _mm_sfence();
  const cfa_rest rest = advance_cfa<build>(dst, planes, done);
  write_cfa_u16_tail_avx2(rest.dst, rest.planes, shift, static_cast<i32>(width - done), depth, stride, rows, table,
                          table_flag);
}

}  // namespace zorvik
