// Rate estimation of one band line at all sixteen truncation levels 0 to 15:
// the bits of its GCLIs in the significance modes (unary codes without
// prediction, and with vertical prediction) and the number of its sign bits.
// The tables count what the GCLI and data packers write for the line, with
// the significance flags and the alignment left out.
//
// One body per kernel, a template over the lane type of the build that
// instantiates it (16 bytes for the baseline, 32 for AVX2). The lane types
// live in the build files, so each build's instructions stay in its own file;
// everything here sits in an unnamed namespace for the same reason.
//
// Every table entry is exact up to 2^32 - 1 and saturates there. No kernel
// reads past the count it is given: the last part of a line goes through a
// zeroed local block.
#pragma once
#include <cstring>

#include "base/base.h"

namespace zorvik {

namespace {
namespace rate_tables {

constexpr i32 kLevels = 16;

inline u32 saturate_u32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// ------------------------------------------------------------ GCLI bits

// Vertical-prediction bits of a line at the four levels first_level to
// first_level + 3, into out[0..3]. Per GCLI, with pred = max(above, floor, T)
// and d = max(G, T) - pred in signed 8-bit arithmetic, the code index n is
// d + (pred - T) when d exceeds pred - T, 2d when d is 0 or more, and
// 2|d| - 1 below 0; the code costs n + 1 bits. A significance group of eight
// whose indices are all 0 costs nothing. Since n is 0 exactly where d is 0,
// one byte sum per group gives both: a group costs sum + (its GCLIs) when the
// sum is nonzero. The sums go into 64-bit lanes, which no line can fill.
template <class V>
void gcli_vpred_cost4(const u8* gclis, const u8* gclis_above, i32 count, i8 first_level, i8 predictor_floor, u32* out) {
  using vec = typename V::vec;
  vec level[4], floor_or_level[4], totals[4];
  for (i32 k = 0; k < 4; ++k) {
    const i32 T = first_level + k;
    level[k] = V::set1_i8(static_cast<i8>(T));
    floor_or_level[k] = V::set1_i8(static_cast<i8>(predictor_floor > T ? predictor_floor : T));
    totals[k] = V::zero();
  }
  const auto block_cost = [&](vec g, vec above, i32 k, vec valid, vec group_sizes) {
    const vec pred = V::max_i8(above, floor_or_level[k]);
    const vec kept = V::max_i8(g, level[k]);
    const vec d = V::sub_i8(kept, pred);
    const vec twice = V::add_i8(d, d);
    // The sign bit of d picks 2|d| - 1 (the complement of 2d).
    const vec n = V::select_by_sign(d, V::min_u8(V::sub_i8(kept, level[k]), twice), V::complement(twice));
    const vec sums = V::group_sums(V::bit_and(n, valid));
    return V::add_i64(sums, V::and_not(V::is_zero_i64(sums), group_sizes));
  };

  const vec all = V::ones();
  const vec eights = V::set1_i64(8);
  i32 at = 0;
  for (; count - at >= V::bytes; at += V::bytes) {
    const vec g = V::load(gclis + at);
    const vec above = V::load(gclis_above + at);
#pragma GCC unroll 4
    for (i32 k = 0; k < 4; ++k) totals[k] = V::add_i64(totals[k], block_cost(g, above, k, all, eights));
  }
  if (at < count) {
    alignas(32) u8 g_tail[V::bytes] = {};
    alignas(32) u8 above_tail[V::bytes] = {};
    const i32 rest = count - at;
    std::memcpy(g_tail, gclis + at, static_cast<size_t>(rest));
    std::memcpy(above_tail, gclis_above + at, static_cast<size_t>(rest));
    const vec valid = V::lanes_below(rest);
    const vec sizes = V::group_sums(V::bit_and(valid, V::set1_i8(1)));
    const vec g = V::load(g_tail);
    const vec above = V::load(above_tail);
    for (i32 k = 0; k < 4; ++k) totals[k] = V::add_i64(totals[k], block_cost(g, above, k, valid, sizes));
  }
  for (i32 k = 0; k < 4; ++k) out[k] = saturate_u32(V::sum_u64(totals[k]));
}

// All sixteen levels, four at a time; once a level costs nothing every group
// is insignificant there, and at every level above it too.
template <class V>
void vpred_table(u32* bits, const u8* gclis, i32 count, const u8* gclis_above, i8 predictor_floor) {
  gcli_vpred_cost4<V>(gclis, gclis_above, count, 0, predictor_floor, bits);
  for (i32 first = 4; first < kLevels; first += 4) {
    if (bits[first - 1] == 0) {
      for (i32 T = first; T < kLevels; ++T) bits[T] = 0;
      return;
    }
    gcli_vpred_cost4<V>(gclis, gclis_above, count, static_cast<i8>(first), predictor_floor, bits + first);
  }
}

// counter[m] = the GCLIs that lie in a run of eight (counted from the line's
// start; the last run may be shorter) whose largest GCLI is m, with GCLIs
// above 15 counted as 15.
template <class V>
void run_histogram(const u8* gclis, i32 count, u32 counter[kLevels]) {
  i32 at = 0;
  for (; count - at >= V::bytes; at += V::bytes) {
    u8 maxima[V::bytes / 8];
    V::run_maxima(gclis + at, maxima);
    for (u8 m : maxima) counter[m] += 8;
  }
  for (; at < count; at += 8) {
    const i32 r = count - at < 8 ? count - at : 8;
    u32 m = 0;
    for (i32 i = 0; i < r; ++i) m = gclis[at + i] > m ? gclis[at + i] : m;
    counter[m < 15 ? m : 15] += static_cast<u32>(r);
  }
}

// unary[T] = the sum over m = T+1..15 of counter[m] plus the caller's counts
// of GCLIs equal to m or more: one terminating bit per GCLI in a run whose
// largest GCLI exceeds T, and G - T more for every GCLI G above T.
template <class V>
void unary_table(u32* bits, const u8* gclis, i32 count, const u32* gcli_value_counts) {
  u32 counter[kLevels] = {};
  run_histogram<V>(gclis, count, counter);
  u64 at_least = 0;
  u64 total = 0;
  bits[kLevels - 1] = 0;
  for (i32 T = kLevels - 2; T >= 0; --T) {
    at_least += gcli_value_counts[T + 1];
    total += counter[T + 1] + at_least;
    bits[T] = saturate_u32(total);
  }
}

// The vertical-prediction table is written when vpred_enabled is set (from
// the unary table when there is no line above); the unary table when it is
// asked for or serves as that copy. A count of 0 or less gives zero tables
// and reads no input.
template <class V>
i32 gcli_budget_tables_body(u32* vpred_bits, u32* unary_bits, const u8* gclis, i32 count, const u8* gclis_above,
                            i32 predictor_floor, i32 vpred_enabled, i32 need_unary, const u32* gcli_value_counts) {
  const bool predicted = vpred_enabled != 0 && gclis_above != nullptr;
  const bool unary = need_unary != 0 || !predicted;
  if (count <= 0) {
    if (unary) std::memset(unary_bits, 0, kLevels * sizeof(u32));
    if (vpred_enabled != 0) std::memset(vpred_bits, 0, kLevels * sizeof(u32));
    return 0;
  }
  if (predicted) {
    vpred_table<V>(vpred_bits, gclis, count, gclis_above, static_cast<i8>(static_cast<u8>(predictor_floor)));
  }
  if (unary) {
    unary_table<V>(unary_bits, gclis, count, gcli_value_counts);
    if (vpred_enabled != 0 && gclis_above == nullptr) std::memcpy(vpred_bits, unary_bits, kLevels * sizeof(u32));
  }
  return 0;
}

// ------------------------------------------------------------ sign bits

// Per GCLI row (GCLIs above 31 read row 31) and level: the largest magnitude
// whose coefficient gets no sign bit. 0x7FFF at levels at or above the GCLI:
// such a group has no data and no signs.
struct level_limits {
  alignas(32) i16 row[32][kLevels];
};

constexpr i16 kNoSign = 0x7FFF;

// Deadzone quantiser: a coefficient of a coded group keeps a sign where
// m >> T is nonzero, that is m >= 2^T.
constexpr level_limits make_deadzone_limits() {
  level_limits l{};
  for (i32 G = 0; G < 32; ++G)
    for (i32 T = 0; T < kLevels; ++T) l.row[G][T] = T < G ? static_cast<i16>((1 << T) - 1) : kNoSign;
  return l;
}

// Uniform quantiser: q = ((m << (n + 1)) - m + 2^G) >> (G + 1) with
// n = G - T grows with m, and is nonzero from m = ceil(2^G / (2^(n+1) - 1)).
// From G = 29 on the rows no longer change, so row 31 stands for every
// larger GCLI.
constexpr level_limits make_uniform_limits() {
  level_limits l{};
  for (i32 G = 0; G < 32; ++G) {
    for (i32 T = 0; T < kLevels; ++T) {
      if (T >= G) {
        l.row[G][T] = kNoSign;
        continue;
      }
      const u64 divisor = (u64{2} << (G - T)) - 1;
      const u64 first_kept = ((u64{1} << G) + divisor - 1) / divisor;
      l.row[G][T] = static_cast<i16>(first_kept - 1 < 0x7FFF ? first_kept - 1 : 0x7FFF);
    }
  }
  return l;
}

inline constexpr level_limits kDeadzoneLimits = make_deadzone_limits();
inline constexpr level_limits kUniformLimits = make_uniform_limits();

constexpr bool rows_equal_from(const level_limits& l, i32 first) {
  for (i32 G = first; G < 32; ++G)
    for (i32 T = 0; T < kLevels; ++T)
      if (l.row[G][T] != l.row[first][T]) return false;
  return true;
}
static_assert(rows_equal_from(kUniformLimits, 29) && rows_equal_from(kDeadzoneLimits, 16),
              "row 31 must stand for every larger GCLI");

// Per level, the values of the first `groups` groups whose magnitude (bits 0
// to 14) exceeds their group's limit. The 16-bit lane counts (one set per
// coefficient position, so each grows by at most 1 per group) are carried
// into 64-bit totals every kChunk groups, before any lane can wrap.
template <class V>
void count_by_limits(i32 groups, const u8* gclis, const u16* values, u32* out, const level_limits& limits) {
  constexpr i32 kChunk = 16384;
  u64 totals[kLevels] = {};
  for (i32 start = 0; start < groups; start += kChunk) {
    const i32 stop = groups - start < kChunk ? groups : start + kChunk;
    typename V::counts counts[4];
    for (auto& c : counts) c = V::zero_counts();
    for (i32 g = start; g < stop; ++g) {
      const u32 G = gclis[g] < 31 ? gclis[g] : 31u;
      V::count_group(counts, limits.row[G], values + 4 * static_cast<i64>(g));
    }
    for (const auto& c : counts) V::add_counts(c, totals);
  }
  for (i32 T = 0; T < kLevels; ++T) out[T] = saturate_u32(totals[T]);
}

// Signs under the deadzone quantiser with separate signs: entry T counts the
// values with m >> T nonzero in groups whose GCLI exceeds T.
template <class V>
void count_nonzero_by_level(i32 groups, const u8* gclis, const u16* values, u32* out) {
  count_by_limits<V>(groups, gclis, values, out, kDeadzoneLimits);
}

// Signs under the uniform quantiser with separate signs: entry T counts the
// values whose quantised magnitude at T is nonzero in groups whose GCLI
// exceeds T.
template <class V>
void count_nonzero_by_level_alt(i32 groups, const u8* gclis, const u16* values, u32* out) {
  count_by_limits<V>(groups, gclis, values, out, kUniformLimits);
}

template <class V>
i32 sign_budget_tables_body(u32* nonzero_counts, const u8* gclis, const u16* values, i32 groups, i32 enabled,
                            i32 rounding_count) {
  std::memset(nonzero_counts, 0, kLevels * sizeof(u32));
  if (enabled == 0 || groups <= 0) return 0;
  if (rounding_count == 0) {
    count_nonzero_by_level<V>(groups, gclis, values, nonzero_counts);
  } else {
    count_nonzero_by_level_alt<V>(groups, gclis, values, nonzero_counts);
  }
  return 0;
}

}  // namespace rate_tables
}  // namespace

}  // namespace zorvik
