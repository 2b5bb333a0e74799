// The RDD35 units' own read routines and the tables behind them: the signed
// unary code of GCLI residuals and the uniform dequantiser of one code group.
// Each unit (reduced-resolution and full-resolution decoder) and each build
// keeps its own copies: the tables are built by their rules in a template
// over the build and the unit, inside an unnamed namespace, so every source
// file that instantiates them holds private copies that are equal by
// construction.
#pragma once
#include <smmintrin.h>

#include <array>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"

namespace zorvik {

// The two RDD35 decoder units.
enum class rdd35_unit { proxy, full };

namespace {
namespace rdd35_detail {

// Signed unary codes whose value lies in the top byte of the reader: k
// leading ones (2 to 6), a zero and a sign bit give +k or -k (sign 1
// negative); the shorter codes follow the same rule (0 for a leading zero,
// +-1 for 1 0 s), 0xFE gives 7 and 0xFF gives 0.
constexpr std::array<i8, 256> make_signed_unary_table() {
  std::array<i8, 256> t{};
  for (u32 b = 0; b < 256; ++b) {
    u32 ones = 0;
    while (ones < 8 && ((b << ones) & 0x80u) != 0) ++ones;
    if (ones == 0 || ones == 8) {
      t[b] = 0;
    } else if (ones == 7) {
      t[b] = 7;
    } else {
      const bool negative = ((b << (ones + 1)) & 0x80u) != 0;
      t[b] = static_cast<i8>(negative ? -static_cast<i32>(ones) : static_cast<i32>(ones));
    }
  }
  return t;
}

// Q16 factors of the uniform dequantiser: entry m - 1 holds
// floor(2^16 * 2^(m+1) / (2^(m+1) - 1)) for m = 1 to 15, entry 15 is 0.
constexpr std::array<u32, 16> make_uniform_factor_table() {
  std::array<u32, 16> t{};
  for (u32 m = 1; m <= 15; ++m) t[m - 1] = static_cast<u32>((u64{1} << (16 + m + 1)) / ((u64{1} << (m + 1)) - 1));
  t[15] = 0;
  return t;
}

template <class Build, rdd35_unit Unit>
struct rdd35_tables {
  static constexpr std::array<i8, 256> signed_unary = make_signed_unary_table();
  static constexpr std::array<u32, 16> uniform_factor = make_uniform_factor_table();
};

// Longest run of ones of a code: fifteen ones are followed by the sign alone.
constexpr i32 kMaxResidual = 15;

// One signed unary code (-15 to 15) from r; past the reader's end it reads
// zero bits, as every read does.
template <class Build, rdd35_unit Unit>
inline i32 read_signed_unary(bitreader* r) {
  const u64 cache = r->cache;
  if ((cache >> 63) == 0) {
    bitreader_drop_t<Build>(r, 1);
    return 0;
  }
  if ((cache >> 62) == 2) {
    const bool negative = ((cache >> 61) & 1) != 0;
    bitreader_drop_t<Build>(r, 3);
    return negative ? -1 : 1;
  }
  const u32 top = static_cast<u32>(cache >> 56);
  if ((top & 0xFEu) < 0xFEu) {
    const i32 value = rdd35_tables<Build, Unit>::signed_unary[top];
    bitreader_drop_t<Build>(r, static_cast<u32>(value < 0 ? -value : value) + 2);
    return value;
  }
  bitreader_drop_t<Build>(r, 7);
  i32 count = 7;
  while (count < kMaxResidual) {
    if (bitreader_read_t<Build>(r, 1) == 0) break;
    ++count;
  }
  return bitreader_read_t<Build>(r, 1) != 0 ? -count : count;
}

// The uniform dequantiser of four magnitudes of m bit-planes (1 to 15):
// ((v * F(m)) mod 2^32) >> (16 - T), then << shift (32 or more gives 0).
template <class Build, rdd35_unit Unit>
[[gnu::always_inline]] inline __m128i uniform_values(__m128i v, i32 m, i32 T, i32 shift) {
  const u32 factor = rdd35_tables<Build, Unit>::uniform_factor[static_cast<u32>(m - 1) & 15];
  const __m128i scaled = _mm_mullo_epi32(v, _mm_set1_epi32(static_cast<i32>(factor)));
  const i32 right = 16 - T;
  const __m128i kept = right < 0 ? _mm_setzero_si128() : _mm_srl_epi32(scaled, _mm_cvtsi32_si128(right));
  return _mm_sll_epi32(kept, _mm_cvtsi32_si128(shift));
}

}  // namespace rdd35_detail
}  // namespace

}  // namespace zorvik
