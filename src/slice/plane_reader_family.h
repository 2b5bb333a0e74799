// The plane reader each build decodes its data sub-packets with, behind one
// set of names: the baseline build's reader of four 32-bit lanes, and in the
// vector builds the wide reader of four 64-bit lanes refilled 32 bits at a
// time. The packet decoders are written once against these names.
#pragma once
#include <smmintrin.h>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/plane_reader.h"
#if defined(__AVX2__)
#  include "slice/plane_reader_wide.h"
#endif

namespace zorvik {

// Baseline: four 32-bit lanes.
template <class Build>
struct plane_reader_family {
  // Reads two code groups in one step.
  static constexpr bool paired_reads = false;
  using reader = plane_reader;
  using cursor = plane_cursor;
  using dequantiser = plane_dequantiser;

  static void init(reader* r, const u8* start, i32 length, const u8* end) {
    plane_reader_init_t<Build>(r, start, length, end);
  }
  static void skip(reader* r, i64 n) { plane_reader_skip_t<Build>(r, n); }
  static void align(reader* r) { plane_reader_align_t<Build>(r); }
  static i64 consumed_bits(const reader* r, const u8* start) { return plane_reader_consumed_bits_t<Build>(r, start); }
  [[gnu::always_inline]] static cursor load(const reader* r) { return plane_cursor_load_t<Build>(r); }
  [[gnu::always_inline]] static void store(reader* r, const cursor& c) { plane_cursor_store_t<Build>(r, c); }
  [[gnu::always_inline]] static __m128i take(cursor* c, const reader* r, i32 n) {
    return plane_cursor_take_t<Build>(c, r, n);
  }
  [[gnu::always_inline]] static __m128i take_signed(cursor* c, const reader* r, i32 n, __m128i* negative) {
    return plane_cursor_take_signed_t<Build>(c, r, n, negative);
  }
  static dequantiser deadzone(i32 T, i32 shift) { return plane_deadzone_of_t<Build>(T, shift); }
  static dequantiser uniform(i32 T, i32 shift) { return plane_uniform_of_t<Build>(T, shift); }
  [[gnu::always_inline]] static __m128i deadzone_value(__m128i v, const dequantiser& q) {
    return plane_deadzone_vector_t<Build>(v, q);
  }
  [[gnu::always_inline]] static __m128i uniform_value(__m128i v, i32 m, const dequantiser& q) {
    return plane_uniform_vector_t<Build>(v, plane_uniform_factor_t<Build>(m), q);
  }
  [[gnu::always_inline]] static __m128i negate(__m128i v, __m128i negative) {
    return plane_apply_negative_t<Build>(v, negative);
  }
};

#if defined(__AVX2__)
// The vector builds: the wide reader, so that every read takes its bits from
// the top 32 of 64 buffered bits per lane.
template <class Build>
struct plane_reader_wide_family {
  static constexpr bool paired_reads = true;
  using reader = plane_reader_wide;
  using cursor = plane_wide_cursor;
  using dequantiser = plane_wide_dequantiser;

