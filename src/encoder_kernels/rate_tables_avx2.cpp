// AVX2 builds of the rate estimation tables: 32 GCLIs per step of the
// vertical-prediction cost, four runs of eight per step of the run maxima,
// and the sixteen level counts of the sign tables in one 256-bit register.
#include <immintrin.h>

#include "encoder_kernels/rate_tables.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

namespace {

struct rate_lanes_256 {
  using vec = __m256i;
  static constexpr i32 bytes = 32;

  static vec load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static vec zero() { return _mm256_setzero_si256(); }
  static vec ones() { return _mm256_set1_epi32(-1); }
  static vec set1_i8(i8 v) { return _mm256_set1_epi8(v); }
  static vec set1_i64(i64 v) { return _mm256_set1_epi64x(v); }
  static vec max_i8(vec a, vec b) { return _mm256_max_epi8(a, b); }
  static vec min_u8(vec a, vec b) { return _mm256_min_epu8(a, b); }
  static vec add_i8(vec a, vec b) { return _mm256_add_epi8(a, b); }
  static vec sub_i8(vec a, vec b) { return _mm256_sub_epi8(a, b); }
  static vec bit_and(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec and_not(vec mask, vec b) { return _mm256_andnot_si256(mask, b); }
  static vec complement(vec a) { return _mm256_xor_si256(a, ones()); }
  // b where the sign bit of the byte of s is set, else a.
  static vec select_by_sign(vec s, vec a, vec b) { return _mm256_blendv_epi8(a, b, s); }
  // The byte sum of every run of eight, in its 64-bit lane.
  static vec group_sums(vec a) { return _mm256_sad_epu8(a, _mm256_setzero_si256()); }
  static vec is_zero_i64(vec a) { return _mm256_cmpeq_epi64(a, _mm256_setzero_si256()); }
  static vec add_i64(vec a, vec b) { return _mm256_add_epi64(a, b); }
  static u64 sum_u64(vec a) {
    const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    return static_cast<u64>(_mm_cvtsi128_si64(pairs)) + static_cast<u64>(_mm_extract_epi64(pairs, 1));
  }
  // 0xFF in the bytes below n (n in 0..32).
  static vec lanes_below(i32 n) {
    const vec index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<i8>(n)), index);
  }
  // The largest GCLI (at most 15) of each of the four runs of eight at p.
  static void run_maxima(const u8* p, u8 maxima[4]) {
    vec x = _mm256_min_epu8(load(p), _mm256_set1_epi8(15));
    x = _mm256_max_epu8(x, _mm256_srli_epi64(x, 32));
    x = _mm256_max_epu8(x, _mm256_srli_epi64(x, 16));
    x = _mm256_max_epu8(x, _mm256_srli_epi64(x, 8));
    maxima[0] = static_cast<u8>(_mm256_extract_epi8(x, 0));
    maxima[1] = static_cast<u8>(_mm256_extract_epi8(x, 8));
    maxima[2] = static_cast<u8>(_mm256_extract_epi8(x, 16));
    maxima[3] = static_cast<u8>(_mm256_extract_epi8(x, 24));
  }

  // Sixteen 16-bit level counts.
  using counts = __m256i;
  static counts zero_counts() { return _mm256_setzero_si256(); }
  // Counts coefficient k of the group at v into c[k] at every level whose
  // limit its magnitude exceeds.
  static void count_group(counts c[4], const i16* limits, const u16* v) {
    const __m256i limit = _mm256_load_si256(reinterpret_cast<const __m256i*>(limits));
    const __m256i m = _mm256_and_si256(_mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))),
                                       _mm256_set1_epi16(0x7FFF));
    const __m256i spread[4] = {_mm256_set1_epi16(0x0100), _mm256_set1_epi16(0x0302), _mm256_set1_epi16(0x0504),
                               _mm256_set1_epi16(0x0706)};
#pragma GCC unroll 4
    for (i32 k = 0; k < 4; ++k)
      c[k] = _mm256_sub_epi16(c[k], _mm256_cmpgt_epi16(_mm256_shuffle_epi8(m, spread[k]), limit));
  }
  static void add_counts(const counts& c, u64 totals[16]) {
    alignas(32) u16 lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), c);
    for (i32 T = 0; T < 16; ++T) totals[T] += lanes[T];
  }
};

}  // namespace

i32 gcli_budget_tables_avx2(u32* vpred_bits, u32* unary_bits, const void*, const u8* gclis, i32 count,
                            const u8* gclis_above, i32 predictor_floor, i32 vpred_enabled, i32 need_unary,
                            const u32* gcli_value_counts) {
  return rate_tables::gcli_budget_tables_body<rate_lanes_256>(
      vpred_bits, unary_bits, gclis, count, gclis_above, predictor_floor, vpred_enabled, need_unary, gcli_value_counts);
}

i32 sign_budget_tables_avx2(u32* nonzero_counts, const u8* gclis, const u16* values, i32 groups, i32 enabled,
                            i32 rounding_count) {
  return rate_tables::sign_budget_tables_body<rate_lanes_256>(nonzero_counts, gclis, values, groups, enabled,
                                                              rounding_count);
}

}  // namespace zorvik
