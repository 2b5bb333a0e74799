// What every output writer shares: the component lines it reads and the
// conversion of a sample to an output value.
//
// A picture line reaches the writers as one line per component of signed
// 32-bit samples at the codestream's internal precision Bw, centred on zero.
// Writers that take several components get `component_lines`: four line
// pointers, lines[0] = component 0 (Y), lines[1] = Cb, lines[2] = Cr,
// lines[3] = the fourth component (alpha). Chroma lines of a 4:2:2 picture
// carry one sample per pixel pair. Writers only read the lines, never keep a
// pointer to them and never write to them.
//
// Everything here is a template over the build tag (dispatch/builds.h), so
// each build's source file instantiates its own copy with its own
// instruction set.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "base/base.h"
#include "dispatch/builds.h"

namespace zorvik {

// The four component line pointers of one picture line. The same type as the
// `const i32* const*` parameter of the writers' dispatch entries.
using component_line = const i32*;
using component_lines = const component_line*;

// Mid-levels and ranges of the output depths.
inline constexpr i32 mid_level_8bit = 128;
inline constexpr i32 max_value_8bit = 255;
inline constexpr i32 mid_level_10bit = 512;
inline constexpr i32 max_value_10bit = 1023;
inline constexpr i32 v210_clipped_lo = 4;
inline constexpr i32 v210_clipped_hi = 1019;

// One 16-bit sample into the caller's line, at any address: the destinations
// the stripe callbacks hand out (and planes cut from one buffer) need not be
// 2-byte aligned.
template <class Build>
inline void store_u16(u16* at, u16 value) {
  std::memcpy(at, &value, sizeof value);
}

// The rounding constant of shift s: 2^(s-1) for s >= 1, else 0.
template <class Build>
constexpr i32 rounding_of(u32 s) {
  return s >= 1 ? static_cast<i32>(u32{1} << (s - 1)) : 0;
}

// (x + r) >> s with the 32-bit addition wrapping and the shift arithmetic
// (rounding toward minus infinity). s is 0 to 31.
template <class Build>
constexpr i32 round_shift(i32 x, i32 r, u32 s) {
  const i32 sum = static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(r));
  return sum >> s;
}

// The common conversion of one sample: round, shift, add the mid-level and
// clamp to [lo, hi].
//
// The value is clamped around zero first and the mid-level added after, so
// that a shifted value near the ends of the i32 range cannot wrap when the
// mid-level is added: clamp(v + mid, lo, hi) == clamp(v, lo - mid, hi - mid) + mid.
template <class Build>
constexpr i32 round_shift_clamp(i32 x, i32 r, u32 s, i32 mid, i32 lo, i32 hi) {
  const i32 v = round_shift<Build>(x, r, s);
  const i32 low = lo - mid;
  const i32 high = hi - mid;
  return (v < low ? low : (v > high ? high : v)) + mid;
}

// The conversion of one call, its constants computed once: the shift (0 to
// 31), the rounding constant, the format's mid-level and its range.
template <class Build>
struct sample_conversion {
  u32 shift;
  i32 round;
  i32 mid;
  i32 lo;
  i32 hi;

  constexpr sample_conversion(u32 s, i32 mid_level, i32 low, i32 high)
      : shift(s), round(rounding_of<Build>(s)), mid(mid_level), lo(low), hi(high) {}

  constexpr i32 operator()(i32 x) const { return round_shift_clamp<Build>(x, round, shift, mid, lo, hi); }
};

// The conversions of the fixed-depth formats.
template <class Build>
constexpr sample_conversion<Build> conversion_8bit(u32 s) {
  return sample_conversion<Build>(s, mid_level_8bit, 0, max_value_8bit);
}
template <class Build>
constexpr sample_conversion<Build> conversion_10bit(u32 s) {
  return sample_conversion<Build>(s, mid_level_10bit, 0, max_value_10bit);
}

// The SSE form of the same conversion (every build has SSE4.1; the AVX2
// and AVX-512 forms are in output_common_avx2.h and output_common_avx512.h,
// which only those builds include). It takes the call's scalar conversion
// and applies it to every 32-bit lane: wrapping add of the rounding
// constant, arithmetic shift, clamp around zero, add the mid-level.
#if defined(__SSE4_1__)
template <class Build>
struct sample_conversion_128 {
  __m128i round, count, low, high, mid;

  explicit sample_conversion_128(const sample_conversion<Build>& c)
      : round(_mm_set1_epi32(c.round)),
        count(_mm_cvtsi32_si128(static_cast<int>(c.shift))),
        low(_mm_set1_epi32(c.lo - c.mid)),
        high(_mm_set1_epi32(c.hi - c.mid)),
        mid(_mm_set1_epi32(c.mid)) {}

  __m128i operator()(__m128i x) const {
    const __m128i v = _mm_sra_epi32(_mm_add_epi32(x, round), count);
    return _mm_add_epi32(_mm_min_epi32(_mm_max_epi32(v, low), high), mid);
  }
  __m128i load(const i32* p) const { return (*this)(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
};

// 16 bytes stored with two non-temporal 8-byte stores, so the destination
// needs no alignment. The caller fences once after its last streamed store.
template <class Build>
inline void stream_128(void* dst, __m128i v) {
  long long* p = static_cast<long long*>(dst);
  _mm_stream_si64(p, _mm_cvtsi128_si64(v));
  _mm_stream_si64(p + 1, _mm_extract_epi64(v, 1));
}
#endif

}  // namespace zorvik
