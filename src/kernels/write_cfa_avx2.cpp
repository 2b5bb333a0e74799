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

inline void stream_32(u16* dst, __m256i v) {
  const __m128i lo = _mm256_castsi256_si128(v);
  const __m128i hi = _mm256_extracti128_si256(v, 1);
  _mm_stream_si64(reinterpret_cast<long long*>(dst), _mm_cvtsi128_si64(lo));
  _mm_stream_si64(reinterpret_cast<long long*>(dst + 4), _mm_extract_epi64(lo, 1));
  _mm_stream_si64(reinterpret_cast<long long*>(dst + 8), _mm_cvtsi128_si64(hi));
  _mm_stream_si64(reinterpret_cast<long long*>(dst + 12), _mm_extract_epi64(hi, 1));
}

inline __m256i load_8(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

struct group_constants {
  __m256i offset, round, zero, hi, last_index;
  __m128i shift;
  const u32* table;
};

// The index clamp comes before the gather, so no lookup leaves the table.
template <bool with_table>
inline __m256i finish_8(__m256i v, const group_constants& k) {
  if constexpr (with_table) {
    const __m256i index = _mm256_min_epi32(_mm256_max_epi32(v, k.zero), k.last_index);
    v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(k.table), index, 4);
  }
  v = _mm256_sra_epi32(_mm256_add_epi32(v, k.round), k.shift);
  return _mm256_min_epi32(_mm256_max_epi32(v, k.zero), k.hi);
}

template <bool with_table>
i64 groups(u16* dst, const i32* const* planes, i64 width, i64 stride, bool both_rows, const group_constants& k) {
  const i32* y = planes[0];
  const i32* u = planes[1];
  const i32* v = planes[2];
  u16* second = dst + 2 * stride;
  const i64 steps = width / 8;
  for (i64 s = 0; s < steps; ++s) {
    const __m256i yy = load_8(y + 8 * s), uu = load_8(u + 8 * s), vv = load_8(v + 8 * s);
    const __m256i g = _mm256_sub_epi32(yy, _mm256_srai_epi32(_mm256_add_epi32(uu, vv), 2));
    const __m256i red = finish_8<with_table>(_mm256_add_epi32(_mm256_add_epi32(g, vv), k.offset), k);
    const __m256i green = finish_8<with_table>(_mm256_add_epi32(g, k.offset), k);
    stream_32(dst + 16 * s, _mm256_or_si256(red, _mm256_slli_epi32(green, 16)));
    if (both_rows) {
      const __m256i blue = finish_8<with_table>(_mm256_add_epi32(_mm256_add_epi32(g, uu), k.offset), k);
      stream_32(second + 16 * s, _mm256_or_si256(green, _mm256_slli_epi32(blue, 16)));
    }
  }
  return steps * 8;
}

}  // namespace

void write_cfa_u16_tail_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride,
                             i32 rows, const nlt_table* table, const u8* table_flag) {
  cfa_cells<build>(dst, planes, shift, width, depth, stride, rows, table, table_flag);
}

void write_cfa_u16_avx2(u16* dst, const i32* const* planes, i32 shift, i32 width, u32 depth, i32 stride, i32 rows,
                        const nlt_table* table, const u8* table_flag) {
  if (width < 1) return;
  const cfa_params p = make_cfa_params<build>(shift, depth, table, table_flag);
  const group_constants k{_mm256_set1_epi32(32768), _mm256_set1_epi32(p.round), _mm256_setzero_si256(),
                          _mm256_set1_epi32(p.hi),  _mm256_set1_epi32(p.last_index), _mm_cvtsi32_si128(shift),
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
