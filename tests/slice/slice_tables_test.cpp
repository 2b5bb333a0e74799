// The slice decoders' lookup tables: every entry against its rule, written
// here independently of the generators, and the worked examples.
#include "slice/slice_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zorvik {
namespace {

// Admissible values T..p + 15 - T ordered by distance from p, the lower one
// first at equal distance.
std::vector<u32> vertical_prediction_order(u32 T, u32 top) {
  // Clamping the prediction to T means a smaller top has no effect: with T 3 and top 0, p is 3,
  // the range is 3..15, and the order simply runs upward from 3.
  const i32 p = i32(std::max(top, T));
  std::vector<u32> values;
  for (i32 v = i32(T); v <= p + 15 - i32(T); ++v) values.push_back(u32(v));
  std::stable_sort(values.begin(), values.end(), [p](u32 a, u32 b) {
    const i32 da = std::abs(i32(a) - p);
    const i32 db = std::abs(i32(b) - p);
    return da != db ? da < db : a < b;
  });
  return values;
}

TEST(SliceTables, VerticalPredictionFollowsItsRule) {
  EXPECT_EQ(vertical_prediction_index(0, 0, 0), 0u);
  // The index is (T * 16 + top) * 32 + code, so T 1, top 2, code 3 gives 18 * 32 + 3 = 579. The
  // next check puts the largest arguments on the last entry, which leaves no spare room at the end
  // of the table.
  EXPECT_EQ(vertical_prediction_index(1, 2, 3), (16u + 2u) * 32u + 3u);
  EXPECT_EQ(vertical_prediction_index(15, 15, 31), kVerticalPredictionEntries - 1);
  for (u32 T = 0; T < 16; ++T) {
    for (u32 top = 0; top < 16; ++top) {
      const std::vector<u32> order = vertical_prediction_order(T, top);
      for (u32 u = 0; u < 32; ++u) {
        // The list is longest at T 0, top 15, where 0..30 gives 31 values, so code 31 expects 255
        // for every pair. At T 15 just code 0 has a value.
        const u32 expected = u < order.size() ? order[u] : 255;
        ASSERT_EQ(vertical_prediction_table[vertical_prediction_index(T, top, u)], expected)
            << "T " << T << " top " << top << " code " << u;
      }
    }
  }
}

TEST(SliceTables, VerticalPredictionExamples) {
  struct example {
    u32 T;
    u32 top;
    std::vector<u32> codes;  // codes 0, 1, ...; then 255
  };
  // For T 3, top 5 the range is 3..17. The order alternates around 5 until 3 uses up the lower
  // side, then climbs 7, 8, ... 17; those 15 values take codes 0 to 14, and the rest must read
  // 255.
  const example examples[] = {
      {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {0, 2, {2, 1, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {3, 5, {5, 4, 6, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {15, 15, {15}},
      {0, 15, {15, 14, 16, 13, 17, 12, 18, 11, 19, 10, 20, 9, 21, 8, 22, 7,
               23, 6,  24, 5,  25, 4,  26, 3,  27, 2,  28, 1, 29, 0, 30}},
  };
  for (const example& e : examples) {
    for (u32 u = 0; u < 32; ++u) {
      const u32 expected = u < e.codes.size() ? e.codes[u] : 255;
      EXPECT_EQ(vertical_prediction_table[vertical_prediction_index(e.T, e.top, u)], expected)
          << "T " << e.T << " top " << e.top << " code " << u;
    }
  }
}

// The rows of the signed unary table as ranges of top bytes.
TEST(SliceTables, SignedUnaryRows) {
  struct row {
    u32 first;
    u32 last;
    i32 value;
  };
  // The count of leading ones is the magnitude, and the bit after the closing zero is the sign:
  // 0xA0 is 101..., hence -1. In 0xFE the seven ones and the zero fill the byte, so no sign bit
  // fits and the entry is plain 7; 0xFF has no closing zero and reads 0.
  const row rows[] = {
      {0x00, 0x7F, 0},  {0x80, 0x9F, 1},  {0xA0, 0xBF, -1}, {0xC0, 0xCF, 2},  {0xD0, 0xDF, -2},
      {0xE0, 0xE7, 3},  {0xE8, 0xEF, -3}, {0xF0, 0xF3, 4},  {0xF4, 0xF7, -4}, {0xF8, 0xF9, 5},
      {0xFA, 0xFB, -5}, {0xFC, 0xFC, 6},  {0xFD, 0xFD, -6}, {0xFE, 0xFE, 7},  {0xFF, 0xFF, 0},
  };
  u32 covered = 0;
  for (const row& r : rows) {
    for (u32 b = r.first; b <= r.last; ++b, ++covered) {
      EXPECT_EQ(signed_unary_table[b], r.value) << "byte " << b;
    }
  }
  EXPECT_EQ(covered, 256u);
}

TEST(SliceTables, UniformFactors) {
  const u32 expected[16] = {87381, 74898, 69905, 67650, 66576, 66052, 65793, 65664,
                            65600, 65568, 65552, 65544, 65540, 65538, 65537, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uniform_factor_table[i], expected[i]) << "m " << i + 1;
  // Each factor is the Q16 value of 2^(m+1) / (2^(m+1) - 1), rounded down.
  for (u64 m = 1; m <= 15; ++m) {
    // Two products pin the rounding without dividing: for m 1, 87381 * 3 = 262143 is within 2^18 =
    // 262144, while 87382 * 3 = 262146 is past it. At m 15 the bound is 2^32, which needs the
    // 64-bit type.
    const u64 f = uniform_factor_table[m - 1];
    const u64 denominator = (u64(1) << (m + 1)) - 1;
    EXPECT_LE(f * denominator, u64(1) << (17 + m)) << "m " << m;
    EXPECT_GT((f + 1) * denominator, u64(1) << (17 + m)) << "m " << m;
  }
}

// Each nonzero lane takes the next sign bit in lane order.
TEST(SliceTables, SignSpreadFollowsItsRule) {
  for (u32 index = 0; index < 256; ++index) {
    const u32 mask = index >> 4;
    u32 next_sign = 0;  // sign bits taken so far, MSB first
    for (u32 lane = 0; lane < 4; ++lane) {
      i32 expected = 0;
      if (mask & (1u << lane)) {
        // The sign bit moves on only for lanes in the mask. Index 0x5A has mask 0101 and signs
        // 1010: lane 0 takes the 1 and becomes -1, lane 2 takes the following 0 and becomes 1.
        expected = (index & (8u >> next_sign)) ? -1 : 1;
        ++next_sign;
      }
      ASSERT_EQ(sign_spread_table[index][lane], expected) << "index " << index << " lane " << lane;
    }
  }
}

TEST(SliceTables, SignSpreadExamples) {
  struct example {
    u32 index;
    i32 lanes[4];
  };
  const example examples[] = {
      {0x18, {-1, 0, 0, 0}}, {0x38, {-1, 1, 0, 0}}, {0x5A, {-1, 0, 1, 0}}, {0xFF, {-1, -1, -1, -1}},
      {0xF0, {1, 1, 1, 1}},  {0x0F, {0, 0, 0, 0}},  {0xD5, {1, 0, -1, 1}}, {0xA8, {0, -1, 0, 1}},
  };
  for (const example& e : examples) {
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(sign_spread_table[e.index][lane], e.lanes[lane]) << "index " << e.index << " lane " << lane;
    }
  }
}

}  // namespace
}  // namespace zorvik
