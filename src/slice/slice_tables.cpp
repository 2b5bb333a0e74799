// The slice decoders' lookup tables, each computed at compile time from its
// generating rule.
//
// The rules build std::arrays in constant evaluation; the exported C arrays
// are then initialised element by element from them through a small
// repetition macro (an array definition cannot be initialised from another
// array directly).
#include "slice/slice_tables.h"

#include <array>
#include <cstddef>

namespace zorvik {
namespace {

// vertical_prediction_index, usable in constant evaluation.
constexpr u32 vertical_prediction_slot(u32 T, u32 top, u32 u) { return (T * 16 + top) * 32 + u; }

// GCLI under vertical prediction for one (T, top): code 0 gives p = max(top,
// T), then p - 1, p + 1, p - 2, p + 2, ..., leaving out values outside
// T..p + 15 - T; codes past the last admissible value give 255.
constexpr void fill_vertical_prediction_row(std::array<u8, kVerticalPredictionEntries>& table, u32 T, u32 top) {
  const i32 low = i32(T);
  const i32 p = top > T ? i32(top) : i32(T);
  const i32 high = p + 15 - i32(T);
  u32 code = 0;
  auto emit = [&](i32 value) {
    if (value >= low && value <= high && code < 32) table[vertical_prediction_slot(T, top, code++)] = u8(value);
  };
  emit(p);
  for (i32 distance = 1; distance <= 31; ++distance) {
    emit(p - distance);
    emit(p + distance);
  }
  for (; code < 32; ++code) table[vertical_prediction_slot(T, top, code)] = 255;
}

constexpr std::array<u8, kVerticalPredictionEntries> make_vertical_prediction_table() {
  std::array<u8, kVerticalPredictionEntries> table{};
  for (u32 T = 0; T < 16; ++T) {
    for (u32 top = 0; top < 16; ++top) fill_vertical_prediction_row(table, T, top);
  }
  return table;
}

// Signed unary code of a top byte: k leading ones give k, or -k when the bit
// right after the first zero (bit 6 - k) is set, for k = 1..6; 0 ones give 0,
// 0xFE (seven ones) gives 7 and 0xFF gives 0.
constexpr i8 signed_unary_entry(u32 byte) {
  i32 ones = 0;
  while (ones < 8 && ((byte >> (7 - ones)) & 1) != 0) ++ones;
  if (ones == 0 || ones == 8) return 0;
  if (ones == 7) return 7;
  const bool negative = ((byte >> (6 - ones)) & 1) != 0;
  return i8(negative ? -ones : ones);
}

constexpr std::array<i8, 256> make_signed_unary_table() {
  std::array<i8, 256> table{};
  for (u32 b = 0; b < 256; ++b) table[b] = signed_unary_entry(b);
  return table;
}

// Q16 value of 2^(m+1) / (2^(m+1) - 1), rounded down, for m = 1..15; the
// entry of m = 16 is 0.
constexpr std::array<u32, 16> make_uniform_factor_table() {
  std::array<u32, 16> table{};
  for (u32 m = 1; m <= 15; ++m) table[m - 1] = u32((u64(1) << (17 + m)) / ((u64(1) << (m + 1)) - 1));
  table[15] = 0;
  return table;
}

// Lane of a sign-spread entry: 0 outside the mask, else -1 or +1 by the sign
// bit whose number (MSB first) is the count of mask bits below the lane.
constexpr i8 sign_spread_entry(u32 index, u32 lane) {
  const u32 mask = index >> 4;
  const u32 sign_bits = index & 15;
  if (((mask >> lane) & 1) == 0) return 0;
  u32 rank = 0;
  for (u32 below = 0; below < lane; ++below) rank += (mask >> below) & 1;
  return ((sign_bits >> (3 - rank)) & 1) != 0 ? i8(-1) : i8(1);
}

constexpr std::array<std::array<i8, 4>, 256> make_sign_spread_table() {
  std::array<std::array<i8, 4>, 256> table{};
  for (u32 index = 0; index < 256; ++index) {
    for (u32 lane = 0; lane < 4; ++lane) table[index][lane] = sign_spread_entry(index, lane);
  }
  return table;
}

constexpr auto kVerticalPrediction = make_vertical_prediction_table();
constexpr auto kSignedUnary = make_signed_unary_table();
constexpr auto kUniformFactors = make_uniform_factor_table();
constexpr auto kSignSpread = make_sign_spread_table();

static_assert(kUniformFactors[0] == 87381 && kUniformFactors[14] == 65537 && kUniformFactors[15] == 0);

}  // namespace

// ELEMENTS_n(f, i) expands to f(i), f(i + 1), ..., f(i + n - 1), each followed
// by a comma.
#define ZORVIK_ELEMENTS_1(f, i) f(i),
#define ZORVIK_ELEMENTS_2(f, i) ZORVIK_ELEMENTS_1(f, i) ZORVIK_ELEMENTS_1(f, (i) + 1)
#define ZORVIK_ELEMENTS_4(f, i) ZORVIK_ELEMENTS_2(f, i) ZORVIK_ELEMENTS_2(f, (i) + 2)
#define ZORVIK_ELEMENTS_8(f, i) ZORVIK_ELEMENTS_4(f, i) ZORVIK_ELEMENTS_4(f, (i) + 4)
#define ZORVIK_ELEMENTS_16(f, i) ZORVIK_ELEMENTS_8(f, i) ZORVIK_ELEMENTS_8(f, (i) + 8)
#define ZORVIK_ELEMENTS_32(f, i) ZORVIK_ELEMENTS_16(f, i) ZORVIK_ELEMENTS_16(f, (i) + 16)
#define ZORVIK_ELEMENTS_64(f, i) ZORVIK_ELEMENTS_32(f, i) ZORVIK_ELEMENTS_32(f, (i) + 32)
#define ZORVIK_ELEMENTS_128(f, i) ZORVIK_ELEMENTS_64(f, i) ZORVIK_ELEMENTS_64(f, (i) + 64)
#define ZORVIK_ELEMENTS_256(f, i) ZORVIK_ELEMENTS_128(f, i) ZORVIK_ELEMENTS_128(f, (i) + 128)
#define ZORVIK_ELEMENTS_512(f, i) ZORVIK_ELEMENTS_256(f, i) ZORVIK_ELEMENTS_256(f, (i) + 256)
#define ZORVIK_ELEMENTS_1024(f, i) ZORVIK_ELEMENTS_512(f, i) ZORVIK_ELEMENTS_512(f, (i) + 512)
#define ZORVIK_ELEMENTS_2048(f, i) ZORVIK_ELEMENTS_1024(f, i) ZORVIK_ELEMENTS_1024(f, (i) + 1024)
#define ZORVIK_ELEMENTS_4096(f, i) ZORVIK_ELEMENTS_2048(f, i) ZORVIK_ELEMENTS_2048(f, (i) + 2048)
#define ZORVIK_ELEMENTS_8192(f, i) ZORVIK_ELEMENTS_4096(f, i) ZORVIK_ELEMENTS_4096(f, (i) + 4096)

#define ZORVIK_VERTICAL_PREDICTION(i) kVerticalPrediction[i]
#define ZORVIK_SIGNED_UNARY(i) kSignedUnary[i]
#define ZORVIK_UNIFORM_FACTOR(i) kUniformFactors[i]
#define ZORVIK_SIGN_SPREAD(i) \
  { kSignSpread[i][0], kSignSpread[i][1], kSignSpread[i][2], kSignSpread[i][3] }

static_assert(kVerticalPredictionEntries == 8192);

const u8 vertical_prediction_table[kVerticalPredictionEntries] = {ZORVIK_ELEMENTS_8192(ZORVIK_VERTICAL_PREDICTION, 0)};

const i8 signed_unary_table[256] = {ZORVIK_ELEMENTS_256(ZORVIK_SIGNED_UNARY, 0)};

const u32 uniform_factor_table[16] = {ZORVIK_ELEMENTS_16(ZORVIK_UNIFORM_FACTOR, 0)};

const i8 sign_spread_table[256][4] = {ZORVIK_ELEMENTS_256(ZORVIK_SIGN_SPREAD, 0)};

#undef ZORVIK_VERTICAL_PREDICTION
#undef ZORVIK_SIGNED_UNARY
#undef ZORVIK_UNIFORM_FACTOR
#undef ZORVIK_SIGN_SPREAD
#undef ZORVIK_ELEMENTS_1
#undef ZORVIK_ELEMENTS_2
#undef ZORVIK_ELEMENTS_4
#undef ZORVIK_ELEMENTS_8
#undef ZORVIK_ELEMENTS_16
#undef ZORVIK_ELEMENTS_32
#undef ZORVIK_ELEMENTS_64
#undef ZORVIK_ELEMENTS_128
#undef ZORVIK_ELEMENTS_256
#undef ZORVIK_ELEMENTS_512
#undef ZORVIK_ELEMENTS_1024
#undef ZORVIK_ELEMENTS_2048
#undef ZORVIK_ELEMENTS_4096
#undef ZORVIK_ELEMENTS_8192

}  // namespace zorvik
