// The finish step of the colour-filter-array kernels: one site value, the
// mid-level already added, becomes an output sample. The whole-frame output
// pass (cfa_inverse_impl.h) and the colour-filter-array writer
// (colour_writers_impl.h) both end in it:
//   1. when a table applies, v = entries[min(max(v, 0), count - 1)];
//   2. v = (v + round) >> s (wrapping addition, arithmetic shift), round =
//      2^(s-1) for s >= 1 and 0 for s = 0;
//   3. v = min(max(v, 0), 2^d - 1).
// The call's constants are computed once (cfa_finish_params); each lane type
// below turns them into its own constants and finishes one value per lane.
// The AVX2 lanes are in cfa_finish_avx2.h, the AVX-512 lanes in the
// AVX-512 writer.
//
// Everything here sits in an unnamed namespace: each build's file gets its
// own copy compiled with its own instruction set.
#pragma once

#include <immintrin.h>

#include "base/base.h"
#include "dispatch/builds.h"
#include "kernels/nlt_lookup.h"

namespace zorvik {
namespace {

// What one call of a colour-filter-array kernel works with.
struct cfa_finish_params {
  i32 mid;           // 2^(s+d-1), the mid-level of the internal precision
  i32 round;         // 2^(s-1), or 0 for s = 0
  i32 shift;         // s, 0 to 31
  i32 hi;            // 2^d - 1, at most 65535
  const u32* table;  // null when no table applies
  i32 last_index;    // count - 1 of the applied table
};

// The table applies only when the flag byte is set and the table holds
// entries (nlt_lookup_of). Shifts beyond 31 act as 31, as the vector shifts
// treat them, and negative shifts as 0; the decoder passes 0 to 31 only.
template <class Build>
cfa_finish_params make_cfa_finish_params(i32 shift, u32 depth, const nlt_table* table, const u8* table_flag) {
  cfa_finish_params p{};
  const u32 s = shift < 0 ? 0u : (shift > 31 ? 31u : static_cast<u32>(shift));
  p.shift = static_cast<i32>(s);
  p.round = s >= 1 ? static_cast<i32>(u32{1} << (s - 1)) : 0;
  const u64 mid_bits = u64{s} + depth;
  p.mid = (mid_bits >= 1 && mid_bits <= 32) ? static_cast<i32>(u32{1} << (mid_bits - 1)) : 0;
  p.hi = depth >= 16 ? 65535 : static_cast<i32>((u32{1} << depth) - 1);
  const nlt_lookup lookup = nlt_lookup_of<Build>(table, table_flag);
  p.table = lookup.entries;
  p.last_index = lookup.last_index;
  return p;
}

// One value at a time: the scalar lane of build `Build`.
template <class Build>
struct cfa_finish_scalar {
  using v = i32;
  using constants = cfa_finish_params;
  static constants make_constants(const cfa_finish_params& p) { return p; }

  template <bool with_table>
  static v finish(v x, const constants& k) {
    if constexpr (with_table) x = static_cast<i32>(nlt_entry<Build>(nlt_lookup{k.table, k.last_index}, x));
    x = static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(k.round)) >> k.shift;
    return x < 0 ? 0 : (x > k.hi ? k.hi : x);
  }
};

// Four values per SSE register; the table looked up with four scalar loads.
struct cfa_finish_sse {
  using v = __m128i;

  struct constants {
    __m128i mid, round, zero, hi, last_index;
    __m128i shift;
    const u32* table;
  };
  static constants make_constants(const cfa_finish_params& p) {
    return {_mm_set1_epi32(p.mid),
            _mm_set1_epi32(p.round),
            _mm_setzero_si128(),
            _mm_set1_epi32(p.hi),
            _mm_set1_epi32(p.last_index),
            _mm_cvtsi32_si128(p.shift),
            p.table};
  }

  // The index is clamped to the table before any load.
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
}  // namespace zorvik
