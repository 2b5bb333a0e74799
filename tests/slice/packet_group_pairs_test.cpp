// The packet decoder's reading of a band line's code groups, on every build
// the CPU has, against a reference written from the formulas: each group of
// m = GCLI - T coded bit-planes takes m bits per lane (signs separate) or
// m + 1 bits per lane, the sign first (signs inline), lane j's k-th bit being
// bit 4k + j of the data; the value is dequantised by the deadzone or the
// uniform rule; separate signs go, in lane order, to the values above zero.
// The vector builds read the groups two at a time, so the rows cover every
// pair shape: zero groups on either side, odd widths and sixteen-group runs,
// groups with too many bit-planes in either place of a pair, GCLIs below T,
// and data or signs that end early.
//
// The pair sign step, which places up to eight sign bits on the values above
// zero, is checked on its own against a plain loop for every mask of values
// and every byte of sign bits.
//
// This file is compiled with the baseline flags; it reaches the vector builds
// through the entry points of support/packet_groups_harness.h and
// support/plane_reader_wide_harness.h and skips a build the CPU lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "slice/bitreader.h"
#include "slice/coded_bits.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/packet_groups_harness.h"
#include "support/packet_groups_harness_impl.h"
#include "support/plane_reader_wide_harness.h"

namespace zorvik::test {
namespace {

// ------------------------------------------------------------- reference

u32 bit_of(const std::vector<u8>& bytes, u64 i) {
  return i / 8 < bytes.size() ? (bytes[i / 8] >> (7 - i % 8)) & 1u : 0u;
}

// n bits of lane j from its bit p on (zeros past the data).
u32 lane_bits_at(const std::vector<u8>& data, int j, u64 p, int n) {
  u32 v = 0;
  for (int k = 0; k < n; ++k) v = (v << 1) | bit_of(data, 4 * (p + u64(k)) + u64(j));
  return v;
}

u32 uniform_factor(int m) { return u32((u64(1) << (17 + m)) / ((u64(1) << (m + 1)) - 1)); }

u32 dequantised(u32 v, int m, bool uniform, int T, int shift) {
  if (uniform) return u32(u64(u32(u64(v) * uniform_factor(m)) >> (16 - T)) << shift);
  u64 c = u64(v) << T;
  if (v != 0 && T > 0) c |= u64(1) << (T - 1);
  return u32(c << shift);
}

struct line_case {
  bool fs = false, uniform = false;
  int T = 0, shift = 0;
  std::vector<u8> gclis;
  std::vector<u8> data;
  std::vector<u8> signs;
};

struct line_result {
  i32 rc = 0;
  i64 data_bits = 0;
  i64 sign_bits = 0;
  u8 all_zero = 0;
  u32 decoded_groups = 0;  // groups whose coefficients are defined
  std::vector<i32> coeffs;
};

constexpr u8 kAllZeroBefore = 7;

line_result reference_line(const line_case& c) {
  line_result out;
  const u32 width = u32(c.gclis.size());
  out.coeffs.assign(4 * width, 0);
  out.decoded_groups = width;
  u64 p = 0, s = 0;
  bool coded = false;
  for (u32 i = 0; i < width; ++i) {
    const int m = int(c.gclis[i]) - c.T;
    if (m <= 0) continue;
    if (m > 15) {
      out.rc = RC_DATA_LENGTH_MISMATCH;
      out.decoded_groups = i;
      break;
    }
    coded = true;
    for (int j = 0; j < 4; ++j) {
      const bool negative = !c.fs && lane_bits_at(c.data, j, p, 1) != 0;
      const u32 v = lane_bits_at(c.data, j, c.fs ? p : p + 1, m);
      const u32 value = dequantised(v, m, c.uniform, c.T, c.shift);
      out.coeffs[4 * i + j] = negative ? i32(0u - value) : i32(value);
    }
    p += u64(c.fs ? m : m + 1);
    if (c.fs) {
      for (int j = 0; j < 4; ++j) {
        i32& value = out.coeffs[4 * i + j];
        if (value <= 0) {
          value = 0;
        } else if (bit_of(c.signs, s++) != 0) {
          value = -value;
        }
      }
    }
  }
  out.data_bits = i64(4 * p);
  out.sign_bits = i64(s);
  out.all_zero = out.rc < 0 ? kAllZeroBefore : (coded ? 0 : 1);
  return out;
}

// ------------------------------------------------------------------ runs

struct group_build {
  const char* name;
  isa needs;
  group_run_fn run;
};

const group_build kGroupBuilds[] = {
    {"baseline", isa::base, run_group_line<build_base>},
    {"avx2", isa::avx2, packet_groups_run_avx2},
    {"avx512", isa::avx512, packet_groups_run_avx512},
};

void PrintTo(const group_build& build, std::ostream* os) { *os << build.name; }

// The data and the signs each end at an inaccessible page, which lies on a
// 16-byte boundary, so both readers read zeros past them as the reference
// does; the data's start moves with its length.
line_result run_line(const group_build& build, const line_case& c) {
  guard_buffer data = guard_buffer::copy_ending_at_guard(c.data.data(), c.data.size());
  guard_buffer signs = guard_buffer::copy_ending_at_guard(c.signs.data(), c.signs.size());
  group_line line{c.fs,        c.uniform,  c.shift,      c.T,        c.gclis.data(), u32(c.gclis.size()),
                  data.data(), data.end(), signs.data(), signs.end()};
  line_result out;
  out.coeffs.assign(4 * c.gclis.size(), 0x5A5A5A5A);
  const group_run run = build.run(line, kAllZeroBefore, out.coeffs.data());
  out.rc = run.rc;
  out.data_bits = run.data_bits;
  out.sign_bits = run.sign_bits;
  out.all_zero = run.all_zero;
  return out;
}

::testing::AssertionResult same_line(const line_result& got, const line_result& want) {
  if (got.rc != want.rc) return ::testing::AssertionFailure() << "rc " << got.rc << ", expected " << want.rc;
  if (got.data_bits != want.data_bits) {
    return ::testing::AssertionFailure() << "data bits " << got.data_bits << ", expected " << want.data_bits;
  }
  if (got.sign_bits != want.sign_bits) {
    return ::testing::AssertionFailure() << "sign bits " << got.sign_bits << ", expected " << want.sign_bits;
  }
  if (got.all_zero != want.all_zero) {
    return ::testing::AssertionFailure() << "all-zero flag " << int(got.all_zero) << ", expected "
                                         << int(want.all_zero);
  }
  for (u32 k = 0; k < 4 * want.decoded_groups; ++k) {
    if (got.coeffs[k] != want.coeffs[k]) {
      return ::testing::AssertionFailure()
             << "group " << k / 4 << " lane " << k % 4 << ": " << got.coeffs[k] << ", expected " << want.coeffs[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// A test over the builds of Param (name, needs, entry point) that skips a
// build the CPU lacks.
template <class Param>
class BuildTest : public ::testing::TestWithParam<Param> {
 public:
  void SetUp() override {
    const Param& build = this->GetParam();
    if (!cpu_has(build.needs)) {
      GTEST_SKIP() << "this CPU lacks the " << isa_name(build.needs) << " instruction set; " << build.name
                   << " build not tested";
    }
  }
};

using PacketGroupPairs = BuildTest<group_build>;

// ------------------------------------------------------------ the rows

enum class damage { none, too_many_planes, below_truncation, data_ends, signs_end };

// A random band line: m from 0 to 15 with many zero groups and now and then a
// whole run of sixteen zeros, the data and signs random bytes, at least as
// many as the line needs unless they are meant to end early.
line_case random_line(std::mt19937& rng, bool fs, bool uniform, u32 width, damage d) {
  line_case c;
  c.fs = fs;
  c.uniform = uniform;
  c.T = int(rng() % 13);
  c.shift = int(rng() % 8);
  const u32 zero_share = rng() % 4;  // 0: dense lines ... 3: sparse ones
  for (u32 i = 0; i < width; ++i) {
    u32 m = 0;
    const u32 pick = rng() % 8;
    if (pick >= 2 + zero_share) m = pick % 2 == 0 ? 1 + rng() % 4 : 1 + rng() % 15;
    if (i % 16 == 0 && rng() % 6 == 0) m = 0;
    c.gclis.push_back(u8(c.T + int(m)));
  }
  for (u32 i = 0; i + 16 <= width; i += 16) {
    if (rng() % 5 == 0) std::memset(&c.gclis[i], c.T, 16);
  }
  if (d == damage::too_many_planes && width > 0) {
    // In either place of a pair; 255 stands for the vertical-prediction
    // table's code outside its range.
    const u32 at = rng() % width;
    const u8 values[] = {u8(c.T + 16), u8(c.T + 17), u8(c.T + 40), 255};
    c.gclis[at] = values[rng() % 4];
  }
  if (d == damage::below_truncation) {
    // GCLIs below T: zero groups, as those at T.
    const int T = 1 + int(rng() % 12);
    for (u8& g : c.gclis) {
      g = u8(g - c.T + T);
      if (rng() % 5 == 0) g = u8(rng() % u32(T));
    }
    c.T = T;
  }
  const line_result needed = reference_line(c);
  const std::size_t data_bytes = std::size_t((needed.data_bits + 7) / 8);
  const std::size_t sign_bytes = std::size_t((needed.sign_bits + 7) / 8);
  const std::size_t data_length = d == damage::data_ends ? rng() % (data_bytes + 1) : data_bytes + rng() % 40;
  const std::size_t sign_length = d == damage::signs_end ? rng() % (sign_bytes + 1) : sign_bytes + rng() % 12;
  for (std::size_t k = 0; k < data_length; ++k) c.data.push_back(u8(rng()));
  for (std::size_t k = 0; k < sign_length; ++k) c.signs.push_back(u8(rng()));
  return c;
}

const char* coding_name(bool fs, bool uniform) {
  if (fs) return uniform ? "uniform, separate signs" : "deadzone, separate signs";
  return uniform ? "uniform, inline signs" : "deadzone, inline signs";
}

// Random lines of every coding and awkward widths, intact and damaged.
TEST_P(PacketGroupPairs, RandomLinesEqualTheReference) {
  const std::uint32_t seed = 4242;
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  const u32 widths[] = {1, 2, 3, 4, 5, 15, 16, 17, 18, 31, 32, 33, 34, 47, 48, 63, 64, 65, 100, 161, 250, 300, 513};
  const damage damages[] = {damage::none,      damage::none,     damage::too_many_planes, damage::below_truncation,
                            damage::data_ends, damage::signs_end};
  for (int coding = 0; coding < 4; ++coding) {
    const bool fs = (coding & 1) != 0, uniform = (coding & 2) != 0;
    for (damage d : damages) {
      for (u32 width : widths) {
        for (int round = 0; round < 6; ++round) {
          const line_case c = random_line(rng, fs, uniform, width, d);
          SCOPED_TRACE(::testing::Message()
                       << coding_name(fs, uniform) << ", damage " << int(d) << ", width " << width << ", round "
                       << round << ", T " << c.T << ", shift " << c.shift << ", data bytes " << c.data.size());
          ASSERT_TRUE(same_line(run_line(GetParam(), c), reference_line(c)));
        }
      }
    }
  }
}

// Lines of two groups written by hand, one row per pair shape.
TEST_P(PacketGroupPairs, HandWrittenPairs) {
  struct row {
    const char* name;
    bool fs, uniform;
    int T;
    std::vector<u8> gclis, data, signs;
    std::vector<i32> expected;
    i64 data_bits, sign_bits;
    i32 rc;
  };
  const row rows[] = {
      // Lane bits (sign, magnitude) = (0,1), (1,1), (0,0), (1,0): the signs
      // 0101, the magnitudes 1100.
      {"inline, deadzone, T = 1: m = 1 then a zero group",
       false,
       false,
       1,
       {2, 1},
       {0x5C},
       {},
       {3, -3, 0, 0, 0, 0, 0, 0},
       8,
       0,
       0},
      {"inline, deadzone, T = 1: a zero group then m = 1",
       false,
       false,
       1,
       {1, 2},
       {0x5C},
       {},
       {0, 0, 0, 0, 3, -3, 0, 0},
       8,
       0,
       0},
      // Group 1: m = 1, lanes (sign, magnitude) (1,1), (0,1), (0,0), (0,1);
      // group 2: m = 2, lanes (sign, high, low) (0,1,1), (1,1,0), (0,0,1), (1,0,0).
      // Stream nibbles: 1000 1101 | 0101 1100 1010.
      {"inline, uniform, T = 0: m = 1 and m = 2 in one read",
       false,
       true,
       0,
       {1, 2},
       {0x8D, 0x5C, 0xA0},
       {},
       {-1, 1, 0, 1, (3 * 74898) >> 16, -((2 * 74898) >> 16), (1 * 74898) >> 16, 0},
       20,
       0,
       0},
      // Magnitudes m = 1: 1101; m = 1: 0110; signs 1, 0, 1 then 1, 0.
      {"separate signs, deadzone, T = 0: the signs of both groups in order",
       true,
       false,
       0,
       {1, 1},
       {0xD6},
       {0xB0},
       {-1, 1, 0, -1, 0, -1, 1, 0},
       8,
       5,
       0},
      {"inline: the second group has 16 bit-planes, the first is read alone",
       false,
       false,
       0,
       {1, 16},
       {0x5C, 0xFF, 0xFF},
       {},
       {1, -1, 0, 0},
       8,
       0,
       RC_DATA_LENGTH_MISMATCH},
      {"inline: the first group has 16 bit-planes, nothing is read",
       false,
       false,
       0,
       {16, 1},
       {0x5C, 0xFF, 0xFF},
       {},
       {},
       0,
       0,
       RC_DATA_LENGTH_MISMATCH},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    line_case c;
    c.fs = r.fs;
    c.uniform = r.uniform;
    c.T = r.T;
    c.gclis = r.gclis;
    c.data = r.data;
    c.signs = r.signs;
    const line_result got = run_line(GetParam(), c);
    EXPECT_EQ(got.rc, r.rc);
    EXPECT_EQ(got.data_bits, r.data_bits);
    EXPECT_EQ(got.sign_bits, r.sign_bits);
    for (std::size_t k = 0; k < r.expected.size(); ++k) EXPECT_EQ(got.coeffs[k], r.expected[k]) << "value " << k;
    // The reference agrees with the hand-written rows.
    EXPECT_TRUE(same_line(got, reference_line(c)));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PacketGroupPairs, ::testing::ValuesIn(kGroupBuilds),
                         [](const ::testing::TestParamInfo<group_build>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------ pair sign step

struct sign_build {
  const char* name;
  isa needs;
  wide_signs_pair_fn apply;
};

const sign_build kSignBuilds[] = {
    {"avx2", isa::avx2, plane_apply_signs_pair_avx2},
    {"avx512", isa::avx512, plane_apply_signs_pair_avx512},
};

void PrintTo(const sign_build& build, std::ostream* os) { *os << build.name; }

using PairSignStep = BuildTest<sign_build>;

// Every mask of values above zero and every byte of sign bits: value i of the
// mask takes the sign bit at its place among the mask's values, the values
// outside the mask (zero or negative) stay as they are, and one sign bit per
// value of the mask is consumed; the bytes after the first must not matter.
TEST_P(PairSignStep, EveryMaskAndSignByteEqualsAPlainLoop) {
  std::mt19937 rng(9);
  for (u32 mask = 0; mask < 256; ++mask) {
    for (u32 byte = 0; byte < 256; ++byte) {
      i32 values[8], expected[8];
      u32 taken = 0;
      for (int i = 0; i < 8; ++i) {
        const bool above = ((mask >> i) & 1) != 0;
        values[i] = above ? i32(1 + rng() % 100000) : (rng() % 2 == 0 ? 0 : -i32(1 + rng() % 50));
        expected[i] = values[i];
        if (above && ((byte >> (7 - taken++)) & 1) != 0) expected[i] = -values[i];
      }
      const u8 bytes[3] = {u8(byte), u8(rng()), u8(rng())};
      bitreader signs;
      bitreader_init_t<build_base>(&signs, bytes, 3);
      GetParam().apply(values, &signs);
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(values[i], expected[i]) << "mask " << mask << " byte " << byte << " value " << i;
      }
      ASSERT_EQ(bitreader_position_t<build_base>(&signs, bytes), i64(taken)) << "mask " << mask << " byte " << byte;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PairSignStep, ::testing::ValuesIn(kSignBuilds),
                         [](const ::testing::TestParamInfo<sign_build>& info) { return std::string(info.param.name); });

// ------------------------------------------- dropped band lines' bits

struct count_build {
  const char* name;
  isa needs;
  coded_bits_fn count;
};

const count_build kCountBuilds[] = {
    {"baseline", isa::base, coded_bits_of_groups_t<build_base>},
    {"avx2", isa::avx2, coded_bits_avx2},
    {"avx512", isa::avx512, coded_bits_avx512},
};

void PrintTo(const count_build& build, std::ostream* os) { *os << build.name; }

using DroppedLineBits = BuildTest<count_build>;

// The bits a dropped band line with inline signs takes per lane, from the
// formula: m + 1 for every group with m = GCLI - T of 1 to 15, nothing for
// the others, and a refusal (-1) as soon as one group has more than 15. The
// widths sit around the vector blocks of 32 and 64 groups, the line is read
// from an inaccessible page on, and a group with too many bit-planes is put
// in a whole block, in the tail or nowhere.
TEST_P(DroppedLineBits, EqualTheFormulaAtEveryWidth) {
  std::mt19937 rng(31);
  const u32 widths[] = {0, 1, 15, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 200, 1030};
  const u32 truncations[] = {0, 3, 15, 200};
  for (u32 width : widths) {
    for (u32 T : truncations) {
      for (int round = 0; round < 8; ++round) {
        std::vector<u8> gclis(width);
        for (u8& g : gclis) {
          const u32 pick = rng() % 4;
          g = u8(pick == 0 ? rng() % (T + 1) : std::min<u32>(255, T + rng() % 16));
        }
        const bool refused = width > 0 && round % 3 == 2;
        if (refused) gclis[rng() % width] = u8(std::min<u32>(255, T + 16 + rng() % 8));
        i64 want = 0;
        for (u8 g : gclis) {
          const i32 m = i32(g) - i32(T);
          if (m > 15) want = -1;
          if (want >= 0 && m >= 1) want += m + 1;
        }
        guard_buffer line = guard_buffer::copy_ending_at_guard(gclis.data(), gclis.size());
        EXPECT_EQ(GetParam().count(line.data(), width, T), want)
            << "width " << width << ", T " << T << ", round " << round;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DroppedLineBits, ::testing::ValuesIn(kCountBuilds),
                         [](const ::testing::TestParamInfo<count_build>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvik::test
