// The non-linear-transform table: its builds against a reference written here
// from the transform formulas, its refusals and its memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/alloc_failure_hook.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "decoder/nlt_table.h"

namespace zorvik {
namespace {

// ---------------------------------------------------------------------------
// Reference model: the formulas with wide integers and plain division, the
// values of the parameters given by name.

using wide = std::int64_t;

// Rounds towards minus infinity for a positive b, where plain C++ division would round towards
// zero. For example, floor_div(-1, 65536) is -((1 + 65535) / 65536) = -1, as an arithmetic right
// shift by 16 would give.
wide floor_div(wide a, wide b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Parameters are stored unsigned but read as signed 32-bit values, so 0xFFFFFFFF means -1 here.
wide p_of(const nlt_param_block& b, int i) { return static_cast<std::int32_t>(b.param[i]); }

// Negative results are kept modulo 2^32 instead of being clamped, so -1 becomes 0xFFFFFFFF. The
// lower branches of the transforms depend on this.
std::uint32_t wrap32(wide v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// sqrt(x / 65536) x 65536 by the 192-step interpolation, for 0 <= x <= 65536.
wide ref_isqrt(wide x) {
  // Zero has no set bit, so the search for the highest one below would run past bit 0.
  if (x == 0) return 0;
  if (x == 65536) return 65536;  // sqrt(1), the one argument past 65535 the tables need
  // Becomes the position of the highest set bit. Starting at 15 is enough because x is below 65536
  // here.
  int k = 15;
  while (((x >> k) & 1) == 0) --k;
  // Rounding the bit position down to an even number keeps e even, so the square root of 2^e is a
  // whole power of two that can be divided out at the end.
  const int m = k - k % 2;
  const int e = 14 - m;
  // Brings x into 16384..65535, that is 0.25 up to just below 1. For x = 1: m = 0, e = 14 and
  // scaled = 16384.
  const wide scaled = x * (wide{1} << e);
  // Index of the interpolation step, each 256 wide, counted from 0.25. The largest scaled value,
  // 65535, gives 49151 / 256 = 191, so point(i + 1) reaches at most point(192), which is the root
  // of 1.
  const wide i = (scaled - 16384) / 256;
  const auto point = [](wide j) { return static_cast<wide>(std::trunc(std::sqrt(0.25 + j / 256.0) * 65536 + 0.5)); };
  const wide s0 = point(i), s1 = point(i + 1);
  // The remainder modulo 256 is the position within the step, because the starting value 16384 is
  // itself a multiple of 256.
  const wide r = s0 + floor_div((s1 - s0) * (scaled % 256), 256);
  // Undoes the scaling by 2^e, which the root turned into 2^(e/2). For x = 1, r is 32768 and 32768
  // / 2^7 = 256.
  return floor_div(r, wide{1} << (e / 2));
}

// Two parabola halves meet at the threshold t with value p0. Up to t the entry is p0 minus the
// rounded square of the distance, which can go below zero and then wraps. Past t the distance is
// first multiplied by the gain p5, where 65536 means 1, and the square is added to p0.
std::uint32_t ref_quadratic_inverse(const nlt_param_block& b, wide x) {
  const wide t = p_of(b, 1), p0 = p_of(b, 0), p5 = p_of(b, 5);
  if (x <= t) return wrap32(p0 - floor_div((t - x) * (t - x) + 32768, 65536));
  // The table runs on past index 65535, and those extra entries repeat the value of the last
  // 16-bit sample.
  const wide xc = std::min<wide>(x, 65535);
  const wide a = floor_div((xc - t) * p5 + 32768, 65536);
  // The cap covers the sum including p0, so this branch never exceeds 65535. With a gain of
  // 262143, a is close to 2^18 and its square no longer fits 32 bits, hence the wide arithmetic.
  return wrap32(std::min<wide>(floor_div(a * a + 32768, 65536) + p0, 65535));
}

// A straight line of slope 1/4 up to the knee at 4 x p0, then a parabola starting from height p0.
// Both pieces are shifted by p6.
std::uint32_t ref_extended_inverse(const nlt_param_block& b, wide x) {
  const wide e = p_of(b, 0), p3 = p_of(b, 3), p6 = p_of(b, 6);
  if (x <= 4 * e) return wrap32(p6 + floor_div(x, 4));
  const wide xc = std::min<wide>(x, 65535);
  const wide a = floor_div((xc - 4 * e) * p3 + 32768, 65536);
  // Unlike the quadratic form, the square is truncated without the 32768 rounding term, and the
  // cap applies before p6 is added. An entry can therefore reach 65535 + p6.
  return wrap32(p6 + std::min<wide>(floor_div(a * a, 65536) + e, 65535));
}

// Counterpart of the quadratic inverse, with a root on each side of the knee p0. The lower side
// has no gain and can go negative: with p0 = 8191 and p1 = 0, entry 0 is minus the root of 8191,
// stored wrapped.
std::uint32_t ref_quadratic_forward(const nlt_param_block& b, wide x) {
  const wide p0 = p_of(b, 0), p1 = p_of(b, 1), p4 = p_of(b, 4);
  if (x <= p0) return wrap32(p1 - ref_isqrt(p0 - x));
  // The last table index is p0 + 65536, so the root's argument reaches exactly 65536, the upper
  // end of what ref_isqrt accepts.
  const wide v = floor_div(ref_isqrt(x - p0) * p4 + 32768, 65536) + p1;
  // A value outside 16 bits on either side becomes 65535; a negative one is not raised to 0.
  return (v >= 0 && v < 65536) ? static_cast<std::uint32_t>(v) : 65535u;
}

// Removes the offset p6 first, then multiplies by 4 up to the knee and follows a scaled root
// beyond it. Indices below p6 give negative values that wrap: with p6 = 700, entry 0 is -2800
// modulo 2^32.
std::uint32_t ref_extended_forward(const nlt_param_block& b, wide x) {
  const wide p0 = p_of(b, 0), p2 = p_of(b, 2), p6 = p_of(b, 6);
  const wide d = x - p6;
  if (d <= p0) return wrap32(4 * d);
  const wide v = 4 * p0 + floor_div(ref_isqrt(d - p0) * p2 + 32768, 65536);
  return v < 65536 ? static_cast<std::uint32_t>(v) : 65535u;
}

// The reference table: n values before the clamp, then 65537 more.
std::vector<std::uint32_t> ref_table(const nlt_param_block& b, bool inverse) {
  // The index where the first branch ends, which depends on direction: the extended inverse has
  // its knee at 4 x p0, the forward one at p0. With p0 = 1024 the inverse table has 4096 + 65537 =
  // 69633 entries.
  wide n = 0;
  if (b.type == 1) n = inverse ? p_of(b, 1) : p_of(b, 0);
  if (b.type == 2) n = inverse ? 4 * p_of(b, 0) : p_of(b, 0);
  std::vector<std::uint32_t> table(static_cast<size_t>(n + 65537));
  // The index is the transform's argument itself and runs up to n + 65536, beyond the 16-bit
  // sample range.
  for (wide i = 0; i < static_cast<wide>(table.size()); ++i) {
    if (b.type == 1) table[i] = inverse ? ref_quadratic_inverse(b, i) : ref_quadratic_forward(b, i);
    if (b.type == 2) table[i] = inverse ? ref_extended_inverse(b, i) : ref_extended_forward(b, i);
  }
  return table;
}

// ---------------------------------------------------------------------------
// Parameter blocks.

nlt_param_block block_of(std::int32_t type, std::array<std::uint32_t, 7> params) {
  // Builds a block from the seven raw parameters in index order. Clearing the whole struct first
  // leaves the fields not set here, the reserved ones included, at zero.
  nlt_param_block b;
  std::memset(&b, 0, sizeof(b));
  b.present = 1;
  b.type = type;
  b.gamma = 2.0;
  for (int i = 0; i < 7; ++i) b.param[i] = params[i];
  return b;
}

// The block that the transform group of a header gives for the parameter
// form: threshold x (13 bits), form m, fields f1, f2 (18 bits), f3 (16 bits),
// with the low d bits of x cleared.
nlt_param_block block_of_group(std::uint32_t m, std::uint32_t x, std::uint32_t f1, std::uint32_t f2, std::uint32_t f3,
                               std::uint32_t d) {
  // Clears the low d bits: x = 4095 with d = 2 gives 4092, and x = 8191 with d = 13 gives 0. The d
  // % 32 keeps the shift count within what a 32-bit type allows.
  const std::uint32_t xc = x & ~((std::uint32_t{1} << (d % 32)) - 1);
  switch (m) {
    case 0: return block_of(2, {0, f3, 0, f1, 0, f2, 0});
    // Forms 1 and 2 place the fields identically and differ only in the transform type. Form 0 is
    // form 2 with the threshold left at zero.
    case 1: return block_of(1, {xc, f3, 0, f1, 0, f2, 0});
    case 2: return block_of(2, {xc, f3, 0, f1, 0, f2, 0});
    // Uses no field but the threshold, which becomes the offset p6. The knee is zero and the gain
    // is 65536, meaning 1.
    default: return block_of(2, {0, 0, 0, 65536, 0, 65536, xc});
  }
}

// Ties the table's memory to a scope, so a test that returns early from a failed ASSERT still
// frees it. Copying is deleted because two owners would free the same entries.
struct owned_table {
  nlt_table table{};
  // EXPECT is used because googletest's ASSERT macros return from the function, which a
  // constructor does not allow.
  owned_table() { EXPECT_EQ(nlt_table_alloc(&table), 0); }
  ~owned_table() { nlt_table_free(&table); }
  owned_table(const owned_table&) = delete;
  owned_table& operator=(const owned_table&) = delete;
  std::vector<std::uint32_t> contents() const {
    return std::vector<std::uint32_t>(table.entries, table.entries + table.count);
  }
};

// Index of the first entry where two tables differ, or -1; sizes first.
std::string first_difference(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want) {
  // A size mismatch ends the comparison here, which keeps the loop below within the bounds of both
  // tables.
  if (got.size() != want.size())
    return "count " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  // Reports only the first mismatch, since a wrong build could differ in tens of thousands of
  // entries.
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "entry " + std::to_string(i) + " is " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return "";
}

// ---------------------------------------------------------------------------
// Builds against the reference.

struct build_case {
  const char* name;
  nlt_param_block params;
  // True builds the inverse table, false the forward one; the same parameter index can play a
  // different role in each.
  bool inverse;
};

// Googletest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const build_case& c, std::ostream* os) { *os << c.name; }

class NltTableBuild : public testing::TestWithParam<build_case> {};

// Builds the table with the code under test and with the reference model, then compares size and
// every entry. The wrapped negative entries are compared as stored.
TEST_P(NltTableBuild, MatchesReferenceEntryForEntry) {
  const build_case& c = GetParam();
  owned_table t;
  ASSERT_EQ(nlt_table_build(&t.table, c.params, c.inverse), 0);
  EXPECT_EQ(first_difference(t.contents(), ref_table(c.params, c.inverse)), "");
}

// Each parameter set aims at one regime of the curves. The gain 262143 is the largest 18-bit
// value, just under 4, and drives the upper branch into its cap. In ExtendedSaturatesPlusOffset
// the capped entries become 65535 + 5000 = 70535.
const build_case kBuildCases[] = {
    // Quadratic inverse: threshold T = p1, gain p5, floor p0.
    {"QuadraticT0", block_of(1, {1000, 0, 0, 0, 0, 70000, 0}), true},
    {"QuadraticTypical", block_of(1, {512, 20000, 0, 0, 0, 90000, 0}), true},
    {"QuadraticLargestThreshold", block_of(1, {8191, 65535, 0, 0, 0, 262143, 0}), true},
    {"QuadraticSaturates", block_of(1, {4000, 100, 0, 0, 0, 262143, 0}), true},
    {"QuadraticFloorBelowCurve", block_of(1, {0, 30000, 0, 0, 0, 65536, 0}), true},
    {"QuadraticZeroGain", block_of(1, {77, 5000, 0, 0, 0, 0, 0}), true},
    // Extended inverse: knee 4 x p0, gain p3, offset p6.
    {"ExtendedE0", block_of(2, {0, 0, 0, 100000, 0, 0, 0}), true},
    {"ExtendedTypical", block_of(2, {1024, 0, 0, 120000, 0, 0, 300}), true},
    {"ExtendedLargestKnee", block_of(2, {8191, 0, 0, 262143, 0, 0, 8191}), true},
    {"ExtendedSaturatesPlusOffset", block_of(2, {10, 0, 0, 262143, 0, 0, 5000}), true},
    // The four forms of the header's parameter group.
    {"GroupForm0", block_of_group(0, 4095, 150000, 80000, 40000, 2), true},
    {"GroupForm1", block_of_group(1, 4095, 150000, 80000, 40000, 2), true},
    {"GroupForm2", block_of_group(2, 4095, 150000, 80000, 40000, 2), true},
    {"GroupForm3", block_of_group(3, 4095, 150000, 80000, 40000, 2), true},
    {"GroupForm1ShiftClearsAll", block_of_group(1, 8191, 262143, 262143, 65535, 13), true},
    // Forward transforms (encoder side).
    {"QuadraticForward", block_of(1, {3000, 20000, 0, 0, 70000, 0, 0}), false},
    {"QuadraticForwardOffsetSaturates", block_of(1, {0, 60000, 0, 0, 262143, 0, 0}), false},
    {"QuadraticForwardNegativeBelowKnee", block_of(1, {8191, 0, 0, 0, 65536, 0, 0}), false},
    {"ExtendedForward", block_of(2, {2000, 0, 90000, 0, 0, 0, 700}), false},
    {"ExtendedForwardSaturates", block_of(2, {8191, 0, 262143, 0, 0, 0, 0}), false},
};

// The last argument turns the case name into part of the test name, so names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(NltTable, NltTableBuild, testing::ValuesIn(kBuildCases),
                         [](const testing::TestParamInfo<build_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Branch edges, checked by hand rather than against the reference.

TEST(NltTableEdges, QuadraticThresholdZeroClampsPastLastSample) {
  owned_table t;
  // With the threshold at zero only index 0 takes the first branch, and the count is 0 + 65537.
  const nlt_param_block b = block_of(1, {1234, 0, 0, 0, 0, 65536, 0});
  ASSERT_EQ(nlt_table_build(&t.table, b, true), 0);
  ASSERT_EQ(t.table.count, 65537);
  EXPECT_EQ(t.table.entries[0], 1234u);  // p0 - ((0 + 32768) >> 16)
  EXPECT_EQ(t.table.entries[65535], t.table.entries[65536]);
}

TEST(NltTableEdges, QuadraticAroundThreshold) {
  owned_table t;
  // Unit gain: a = x - T past the threshold.
  const nlt_param_block b = block_of(1, {100, 1000, 0, 0, 0, 65536, 0});
  ASSERT_EQ(nlt_table_build(&t.table, b, true), 0);
  EXPECT_EQ(t.table.count, 1000 + 65537);
  EXPECT_EQ(t.table.entries[0], 85u);     // 100 - ((1000^2 + 32768) >> 16) = 100 - 15
  EXPECT_EQ(t.table.entries[999], 100u);  // 100 - ((1 + 32768) >> 16)
  // The threshold itself still belongs to the first branch; its distance is zero, so the entry is
  // exactly p0.
  EXPECT_EQ(t.table.entries[1000], 100u);
  EXPECT_EQ(t.table.entries[1001], 100u);         // a = 1, (1 + 32768) >> 16 = 0
  EXPECT_EQ(t.table.entries[1000 + 256], 101u);   // a = 256, a^2 >> 16 = 1
  EXPECT_EQ(t.table.entries[1000 + 1024], 116u);  // a = 1024: 16
}

TEST(NltTableEdges, ExtendedAroundKnee) {
  owned_table t;
  // p0 = 50 puts the knee at index 200, and the offset 7 is part of every entry.
  const nlt_param_block b = block_of(2, {50, 0, 0, 65536, 0, 0, 7});
  ASSERT_EQ(nlt_table_build(&t.table, b, true), 0);
  EXPECT_EQ(t.table.count, 200 + 65537);
  EXPECT_EQ(t.table.entries[0], 7u);
  // The quarter slope truncates: 3 / 4 is 0, so the first step up comes at index 4.
  EXPECT_EQ(t.table.entries[3], 7u);
  EXPECT_EQ(t.table.entries[4], 8u);
  EXPECT_EQ(t.table.entries[200], 7u + 50u);             // the knee: p6 + 200 / 4
  EXPECT_EQ(t.table.entries[201], 7u + 50u);             // a = 1, b = 0, + E
  EXPECT_EQ(t.table.entries[200 + 256], 7u + 50u + 1u);  // a = 256, b = 1
}

TEST(NltTableEdges, ExtendedKneeZeroStartsSecondBranchAtOne) {
  owned_table t;
  const nlt_param_block b = block_of(2, {0, 0, 0, 65536, 0, 0, 321});
  ASSERT_EQ(nlt_table_build(&t.table, b, true), 0);
  EXPECT_EQ(t.table.entries[0], 321u);
  EXPECT_EQ(t.table.entries[1], 321u);               // (1 * 1) >> 16 = 0
  EXPECT_EQ(t.table.entries[256], 322u);             // 256^2 >> 16 = 1
  // Exceeds 65535 on purpose: the square part, 65534, is below the cap, and the offset is added
  // after capping.
  EXPECT_EQ(t.table.entries[65535], 321u + 65534u);  // 65535^2 >> 16
}

TEST(NltTableEdges, SaturationOfSecondBranch) {
  owned_table quadratic, extended;
  ASSERT_EQ(nlt_table_build(&quadratic.table, block_of(1, {10, 0, 0, 0, 0, 262143, 0}), true), 0);
  // Here the cap includes p0 = 10, so the entry stops at 65535 rather than 65545.
  EXPECT_EQ(quadratic.table.entries[quadratic.table.count - 1], 65535u);
  ASSERT_EQ(nlt_table_build(&extended.table, block_of(2, {0, 0, 0, 262143, 0, 0, 900}), true), 0);
  // At x = 65535, a is 262139 and its square over 65536 is 1048536, far above the cap. The offset
  // of 900 still comes on top.
  EXPECT_EQ(extended.table.entries[extended.table.count - 1], 900u + 65535u);
}

// ---------------------------------------------------------------------------
// Sizes at the edge of the allocation, and refusals.

TEST(NltTableLimits, LargestTablesFillTheAllocationExactly) {
  owned_table t;
  // A threshold of 65536 gives 65536 + 65537 = 131073 entries, the largest count a build accepts.
  ASSERT_EQ(nlt_table_build(&t.table, block_of(1, {0, 65536, 0, 0, 0, 65536, 0}), true), 0);
  EXPECT_EQ(t.table.count, kNltTableCapacity);
  // The extended inverse reaches the same count through its knee: 4 x 16384 = 65536.
  ASSERT_EQ(nlt_table_build(&t.table, block_of(2, {16384, 0, 0, 65536, 0, 0, 0}), true), 0);
  EXPECT_EQ(t.table.count, kNltTableCapacity);
  // 131073 entries of 4 bytes each.
  EXPECT_EQ(kNltTableBytes, 524292u);
}

struct refusal_case {
  const char* name;
  nlt_param_block params;
  bool inverse;
  ret_code expected;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class NltTableRefusal : public testing::TestWithParam<refusal_case> {};

// A refusal must empty the table through its count while keeping the allocation, so stale entries
// cannot be taken for the new plan's.
TEST_P(NltTableRefusal, ReturnsCodeAndLeavesTableEmpty) {
  const refusal_case& c = GetParam();
  owned_table t;
  // A table from an earlier plan must not survive a refused build.
  ASSERT_EQ(nlt_table_build(&t.table, block_of(1, {100, 1000, 0, 0, 0, 65536, 0}), true), 0);
  // Makes sure the zero count checked after the refusal was caused by the refusal.
  ASSERT_GT(t.table.count, 0);
  EXPECT_EQ(nlt_table_build(&t.table, c.params, c.inverse), c.expected);
  EXPECT_EQ(t.table.count, 0);
  EXPECT_NE(t.table.entries, nullptr);
}

// Code 70 stands for a type other than 1 and 2, code 71 for a threshold or knee out of range. The
// size cases sit just past the limits: 65537 against 65536, and 16385 against 16384. 0x80000000 is
// the most negative value, and four times it is 0 in 32 bits, so a check on the wrapped product
// alone would let it through.
const refusal_case kRefusals[] = {
    {"ExponentForm", block_of(0, {4096, 0, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_70},
    {"NoTransform", block_of(-1, {0, 0, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_70},
    {"TypeThree", block_of(3, {0, 100, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_70},
    {"ExponentFormForward", block_of(0, {4096, 0, 0, 0, 0, 0, 0}), false, RC_NLT_UNSUPPORTED_70},
    {"QuadraticThresholdTooLarge", block_of(1, {0, 65537, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_71},
    {"QuadraticThresholdNegative", block_of(1, {0, 0xFFFFFFFFu, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_71},
    {"ExtendedKneeTooLarge", block_of(2, {16385, 0, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_71},
    {"ExtendedKneeNegative", block_of(2, {0x80000000u, 0, 0, 0, 0, 0, 0}), true, RC_NLT_UNSUPPORTED_71},
    {"ForwardKneeTooLarge", block_of(1, {65537, 0, 0, 0, 0, 0, 0}), false, RC_NLT_UNSUPPORTED_71},
};

INSTANTIATE_TEST_SUITE_P(NltTable, NltTableRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

TEST(NltTableLimits, ExponentFormFromHeaderGroupIsRefused) {
  // t2 = 0: the exponent form, nlt_type 0 with nlt_present set.
  pic_header* header = pic_header_alloc(1, 0);
  ASSERT_NE(header, nullptr);
  header->nlt_present = 1;
  header->nlt_type = 0;
  header->nlt_gamma = 2.2;
  header->nlt_param[0] = 1234u << 4;
  owned_table t;
  // Goes through the header conversion rather than a hand-made block, so it also covers the type
  // being carried over from the header.
  EXPECT_EQ(nlt_table_build(&t.table, nlt_param_block_of(*header), true), RC_NLT_UNSUPPORTED_70);
  EXPECT_EQ(t.table.count, 0);
  pic_header_free(header);
}

// ---------------------------------------------------------------------------
// Memory.

TEST(NltTableMemory, AllocIsAlignedAndEmpty) {
  owned_table t;
  ASSERT_NE(t.table.entries, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.table.entries) % 32, 0u);
  EXPECT_EQ(t.table.count, 0);
}

TEST(NltTableMemory, FailedAllocReturnsCodeWithNoEntries) {
  // Starts with a count of 7 so that the zero expected below can only come from the failed
  // allocation call.
  nlt_table table{7, nullptr};
  alloc_fail_at(1);
  EXPECT_EQ(nlt_table_alloc(&table), RC_LAYOUT_ALLOCATION_FAILED);
  // Reset before the remaining checks so that the forced failure does not reach later allocations.
  alloc_hook_reset();
  EXPECT_EQ(table.entries, nullptr);
  EXPECT_EQ(table.count, 0);
  // Freeing a table whose allocation failed must be harmless.
  nlt_table_free(&table);
}

TEST(NltTableMemory, FreeEmptiesAndMayRepeat) {
  nlt_table table{};
  ASSERT_EQ(nlt_table_alloc(&table), 0);
  // Gives the table a nonzero count first, so the zero after freeing shows that the call cleared
  // it.
  ASSERT_EQ(nlt_table_build(&table, block_of(1, {0, 10, 0, 0, 0, 0, 0}), true), 0);
  nlt_table_free(&table);
  EXPECT_EQ(table.entries, nullptr);
  EXPECT_EQ(table.count, 0);
  nlt_table_free(&table);
  EXPECT_EQ(table.entries, nullptr);
}

// ---------------------------------------------------------------------------
// The parameter block of a header.

TEST(NltTableBlock, CopiesTheHeaderFieldsWithZeroReservedBytes) {
  pic_header* header = pic_header_alloc(1, 0);
  ASSERT_NE(header, nullptr);
  header->nlt_present = 1;
  header->nlt_type = 2;
  header->nlt_param_bits = 12;
  header->nlt_bw = 16;
  header->nlt_gamma = 2.0;
  // Seven different values, 1000 to 1006, make a swapped or shifted parameter visible.
  for (int i = 0; i < 7; ++i) header->nlt_param[i] = 1000u + static_cast<std::uint32_t>(i);
  const nlt_param_block b = nlt_param_block_of(*header);
  EXPECT_EQ(b.present, 1);
  EXPECT_EQ(b.type, 2);
  EXPECT_EQ(b.param_bits, 12u);
  EXPECT_EQ(b.bw, 16u);
  EXPECT_EQ(b.gamma, 2.0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(b.param[i], 1000u + static_cast<std::uint32_t>(i));
  // The OR is zero only if all three bytes are zero.
  EXPECT_EQ(b.reserved0[0] | b.reserved0[1] | b.reserved0[2], 0);
  EXPECT_EQ(b.reserved1, 0u);
  pic_header_free(header);
}

// ---------------------------------------------------------------------------
// Square root.

TEST(NltTableSqrt, KnownValues) {
  EXPECT_EQ(isqrt_q16(0), 0);
  // Argument and result are both fractions of 65536: the root of 1/65536 is 1/256, which is 256 in
  // this scale.
  EXPECT_EQ(isqrt_q16(1), 256);
  EXPECT_EQ(isqrt_q16(4), 512);
  EXPECT_EQ(isqrt_q16(16384), 32768);
  EXPECT_EQ(isqrt_q16(65536), 65536);
}

TEST(NltTableSqrt, MatchesInterpolationAndStaysNearTheRoot) {
  // Covers every 16-bit argument. Equality with the model pins the exact interpolation, while the
  // check against the real root bounds the error of the method itself to 2 units.
  for (std::uint32_t x = 0; x <= 65535; ++x) {
    ASSERT_EQ(isqrt_q16(x), ref_isqrt(x)) << "x = " << x;
    const double exact = std::sqrt(x / 65536.0) * 65536.0;
    ASSERT_NEAR(isqrt_q16(x), exact, 2.0) << "x = " << x;
  }
}

TEST(NltTableSqrt, ArgumentsPastTheTableRangeStayClose) {
  // These compare with the real root only, because ref_isqrt is not defined past 65536.
  for (std::uint32_t x : {65536u, 65537u, 100000u, 1u << 20, 0xFFFFFFFFu}) {
    const double exact = std::sqrt(x / 65536.0) * 65536.0;
    // The tolerance is relative, 0.2 percent: about 131 units at 65536, and about 33554 at
    // 0xFFFFFFFF, where the root is near 2^24.
    EXPECT_NEAR(isqrt_q16(x), exact, exact * 2e-3) << "x = " << x;
  }
}

}  // namespace
}  // namespace zorvik
