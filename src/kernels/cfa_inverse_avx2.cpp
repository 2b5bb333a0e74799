// AVX2 build of the whole-frame colour-filter-array reconstruction: eight
// columns per AVX2 register, the table looked up with gathers, the
// columns left over (the right edge among them) by the scalar lane.
#include <immintrin.h>

#include "dispatch/dispatch_table.h"
#include "kernels/cfa_finish_avx2.h"
#include "kernels/cfa_inverse_impl.h"

namespace zorvik {
namespace {

// Eight columns per AVX2 register (the lanes of cfa_inverse_impl.h).
struct cfa_avx2_lanes : cfa_finish_avx2 {
  using v = __m256i;
  static constexpr i64 lanes = 8;

  static v load(const i32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(i32* p, v x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
  static v add(v a, v b) { return _mm256_add_epi32(a, b); }
  static v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
  template <int k>
  static v sra(v a) {
    return _mm256_srai_epi32(a, k);
  }
  static v broadcast_first(v a) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(a)); }
  // previous[7], current[0 .. 6]: the 128-bit halves straddling the two
  // vectors, then a byte shift within each half.
  static v with_left(v previous, v current) {
    const __m256i straddle = _mm256_permute2x128_si256(previous, current, 0x21);
    return _mm256_alignr_epi8(current, straddle, 12);
  }
  static i32 last(v a) { return _mm256_extract_epi32(a, 7); }

  // Pairs in column order: interleaving within the 128-bit halves and
  // packing with unsigned saturation (the values are clamped already) leaves
  // cells 0-3 in the low half and 4-7 in the high half.
  static void store_cells(u8* dst, v low, v high) {
    const __m256i first = _mm256_unpacklo_epi32(low, high);   // cells 0 1 | 4 5
    const __m256i second = _mm256_unpackhi_epi32(low, high);  // cells 2 3 | 6 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi32(first, second));
  }
};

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
