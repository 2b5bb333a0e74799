// What the baseline and the wide plane reader share, written once so that
// both give the same values and report the same consumption: the bound on a
// skip, the cut of a read count, the masks that deal stream bits to the lanes,
// the consumption formula, and the four-lane steps of the dequantisers and of
// the sign. Every helper is a template over the build tag as well, so that
// each build's translation units keep their own copies.
#pragma once
#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"

namespace zorvik {

// Longest skip, in bits per lane, that either reader carries out as asked.
// Longer skips (damaged input only) stop here: the reader then stands far past
// any data, reads the last unit's bits, and its consumption stays
// representable and far above any data length a packet can announce.
inline constexpr i64 kPlaneReaderMaxSkipBits = i64(1) << 40;

// A read count cut to 0..max_bits, the most bits a lane of the reader takes
// per read; larger requests occur in damaged input only.
template <class Build>
inline i32 plane_clamp_count_t(i32 n, i32 max_bits) {
  return n < 0 ? 0 : (n > max_bits ? max_bits : n);
}

// The exchange of index bits k and l (k < l) within a 64-bit word: the bits
// at the positions with index bit k set and index bit l clear trade places
// with those `delta` positions above them.
struct plane_index_swap {
  u64 mask;
  int delta;
};

template <class Build>
consteval plane_index_swap plane_index_swap_t(int k, int l) {
  u64 mask = 0;
  for (int p = 0; p < 64; ++p) {
    if (((p >> k) & 1) != 0 && ((p >> l) & 1) == 0) mask |= u64(1) << p;
  }
  return {mask, (1 << l) - (1 << k)};
}

// Data bits consumed since the reader was set on `start`, all four lanes
// together: 4 * (2 * (next - start) - bits), where next is the next unit to
// load and bits the valid bits per lane.
template <class Build>
inline i64 plane_consumed_bits_t(std::uintptr_t next, const u8* start, i32 bits) {
  const i64 bytes = i64(next - reinterpret_cast<std::uintptr_t>(start));
  return 4 * (2 * bytes - bits);
}

// The readable bytes of the last unit (the one holding the data's last byte)
// in `buffer`, zeroed beyond them; reads past the data get this same unit
// again and again.
template <class Build, std::size_t Unit>
inline void plane_last_unit_t(u8 (&buffer)[Unit], std::uintptr_t last_unit, i32 readable_bytes) {
  std::memset(buffer, 0, Unit);
  if (readable_bytes > 0) {
    std::memcpy(buffer, reinterpret_cast<const u8*>(last_unit), std::size_t(readable_bytes));
  }
}

// The deadzone dequantiser on four values: ((v << left) & keep), with the
// midpoint bit set in the lanes whose v is nonzero.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_deadzone_lanes_t(__m128i v, __m128i left, __m128i keep, __m128i midpoint) {
  const __m128i shifted = _mm_and_si128(_mm_sll_epi32(v, left), keep);
  const __m128i nonzero = _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), midpoint);
  return _mm_or_si128(shifted, nonzero);
}

// The uniform dequantiser on four values: (((v * factor) mod 2^32) >> right
// << left) & keep.
template <class Build>
[[gnu::always_inline]] inline __m128i plane_uniform_lanes_t(__m128i v, __m128i factor, __m128i right, __m128i left,
                                                            __m128i keep) {
  const __m128i product = _mm_mullo_epi32(v, factor);
  return _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(product, right), left), keep);
}

// The value negated in the lanes of negative (a zero value stays 0).
template <class Build>
[[gnu::always_inline]] inline __m128i plane_apply_negative_t(__m128i value, __m128i negative) {
  return _mm_sub_epi32(_mm_xor_si128(value, negative), negative);
}

template <class Build>
inline void plane_store_group_t(i32 group[4], __m128i values) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(group), values);
}

}  // namespace zorvik
