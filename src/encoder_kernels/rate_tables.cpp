// Baseline builds of the rate estimation tables: 16 GCLIs per step of the
// vertical-prediction cost, two runs of eight per step of the run maxima, and
// the sixteen level counts of the sign tables in two 128-bit registers.
#include <immintrin.h>

#include "encoder_kernels/rate_tables.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

namespace {

struct rate_lanes_128 {
  using vec = __m128i;
  static constexpr i32 bytes = 16;

  static vec load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static vec zero() { return _mm_setzero_si128(); }
  static vec ones() { return _mm_set1_epi32(-1); }
  static vec set1_i8(i8 v) { return _mm_set1_epi8(v); }
  static vec set1_i64(i64 v) { return _mm_set1_epi64x(v); }
  static vec max_i8(vec a, vec b) { return _mm_max_epi8(a, b); }
  static vec min_u8(vec a, vec b) { return _mm_min_epu8(a, b); }
  static vec add_i8(vec a, vec b) { return _mm_add_epi8(a, b); }
  static vec sub_i8(vec a, vec b) { return _mm_sub_epi8(a, b); }
  static vec bit_and(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec and_not(vec mask, vec b) { return _mm_andnot_si128(mask, b); }
  static vec complement(vec a) { return _mm_xor_si128(a, ones()); }
  // b where the sign bit of the byte of s is set, else a.
  static vec select_by_sign(vec s, vec a, vec b) { return _mm_blendv_epi8(a, b, s); }
  // The byte sum of every run of eight, in its 64-bit lane.
  static vec group_sums(vec a) { return _mm_sad_epu8(a, _mm_setzero_si128()); }
  static vec is_zero_i64(vec a) { return _mm_cmpeq_epi64(a, _mm_setzero_si128()); }
  static vec add_i64(vec a, vec b) { return _mm_add_epi64(a, b); }
  static u64 sum_u64(vec a) {
    return static_cast<u64>(_mm_cvtsi128_si64(a)) + static_cast<u64>(_mm_extract_epi64(a, 1));
  }
  // 0xFF in the bytes below n (n in 0..16).
  static vec lanes_below(i32 n) {
    const vec index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<i8>(n)), index);
  }
  // The largest GCLI (at most 15) of each of the two runs of eight at p.
  static void run_maxima(const u8* p, u8 maxima[2]) {
    vec x = _mm_min_epu8(load(p), _mm_set1_epi8(15));
    x = _mm_max_epu8(x, _mm_srli_epi64(x, 32));
    x = _mm_max_epu8(x, _mm_srli_epi64(x, 16));
    x = _mm_max_epu8(x, _mm_srli_epi64(x, 8));
    maxima[0] = static_cast<u8>(_mm_extract_epi8(x, 0));
    maxima[1] = static_cast<u8>(_mm_extract_epi8(x, 8));
  }

  // Sixteen 16-bit level counts.
  struct counts {
    __m128i low, high;  // levels 0-7, 8-15
  };
  static counts zero_counts() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
  // Counts coefficient k of the group at v into c[k] at every level whose
  // limit its magnitude exceeds.
  static void count_group(counts c[4], const i16* limits, const u16* v) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(limits));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(limits + 8));
    const __m128i m = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), _mm_set1_epi16(0x7FFF));
    const __m128i spread[4] = {_mm_set1_epi16(0x0100), _mm_set1_epi16(0x0302), _mm_set1_epi16(0x0504),
                               _mm_set1_epi16(0x0706)};
#pragma GCC unroll 4
    for (i32 k = 0; k < 4; ++k) {
      const __m128i each = _mm_shuffle_epi8(m, spread[k]);
      c[k].low = _mm_sub_epi16(c[k].low, _mm_cmpgt_epi16(each, low));
      c[k].high = _mm_sub_epi16(c[k].high, _mm_cmpgt_epi16(each, high));
    }
  }
  static void add_counts(const counts& c, u64 totals[16]) {
    alignas(16) u16 lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c.low);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), c.high);
    for (i32 T = 0; T < 16; ++T) totals[T] += lanes[T];
  }
};

}  // namespace

i32 gcli_budget_tables(u32* vpred_bits, u32* unary_bits, const void*, const u8* gclis, i32 count, const u8* gclis_above,
                       i32 predictor_floor, i32 vpred_enabled, i32 need_unary, const u32* gcli_value_counts) {
  return rate_tables::gcli_budget_tables_body<rate_lanes_128>(
      vpred_bits, unary_bits, gclis, count, gclis_above, predictor_floor, vpred_enabled, need_unary, gcli_value_counts);
}

i32 sign_budget_tables(u32* nonzero_counts, const u8* gclis, const u16* values, i32 groups, i32 enabled,
                       i32 rounding_count) {
  return rate_tables::sign_budget_tables_body<rate_lanes_128>(nonzero_counts, gclis, values, groups, enabled,
                                                              rounding_count);
}

}  // namespace zorvik