  static void init(reader* r, const u8* start, i32 length, const u8* end) {
    plane_reader_wide_init_t<Build>(r, start, length, end);
  }
  static void skip(reader* r, i64 n) { plane_reader_wide_skip_t<Build>(r, n); }
  static void align(reader* r) { plane_reader_wide_align_t<Build>(r); }
  static i64 consumed_bits(const reader* r, const u8* start) {
    return plane_reader_wide_consumed_bits_t<Build>(r, start);
  }
  [[gnu::always_inline]] static cursor load(const reader* r) { return plane_wide_cursor_load_t<Build>(r); }
  [[gnu::always_inline]] static void store(reader* r, const cursor& c) { plane_wide_cursor_store_t<Build>(r, c); }
  [[gnu::always_inline]] static __m128i take(cursor* c, const reader* r, i32 n) {
    return plane_wide_cursor_take_t<Build>(c, r, n);
  }
  [[gnu::always_inline]] static __m128i take_signed(cursor* c, const reader* r, i32 n, __m128i* negative) {
    return plane_wide_cursor_take_signed_t<Build>(c, r, n, negative);
  }
  static dequantiser deadzone(i32 T, i32 shift) { return plane_wide_deadzone_of_t<Build>(T, shift); }
  static dequantiser uniform(i32 T, i32 shift) { return plane_wide_uniform_of_t<Build>(T, shift); }
  [[gnu::always_inline]] static __m128i deadzone_value(__m128i v, const dequantiser& q) {
    return plane_wide_deadzone_vector_t<Build>(v, q);
  }
  [[gnu::always_inline]] static __m128i uniform_value(__m128i v, i32 m, const dequantiser& q) {
    return plane_wide_uniform_vector_t<Build>(v, uniform_factor_of_t<Build>(m), q);
  }
  [[gnu::always_inline]] static __m128i negate(__m128i v, __m128i negative) {
    return plane_apply_negative_t<Build>(v, negative);
  }
  // Two code groups at once, eight values in one register (the first group's
  // lanes 0..3, then the second's). The magnitudes of m1 and m2 bit-planes
  // (each 0 to 32): for separate signs.
  [[gnu::always_inline]] static __m256i take_pair(cursor* c, const reader* r, i32 m1, i32 m2) {
    return plane_wide_cursor_take_pair_t<Build>(c, r, m1, m2);
  }
  // n1 and n2 bits per lane, each group's sign bit first (n = 0 for a group
  // without coded bit-planes): for inline signs.
  [[gnu::always_inline]] static __m256i take_signed_pair(cursor* c, const reader* r, i32 n1, i32 n2,
                                                         __m256i* negative) {
    return plane_wide_cursor_take_signed_pair_t<Build>(c, r, n1, n2, negative);
  }
  // The pairs of sixteen groups with inline signs, of `bits` bits per lane
  // (one byte each, at most 16), read by their first group's index k.
  using pair_table = plane_wide_pair_table;
  [[gnu::always_inline]] static void pair_table_of(pair_table* t, __m128i bits) {
    plane_wide_pair_table_of_t<Build>(t, bits);
  }
  [[gnu::always_inline]] static i32 table_bits(const pair_table& t, u32 k) { return t.bits[k]; }

  // Runs of whole sixteens with inline signs, read from their blocks dealt
  // beforehand (plane_wide_run_begin_t), at bit positions from `begin`'s on.
  using run = plane_wide_run;
  static constexpr u32 run_groups = kPlaneWideRunGroups;
  [[gnu::always_inline]] static u32 table_total(const pair_table& t, u32 k) { return t.total[k]; }
  [[gnu::always_inline]] static u32 run_begin(run* u, const cursor& c, const reader* r, u32 bits) {
    return plane_wide_run_begin_t<Build>(u, c, r, bits);
  }
  // The magnitudes, and in *signs each value's sign bit on top of its lane
  // with its magnitude bits below (for apply_sign_bits).
  [[gnu::always_inline]] static __m256i run_table_signed_pair(const run& u, u32 p, const pair_table& t, u32 k,
                                                              __m256i* signs) {
    return plane_wide_run_table_pair_t<Build>(u, p, t, k, signs);
  }
  [[gnu::always_inline]] static __m256i apply_sign_bits(__m256i v, __m256i signs) {
    return plane_wide_apply_sign_bits_t<Build>(v, signs);
  }
  [[gnu::always_inline]] static void run_end(cursor* c, const run& u, u32 start, u32 p) {
    plane_wide_run_end_t<Build>(c, u, start, p);
  }
  [[gnu::always_inline]] static __m256i deadzone_pair_value(__m256i v, const dequantiser& q) {
    return plane_wide_deadzone_vector_t<Build>(v, q);
  }
  [[gnu::always_inline]] static __m256i uniform_pair_value(__m256i v, i32 m1, i32 m2, const dequantiser& q) {
    return plane_wide_uniform_vector_t<Build>(v, plane_wide_pair_factors_t<Build>(m1, m2), q);
  }
  [[gnu::always_inline]] static __m256i negate_pair(__m256i v, __m256i negative) {
    return plane_wide_apply_negative_t<Build>(v, negative);
  }
  // The signs of a pair from the sign sub-packet. A value that is not above
  // zero (one that wrapped, damaged data only) becomes 0, as in the
  // single-group sign step.
  [[gnu::always_inline]] static __m256i signs_pair(__m256i values, bitreader* signs) {
    const __m256i positive = _mm256_cmpgt_epi32(values, _mm256_setzero_si256());
    return plane_wide_signs_pair_of_t<Build>(_mm256_and_si256(values, positive), positive, signs);
  }
  [[gnu::always_inline]] static void store_pair(i32* dst, __m256i values) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), values);
  }
};

template <>
struct plane_reader_family<build_avx2> : plane_reader_wide_family<build_avx2> {};
template <>
struct plane_reader_family<build_avx512> : plane_reader_wide_family<build_avx512> {};
#endif

}  // namespace zorvik
