// The wide plane reader of the vector builds (AVX2 and AVX-512) against a
// bit-by-bit model of its stream and against the baseline reader, the paired
// read and its sign step against two single reads and two baseline sign
// steps, and the worked examples and damaged arguments of both.
//
// This file is compiled with the baseline flags; it reaches each build through
// the plain entry points of support/plane_reader_wide_harness.h, compiled
// with that build's flags, and skips a build the CPU lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "slice/plane_reader.h"
#include "support/guard_buffer.h"
#include "support/kernel_harness.h"
#include "support/lane_stream_writer.h"
#include "support/plane_reader_wide_harness.h"

namespace zorvik {
namespace {

using test::guard_buffer;
using test::wide_op;
using test::wide_reader_snapshot;
using test::wide_step;
using test::wide_step_result;
using B = build_base;

struct wide_build {
  const char* name;
  test::isa needs;
  test::wide_run_fn run;
  test::wide_signs_pair_fn apply_signs_pair;
};

const wide_build kWideBuilds[] = {
    {"avx2", test::isa::avx2, test::plane_reader_wide_run_avx2, test::plane_apply_signs_pair_avx2},
    {"avx512", test::isa::avx512, test::plane_reader_wide_run_avx512, test::plane_apply_signs_pair_avx512},
};

void PrintTo(const wide_build& build, std::ostream* os) { *os << build.name; }

class PlaneReaderWide : public ::testing::TestWithParam<wide_build> {
 public:
  void SetUp() override {
    if (!test::cpu_has(GetParam().needs)) {
      GTEST_SKIP() << "this CPU lacks the " << test::isa_name(GetParam().needs) << " instruction set; "
                   << GetParam().name << " build not tested";
    }
  }
  // Runs the steps on a fresh reader; results[k] belongs to steps[k].
  wide_reader_snapshot run(const u8* start, i32 length, const u8* end, const std::vector<wide_step>& steps,
                           std::vector<wide_step_result>* results) const {
    results->assign(steps.size(), wide_step_result{});
    return GetParam().run(start, length, end, steps.data(), steps.size(), results->data());
  }
};

using test::lane_stream_writer;

// Model of what the wide reader delivers on (start, length, end): stream byte
// by stream byte, the data's bytes and, around them, what its first load and
// its last block make of the readable bytes:
// - bytes of start's 32-byte block pair: the in-range bytes (the whole pair
//   when it ends before end, else the data only), zero beyond;
// - later bytes of a block before the last block: the data;
// - bytes of the last block and beyond: the byte at the same place in the
//   last block while it is readable (16 bytes when the range runs on more than
//   16 bytes past the block, else up to the data end), zero otherwise; zero
//   throughout when the last block begins before start or the data is empty.
class wide_model {
 public:
  wide_model(const u8* start, i32 length, const u8* end) {
    first_ = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t limit = reinterpret_cast<std::uintptr_t>(end);
    data_end_ = first_;
    if (length > 0 && limit > first_)
      data_end_ = first_ + std::min<std::uintptr_t>(std::uintptr_t(length), limit - first_);
    pair_end_ = (first_ & ~std::uintptr_t(15)) + 32;
    first_copy_end_ = data_end_ == first_ ? first_ : (pair_end_ < limit ? pair_end_ : data_end_);
    last_block_ = data_end_ & ~std::uintptr_t(15);
    if (data_end_ == first_ || last_block_ < first_) {
      last_block_bytes_ = 0;
    } else if (last_block_ + 16 < limit) {
      last_block_bytes_ = 16;
    } else {
      last_block_bytes_ = data_end_ - last_block_;
    }
  }
  std::uintptr_t last_block() const { return last_block_; }
  i32 last_block_bytes() const { return i32(last_block_bytes_); }
  // Bits per lane of the data itself.
  u64 data_bits_per_lane() const { return 2 * u64(data_end_ - first_); }

  // n bits (0 to 32) of every lane from per-lane position p.
  void lanes_at(u64 p, int n, u32 value[4]) const {
    for (int j = 0; j < 4; ++j) {
      u64 v = 0;
      for (int k = 0; k < n; ++k) v = (v << 1) | lane_bit(j, p + u64(k));
      value[j] = u32(v);
    }
  }

 private:
  u32 lane_bit(int lane, u64 p) const {
    const u64 stream_bit = 4 * p + u64(lane);
    const std::uintptr_t at = first_ + std::uintptr_t(stream_bit / 8);
    const u32 shift = 7 - u32(stream_bit % 8);
    return (byte_at(at) >> shift) & 1;
  }
  u8 byte_at(std::uintptr_t at) const {
    if (at < pair_end_) return at < first_copy_end_ ? memory(at) : 0;
    if ((at & ~std::uintptr_t(15)) < last_block_) return memory(at);
    const std::uintptr_t place = at & 15;
    return place < last_block_bytes_ ? memory(last_block_ + place) : 0;
  }
  static u8 memory(std::uintptr_t at) { return *reinterpret_cast<const u8*>(at); }

  std::uintptr_t first_, data_end_, pair_end_, first_copy_end_, last_block_, last_block_bytes_;
};

// Reference dequantisers, from their formulas in 64-bit arithmetic.
u32 deadzone_reference(u32 v, int T, int shift) {
  u64 c = u64(v) << T;
  if (v != 0 && T > 0) c |= u64(1) << (T - 1);
  return u32(c << shift);
}
u32 uniform_reference(u32 v, int m, int T, int shift) {
  const u64 factor = m >= 1 && m <= 15 ? (u64(1) << (17 + m)) / ((u64(1) << (m + 1)) - 1) : 0;
  const u32 product = u32(u64(v) * factor);
  return u32(u64(product >> (16 - T)) << shift);
}

bool is_read(wide_op op) { return op != wide_op::skip && op != wide_op::align; }
bool is_signed(wide_op op) { return op == wide_op::deadzone_signed || op == wide_op::uniform_signed; }
bool is_uniform(wide_op op) { return op == wide_op::uniform || op == wide_op::uniform_signed; }

// Values a single read of `n` bits per lane gives from the raw bits.
void reference_values(wide_op op, int n, int T, int shift, const u32 raw[4], i32 out[4]) {
  for (int j = 0; j < 4; ++j) {
    const int m = is_signed(op) ? (n > 0 ? n - 1 : 0) : n;
    const u32 v = m == 0 ? 0 : u32(u64(raw[j]) & ((u64(1) << m) - 1));
    const bool negative = is_signed(op) && n > 0 && ((raw[j] >> m) & 1) != 0;
    const u32 c = is_uniform(op) ? uniform_reference(v, m, T, shift) : deadzone_reference(v, T, shift);
    out[j] = negative ? i32(0u - c) : i32(c);
  }
}

::testing::AssertionResult invariants_hold(const wide_reader_snapshot& s) {
  if (s.bits < 32 || s.bits > 64) return ::testing::AssertionFailure() << "bits = " << s.bits;
  if (s.next % 16 != 0) return ::testing::AssertionFailure() << "next not on a 16-byte block";
  for (int j = 0; j < 4; ++j) {
    if (s.bits < 64 && (s.lanes[j] << s.bits) != 0) {
      return ::testing::AssertionFailure() << "lane " << j << " has bits below the valid ones";
    }
  }
  return ::testing::AssertionSuccess();
}

// A random script: the reads the packet decoders make (m 1..15, signed n
// 2..16, pairs of 0..15 each), now and then reads of up to 32 bits, short and
// long skips and alignments.
std::vector<wide_step> random_script(std::mt19937& rng, std::size_t count, u64 data_bits_per_lane) {
  std::vector<wide_step> steps;
  for (std::size_t k = 0; k < count; ++k) {
    wide_step s{};
    s.T = int(rng() % 16);
    s.shift = int(rng() % 8);
    const u32 choice = rng() % 24;
    const bool wide = rng() % 16 == 0;  // a count beyond what the baseline reads
    if (choice < 12) {
      const wide_op ops[] = {wide_op::deadzone, wide_op::uniform, wide_op::deadzone_signed, wide_op::uniform_signed};
      s.op = ops[choice % 4];
      s.n = is_signed(s.op) ? 2 + rng() % (wide ? 31 : 15) : 1 + rng() % (wide ? 32 : 15);
    } else if (choice < 17) {
      s.op = wide_op::uniform_pair;
      s.n = rng() % (wide ? 33 : 16);
      s.m2 = i32(rng() % (wide ? 33 : 16));
    } else if (choice < 22) {
      s.op = wide_op::skip;
      s.n = choice == 21 ? i64(rng() % (data_bits_per_lane + 300)) : i64(rng() % 140);
    } else {
      s.op = wide_op::align;
    }
    steps.push_back(s);
  }
  return steps;
}

// Runs a random script on the wide reader and the same reads on the baseline
// reader: every value equals the model's, and the baseline's while the read
// lies within the data and takes at most 16 bits per lane; the consumption
// and the invariants hold after every step.
void check_random_script(const PlaneReaderWide& fixture, const u8* start, i32 length, const u8* end, std::mt19937& rng,
                         std::size_t count) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  SCOPED_TRACE(::testing::Message() << "start mod 16 = " << (address & 15) << ", length " << length << ", range "
                                    << (end - start));
  const wide_model model(start, length, end);
  const std::vector<wide_step> steps = random_script(rng, count, model.data_bits_per_lane());
  std::vector<wide_step_result> results;
  const wide_reader_snapshot initial = fixture.run(start, length, end, steps, &results);
  ASSERT_TRUE(invariants_hold(initial));
  ASSERT_EQ(initial.bits, 64 - 2 * i32(address & 15));
  ASSERT_EQ(initial.consumed, 0);
  ASSERT_EQ(initial.last_block, model.last_block());
  ASSERT_EQ(initial.last_block_bytes, model.last_block_bytes());

  plane_reader base;
  plane_reader_init_t<B>(&base, start, length, end);
  u64 position = 0;  // bits per lane consumed, as the model counts them
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const wide_step& s = steps[k];
    const wide_step_result& got = results[k];
    SCOPED_TRACE(::testing::Message() << "step " << k << " op " << int(s.op) << " n " << s.n << " m2 " << s.m2 << " T "
                                      << s.T << " shift " << s.shift << " at " << position);
    if (s.op == wide_op::uniform_pair) {
      const int m1 = int(s.n), m2 = s.m2;
      u32 raw[4];
      i32 expected[4];
      model.lanes_at(position, m1, raw);
      reference_values(wide_op::uniform, m1, s.T, s.shift, raw, expected);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(got.values[j], expected[j]) << "first group, lane " << j;
      model.lanes_at(position + u64(m1), m2, raw);
      reference_values(wide_op::uniform, m2, s.T, s.shift, raw, expected);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(got.values[4 + j], expected[j]) << "second group, lane " << j;
      const bool comparable = m1 <= 16 && m2 <= 16 && position + u64(m1 + m2) <= model.data_bits_per_lane();
      for (int g = 0; g < 2; ++g) {
        const int m = g == 0 ? m1 : m2;
        i32 group[4];
        if (m <= 16) {
          plane_read_uniform_t<B>(&base, group, m, s.T, s.shift);
          if (comparable) {
            for (int j = 0; j < 4; ++j) ASSERT_EQ(got.values[4 * g + j], group[j]) << "baseline, group " << g;
          }
        } else {
          plane_reader_skip_t<B>(&base, m);
        }
      }
      position += u64(m1 + m2);
    } else if (is_read(s.op)) {
      const int n = int(s.n);
      u32 raw[4];
      i32 expected[4];
      model.lanes_at(position, n, raw);
      reference_values(s.op, n, s.T, s.shift, raw, expected);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(got.values[j], expected[j]) << "lane " << j << " raw " << raw[j];
      if (n <= 16) {
        i32 group[4];
        switch (s.op) {
          case wide_op::deadzone: plane_read_deadzone_t<B>(&base, group, n, s.T, s.shift); break;
          case wide_op::deadzone_signed: plane_read_deadzone_signed_t<B>(&base, group, n, s.T, s.shift); break;
          case wide_op::uniform: plane_read_uniform_t<B>(&base, group, n, s.T, s.shift); break;
          default: plane_read_uniform_signed_t<B>(&base, group, n, s.T, s.shift); break;
        }
        if (position + u64(n) <= model.data_bits_per_lane()) {
          for (int j = 0; j < 4; ++j) ASSERT_EQ(got.values[j], group[j]) << "baseline, lane " << j;
        }
      } else {
        plane_reader_skip_t<B>(&base, n);
      }
      position += u64(n);
    } else if (s.op == wide_op::skip) {
      plane_reader_skip_t<B>(&base, s.n);
      position += u64(s.n);
    } else {
      plane_reader_align_t<B>(&base);
      position += position & 1;
    }
    ASSERT_TRUE(invariants_hold(got.after));
    ASSERT_EQ(got.after.consumed, i64(4 * position));
    ASSERT_EQ(plane_reader_consumed_bits_t<B>(&base, start), got.after.consumed) << "baseline consumption";
  }
}

// Every start offset in a 16-byte block, lengths from empty to several pages,
// ranges ending at an inaccessible page (and some ending a few bytes before
// it, with ones behind the end that must never show); the bytes before start
// hold ones as well.
TEST_P(PlaneReaderWide, MatchesModelAndBaselineOnRandomScripts) {
  const std::uint32_t seed = 20261227;
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n : {95, 96, 97, 127, 128, 129, 300, 1001, 4096, 5003}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    for (int run = 0; run < 4; ++run) {
      const std::size_t before = 16 + rng() % 16;  // sets start mod 16 with the tail below
      const std::size_t tail = run % 2 == 0 ? 0 : rng() % 20;
      guard_buffer buffer = guard_buffer::ending_at_guard(before + length + tail);
      std::memset(buffer.data(), 0xFF, buffer.size());
      for (std::size_t i = 0; i < length; ++i) buffer.data()[before + i] = u8(rng());
      const u8* start = buffer.data() + before;
      const u8* end = buffer.end() - tail;
      // Now and then a length short of the range, which the decoders never
      // pass but the reader allows.
      const i32 given = run == 3 && length > 0 ? i32(rng() % length) : i32(length);
      check_random_script(*this, start, given, end, rng, length > 200 ? 700 : 90);
      if (HasFatalFailure()) return;
    }
  }
}

// The paired read and the pair sign step give the same values and consume
// the same data and sign bits as two single reads with a sign step each; the
// baseline reader and its sign step serve as the single path. The groups keep
// GCLI = T + m at most 15, as the decoders' groups do: beyond, a value can
// wrap to a negative number, which the single sign step zeroes and the pair
// step leaves alone.
TEST_P(PlaneReaderWide, PairEqualsTwoSingleReadsWithTheirSigns) {
  const std::uint32_t seed = 77;
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (int round = 0; round < 40; ++round) {
    // Long enough for every pair: the readers' bits past the data differ.
    const std::size_t length = 4600 + rng() % 1000;
    const std::size_t offset = rng() % 16;
    guard_buffer data = guard_buffer::ending_at_guard(offset + length);
    for (std::size_t i = 0; i < length; ++i) data.data()[offset + i] = u8(rng());
    std::vector<u8> sign_bytes(1 + rng() % 300);
    for (u8& byte : sign_bytes) byte = u8(rng());
    const u8* start = data.data() + offset;
    std::vector<wide_step> steps;
    const int T = int(rng() % 13), shift = int(rng() % 8);
    for (int k = 0; k < 300; ++k) {
      // Small magnitudes now and then, so that zero values occur.
      const i32 limit = rng() % 3 == 0 ? 3 : 16 - T;
      steps.push_back(wide_step{wide_op::uniform_pair, i64(rng() % limit), i32(rng() % limit), T, shift});
    }
    std::vector<wide_step_result> results;
    run(start, i32(length), data.end(), steps, &results);

    plane_reader base;
    plane_reader_init_t<B>(&base, start, i32(length), data.end());
    bitreader pair_signs, single_signs;
    bitreader_init_t<B>(&pair_signs, sign_bytes.data(), i32(sign_bytes.size()));
    bitreader_init_t<B>(&single_signs, sign_bytes.data(), i32(sign_bytes.size()));
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " pair " << k << " m1 " << steps[k].n << " m2 "
                                        << steps[k].m2);
      i32 single[8];
      plane_read_uniform_t<B>(&base, single, i32(steps[k].n), T, shift);
      plane_read_uniform_t<B>(&base, single + 4, steps[k].m2, T, shift);
      ASSERT_EQ(std::memcmp(results[k].values, single, sizeof single), 0) << "magnitudes";
      ASSERT_EQ(results[k].after.consumed, plane_reader_consumed_bits_t<B>(&base, start));
      plane_apply_signs_t<B>(single, &single_signs);
      plane_apply_signs_t<B>(single + 4, &single_signs);
      i32 paired[8];
      std::memcpy(paired, results[k].values, sizeof paired);
      GetParam().apply_signs_pair(paired, &pair_signs);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(paired[i], single[i]) << "value " << i;
      ASSERT_EQ(bitreader_position_t<B>(&pair_signs, sign_bytes.data()),
                bitreader_position_t<B>(&single_signs, sign_bytes.data()));
    }
  }
}

// Pairs beyond the conforming range (m1 + m2 above 32, counts beyond 32 or
// negative) stay defined and equal two single reads of the clamped counts;
// the sanitizer build checks the shifts.
TEST_P(PlaneReaderWide, DamagedPairsEqualTwoSingleReads) {
  std::mt19937 rng(3);
  std::vector<u8> bytes(600);
  for (u8& byte : bytes) byte = u8(rng());
  struct pair_case {
    i32 m1, m2;
  };
  const pair_case cases[] = {{16, 16}, {17, 16}, {20, 20}, {32, 1}, {1, 32},      {32, 32},
                             {31, 5},  {40, 3},  {-3, 5},  {5, -9}, {1000, 1000}, {std::numeric_limits<i32>::max(), 7}};
  for (int lead = 0; lead < 40; lead += 13) {
    for (const pair_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "lead " << lead << " m1 " << c.m1 << " m2 " << c.m2);
      std::vector<wide_step> paired{{wide_op::skip, lead}, {wide_op::uniform_pair, c.m1, c.m2, 3, 1}};
      std::vector<wide_step> single{
          {wide_op::skip, lead}, {wide_op::uniform, c.m1, 0, 3, 1}, {wide_op::uniform, c.m2, 0, 3, 1}};
      std::vector<wide_step_result> a, b;
      run(bytes.data() + 5, 595, bytes.data() + 600, paired, &a);
      run(bytes.data() + 5, 595, bytes.data() + 600, single, &b);
      EXPECT_EQ(std::memcmp(a[1].values, b[1].values, 4 * sizeof(i32)), 0);
      EXPECT_EQ(std::memcmp(a[1].values + 4, b[2].values, 4 * sizeof(i32)), 0);
      EXPECT_EQ(a[1].after.consumed, b[2].after.consumed);
      const auto clamp = [](i32 m) { return m < 0 ? 0 : (m > 32 ? 32 : m); };
      EXPECT_EQ(a[1].after.consumed, 4 * (lead + clamp(c.m1) + clamp(c.m2)));
      EXPECT_TRUE(invariants_hold(a[1].after));
    }
  }
}

// The worked examples of the paired read: each row writes the groups with
// the test-side writer, reads them as one pair and checks the values and the
// bits consumed; a trailer group must stay unread.
TEST_P(PlaneReaderWide, PairExamples) {
  struct example {
    const char* name;
    int m1, m2, T, shift;
    u32 first[4], second[4];
    i32 expected[8];
  };
  const example examples[] = {
      {"m1 = m2 = 15 all ones, T = 0: 32767 everywhere",
       15,
       15,
       0,
       0,
       {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
       {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
       {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}},
      {"m1 = 0, m2 = 3: first group 0, second reads 3 bits",
       0,
       3,
       0,
       0,
       {0, 0, 0, 0},
       {7, 0, 5, 1},
       {0, 0, 0, 0, (7 * 69905) >> 16, 0, (5 * 69905) >> 16, (1 * 69905) >> 16}},
      {"m1 = m2 = 0: eight zeros, nothing read", 0, 0, 5, 2, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"m1 = 1, m2 = 2, T = 2, shift 1",
       1,
       2,
       2,
       1,
       {1, 0, 1, 1},
       {3, 2, 1, 0},
       {10, 0, 10, 10, ((3 * 74898) >> 14) << 1, ((2 * 74898) >> 14) << 1, (74898 >> 14) << 1, 0}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    lane_stream_writer writer;
    writer.put(e.first, e.m1);
    writer.put(e.second, e.m2);
    const u32 trailer[4] = {1, 0, 1, 1};
    writer.put(trailer, 1);
    std::vector<u8> bytes = writer.bytes();
    std::vector<wide_step> steps{{wide_op::uniform_pair, e.m1, e.m2, e.T, e.shift}, {wide_op::deadzone, 1}};
    std::vector<wide_step_result> results;
    run(bytes.data(), i32(bytes.size()), bytes.data() + bytes.size(), steps, &results);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[0].values[i], e.expected[i]) << "value " << i;
    EXPECT_EQ(results[0].after.consumed, 4 * (e.m1 + e.m2));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(u32(results[1].values[j]), trailer[j]) << "trailer lane " << j;
  }
}

// The pair sign step: the k-th sign bit goes to the k-th value above zero in
// the order first group, second group; values not above zero are left alone.
TEST_P(PlaneReaderWide, PairSignExamples) {
  struct sign_case {
    const char* name;
    i32 values[8];
    std::vector<u8> sign_bytes;
    i32 expected[8];
    i64 consumed;
  };
  const sign_case cases[] = {
      {"(5, 0, 0, 7, 0, 2, 0, 0) with signs 1 0 1",
       {5, 0, 0, 7, 0, 2, 0, 0},
       {0b10100000},
       {-5, 0, 0, 7, 0, -2, 0, 0},
       3},
      {"all eight, signs from two nibbles", {1, 2, 3, 4, 5, 6, 7, 8}, {0b11010010}, {-1, -2, 3, -4, 5, 6, -7, 8}, 8},
      {"no value above zero consumes nothing", {0, 0, 0, 0, 0, 0, 0, 0}, {0xFF}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"second group only", {0, 0, 0, 0, 9, 0, 0, 4}, {0b01000000}, {0, 0, 0, 0, 9, 0, 0, -4}, 2},
      {"eight ones: all negative", {1, 1, 1, 1, 1, 1, 1, 1}, {0xFF}, {-1, -1, -1, -1, -1, -1, -1, -1}, 8},
      {"more than a byte of signs left over",
       {3, 0, 0, 0, 0, 0, 0, 0},
       {0x80, 0xFF, 0xFF},
       {-3, 0, 0, 0, 0, 0, 0, 0},
       1},
  };
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = c.sign_bytes;
    bitreader signs;
    bitreader_init_t<B>(&signs, bytes.data(), i32(bytes.size()));
    i32 groups[8];
    std::memcpy(groups, c.values, sizeof groups);
    GetParam().apply_signs_pair(groups, &signs);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(groups[i], c.expected[i]) << "value " << i;
    EXPECT_EQ(bitreader_position_t<B>(&signs, bytes.data()), c.consumed);
  }
}

// Start at an address = 15 (mod 16): only the last byte of the first block is
// data, 34 bits per lane are valid, lane j's first two bits are bits 7 - j and
// 3 - j of that byte, and the next block follows right below.
TEST_P(PlaneReaderWide, UnalignedStartDealsTheFirstByte) {
  alignas(16) u8 bytes[64] = {};
  for (int i = 0; i < 15; ++i) bytes[i] = 0xFF;
  bytes[15] = 0xA5;  // 1010 0101
  bytes[16] = 0xF0;  // every lane gets "1 0"
  std::vector<wide_step> steps{{wide_op::deadzone, 2}, {wide_op::deadzone, 2}};
  std::vector<wide_step_result> results;
  const wide_reader_snapshot initial = run(bytes + 15, 49, bytes + 64, steps, &results);
  EXPECT_EQ(initial.bits, 34);
  EXPECT_EQ(initial.next, reinterpret_cast<std::uintptr_t>(bytes) + 32);
  const i32 first[4] = {2, 1, 2, 1};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(results[0].values[j], first[j]) << j;
  for (int j = 0; j < 4; ++j) EXPECT_EQ(results[1].values[j], 2) << j;
  EXPECT_EQ(results[1].after.consumed, 16);
}

// Past the data the reader delivers the zero-filled copy of the last block,
// again and again, with next advancing by 16 on every refill; the bytes past
// end are never read.
TEST_P(PlaneReaderWide, ReadsPastEndRepeatTheLastBlock) {
  alignas(16) u8 bytes[96] = {};
  bytes[64] = 0xFF;
  bytes[65] = 0x00;
  bytes[66] = 0x0F;
  std::memset(bytes + 67, 0xEE, sizeof bytes - 67);  // readable only through a wrong end
  std::vector<wide_step> steps;
  for (int k = 0; k < 8; ++k) steps.push_back({wide_op::deadzone, 32});
  std::vector<wide_step_result> results;
  const wide_reader_snapshot initial = run(bytes, 67, bytes + 67, steps, &results);
  EXPECT_EQ(initial.last_block, reinterpret_cast<std::uintptr_t>(bytes + 64));
  EXPECT_EQ(initial.last_block_bytes, 3);
  // Bytes 0..63 are zero: four reads of 32 bits per lane.
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(results[k].values[j], 0);
  }
  // Lane j takes bits 7 - j and 3 - j of each byte: FF -> 11, 00 -> 00, 0F -> 01.
  const i32 last_block_lane = i32(0b110001u << 26);
  for (int k = 4; k < 8; ++k) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(results[k].values[j], last_block_lane) << "read " << k << " lane " << j;
  }
  for (int k = 2; k < 8; ++k) EXPECT_EQ(results[k].after.next, results[k - 1].after.next + 16) << "read " << k;
  EXPECT_EQ(results[7].after.consumed, 4 * 32 * 8);
}

// Short ranges that end at an inaccessible page: the first load copies only
// the readable bytes and the lanes read zeros beyond them, and so does every
// later refill (the last block begins at end, a page boundary, and has no
// readable bytes).
TEST_P(PlaneReaderWide, ShortRangeAtGuardPageReadsZerosBeyondIt) {
  for (std::size_t length = 1; length <= 32; ++length) {
    SCOPED_TRACE(length);
    std::vector<u8> content(length, 0xFF);
    guard_buffer buffer = guard_buffer::copy_ending_at_guard(content.data(), length);
    std::vector<wide_step> steps(2 * length + 64, wide_step{wide_op::deadzone, 1});
    std::vector<wide_step_result> results;
    run(buffer.data(), i32(length), buffer.end(), steps, &results);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // Inside the data ones, zeros beyond.
      const bool data = k < 2 * length;
      for (int j = 0; j < 4; ++j) ASSERT_EQ(results[k].values[j], data ? 1 : 0) << "lane bit " << k;
    }
  }
}

// A length short of the range (the reader allows it; the decoders pass the
// whole range): the first load takes start's whole block pair when the range
// runs on past it, else the data only, so the bytes after the data show
// exactly when the range reaches past the pair.
TEST_P(PlaneReaderWide, ShortLengthInsideALongerRange) {
  struct range_case {
    const char* name;
    std::size_t range;  // bytes from start to end; the data are 10
    bool tail_shows;
  };
  const range_case cases[] = {
      {"range ends inside the pair", 20, false},
      {"range ends with the pair", 32, false},
      {"range ends one byte past the pair", 33, true},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(16) u8 bytes[64];
    std::memset(bytes, 0xFF, sizeof bytes);
    std::vector<wide_step> steps(64, wide_step{wide_op::deadzone, 1});
    std::vector<wide_step_result> results;
    run(bytes, 10, bytes + c.range, steps, &results);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const i32 expected = k < 20 || c.tail_shows ? 1 : 0;
      for (int j = 0; j < 4; ++j) ASSERT_EQ(results[k].values[j], expected) << "lane bit " << k;
    }
  }
}

// The skip of 100 bits jumps one block unread, then drops 32, 32 and 4 bits;
// the skip of 95 jumps nothing. Both end where single-bit reads would, and
// skips from every fill level agree with reads; a skip of 0 or less changes
// nothing.
TEST_P(PlaneReaderWide, SkipEqualsReadsFromEveryFillLevel) {
  std::mt19937 rng(100);
  alignas(16) u8 bytes[704];
  for (u8& byte : bytes) byte = u8(rng());
  {
    std::vector<wide_step> steps{{wide_op::skip, 100}};
    std::vector<wide_step_result> results;
    run(bytes, 704, bytes + 704, steps, &results);
    EXPECT_EQ(results[0].after.next, reinterpret_cast<std::uintptr_t>(bytes) + 80);
    EXPECT_EQ(results[0].after.bits, 60);
    EXPECT_EQ(results[0].after.consumed, 400);
    run(bytes, 704, bytes + 704, {{wide_op::skip, 95}}, &results);
    EXPECT_EQ(results[0].after.next, reinterpret_cast<std::uintptr_t>(bytes) + 64);
    EXPECT_EQ(results[0].after.bits, 33);
  }
  for (int lead = 0; lead < 70; lead += 3) {
    for (i64 n : {i64(-5), i64(0), i64(1), i64(31), i64(32), i64(33), i64(63), i64(64), i64(65), i64(95), i64(96),
                  i64(97), i64(100), i64(777)}) {
      SCOPED_TRACE(::testing::Message() << "lead " << lead << " skip " << n);
      std::vector<wide_step> skipped(std::size_t(lead), wide_step{wide_op::deadzone, 1});
      std::vector<wide_step> read = skipped;
      skipped.push_back({wide_op::skip, n});
      for (i64 k = 0; k < n; ++k) read.push_back({wide_op::deadzone, 1});
      std::vector<wide_step_result> a, b;
      run(bytes + 3, 701, bytes + 704, skipped, &a);
      const wide_reader_snapshot initial = run(bytes + 3, 701, bytes + 704, read, &b);
      const wide_reader_snapshot& x = a.back().after;
      const wide_reader_snapshot& y = b.empty() ? initial : b.back().after;
      EXPECT_EQ(std::memcmp(x.lanes, y.lanes, sizeof x.lanes), 0);
      EXPECT_EQ(x.bits, y.bits);
      EXPECT_EQ(x.next, y.next);
    }
  }
}

// A huge skip (damaged input) stays within the range, reads the last block's
// bits and reports a consumption far above any data length, the same as the
// baseline reader's.
TEST_P(PlaneReaderWide, HugeSkipStaysInRange) {
  std::vector<u8> content(40, 0x5A);
  guard_buffer buffer = guard_buffer::copy_ending_at_guard(content.data(), content.size());
  for (i64 n : {i64(1) << 36, i64(1) << 50, std::numeric_limits<i64>::max()}) {
    SCOPED_TRACE(n);
    std::vector<wide_step_result> results;
    run(buffer.data(), 40, buffer.end(), {{wide_op::skip, n}, {wide_op::deadzone, 32}, {wide_op::skip, n}}, &results);
    EXPECT_TRUE(invariants_hold(results[2].after));
    plane_reader base;
    plane_reader_init_t<B>(&base, buffer.data(), 40, buffer.end());
    plane_reader_skip_t<B>(&base, n);
    EXPECT_EQ(results[0].after.consumed, plane_reader_consumed_bits_t<B>(&base, buffer.data()));
    EXPECT_GT(results[2].after.consumed, i64(8) * std::numeric_limits<u32>::max());
  }
}

// Alignment drops one bit per lane when the valid count is odd, nothing
// otherwise.
TEST_P(PlaneReaderWide, AlignmentCompletesTheByte) {
  alignas(16) u8 bytes[64] = {};
  for (int read_bits : {0, 1, 2, 3, 31, 32, 33, 61, 63}) {
    SCOPED_TRACE(read_bits);
    std::vector<wide_step> steps(std::size_t(read_bits), wide_step{wide_op::deadzone, 1});
    steps.push_back({wide_op::align, 0});
    std::vector<wide_step_result> results;
    run(bytes + 1, 63, bytes + 64, steps, &results);
    EXPECT_EQ(results.back().after.consumed, 4 * (read_bits + (read_bits & 1)));
  }
}

// Empty ranges read zeros and touch nothing: start lies in an inaccessible
// page, so any load would crash.
TEST_P(PlaneReaderWide, EmptyRangesReadNothing) {
  guard_buffer nothing = guard_buffer::ending_at_guard(0);
  u8* guard = nothing.data();
  struct empty_case {
    const char* name;
    std::ptrdiff_t start_offset;
    i32 length;
    std::ptrdiff_t end_offset;
  };
  const empty_case cases[] = {
      {"zero length", 0, 0, 0},
      {"zero length, unaligned", 3, 0, 3},
      {"negative length", 5, -7, 200},
      {"end before start", 13, 40, 2},
      {"start past end", 21, 0, 0},
      {"length past end, end at start", 6, 100, 6},
      {"negative length, aligned start", 16, -1, 300},
  };
  for (const empty_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wide_step> steps{{wide_op::deadzone_signed, 32, 0, 3, 2},
                                 {wide_op::uniform_pair, 16, 16, 2, 1},
                                 {wide_op::deadzone, 32},
                                 {wide_op::deadzone, 32},
                                 {wide_op::skip, 1000},
                                 {wide_op::align, 0}};
    std::vector<wide_step_result> results;
    const wide_reader_snapshot initial = run(guard + c.start_offset, c.length, guard + c.end_offset, steps, &results);
    EXPECT_TRUE(invariants_hold(initial));
    EXPECT_EQ(initial.consumed, 0);
    for (std::size_t k = 0; k < 4; ++k) {
      for (int i = 0; i < 8; ++i) ASSERT_EQ(results[k].values[i], 0) << "step " << k;
    }
    EXPECT_EQ(results.back().after.consumed, 4 * (32 + 32 + 64 + 1000));
  }
}

// Worked examples of the single reads' dequantisers, and arguments no valid
// codestream produces: 0 bits read nothing, shifts of 32 or more give 0, too
// many bits are cut to 32 per lane (the sanitizer build checks the shifts).
TEST_P(PlaneReaderWide, DequantiserExamplesAndDamagedArguments) {
  struct example {
    const char* name;
    wide_op op;
    int bits;
    int T, shift;
    u32 coded[4];
    i32 expected[4];
  };
  const example examples[] = {
      {"deadzone v=1 T=2", wide_op::deadzone, 1, 2, 0, {1, 0, 1, 0}, {6, 0, 6, 0}},
      {"uniform m=1 v=1 T=2", wide_op::uniform, 1, 2, 0, {1, 0, 1, 1}, {5, 0, 5, 5}},
      {"uniform m=15 T=0 v=32767", wide_op::uniform, 15, 0, 0, {32767, 1, 0, 16384}, {32767, 1, 0, 16384}},
      {"uniform signed uses the factor of n - 1",
       wide_op::uniform_signed,
       2,
       2,
       0,
       {0b11, 0b01, 0b10, 0b00},
       {-5, 5, 0, 0}},
      {"deadzone signed: -0 is 0", wide_op::deadzone_signed, 3, 1, 0, {0b111, 0b100, 0b010, 0b001}, {-7, 0, 5, 3}},
      {"deadzone 32 bits",
       wide_op::deadzone,
       32,
       0,
       0,
       {0xFFFFFFFF, 0x80000000, 1, 0},
       {-1, std::numeric_limits<i32>::min(), 1, 0}},
      {"uniform signed 32 bits",
       wide_op::uniform_signed,
       32,
       16,
       0,
       {0xFFFFFFFF, 0x7FFFFFFF, 0, 0x80000001},
       {0, 0, 0, 0}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    lane_stream_writer writer;
    writer.put(e.coded, e.bits);
    std::vector<u8> bytes = writer.bytes();
    std::vector<wide_step_result> results;
    run(bytes.data(), i32(bytes.size()), bytes.data() + bytes.size(), {{e.op, e.bits, 0, e.T, e.shift}}, &results);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(results[0].values[j], e.expected[j]) << "lane " << j;
    EXPECT_EQ(results[0].after.consumed, 4 * e.bits);
  }

  alignas(16) u8 ones[128];
  std::memset(ones, 0xFF, sizeof ones);
  const i32 big = std::numeric_limits<i32>::max(), small = std::numeric_limits<i32>::min();
  for (wide_op op : {wide_op::deadzone, wide_op::deadzone_signed, wide_op::uniform, wide_op::uniform_signed}) {
    SCOPED_TRACE(int(op));
    const std::vector<wide_step> steps{{op, 0, 0, 3, 1},    {op, -4, 0, 3, 1},      {op, 4, 0, 40, 0},
                                       {op, 4, 0, 3, 32},   {op, 4, 0, small, big}, {op, 4, 0, big, small},
                                       {op, 1000, 0, 0, 0}, {op, 33, 0, 31, 31}};
    std::vector<wide_step_result> results;
    run(ones, 128, ones + 128, steps, &results);
    for (std::size_t k : {0, 1, 3}) {
      for (int j = 0; j < 4; ++j) EXPECT_EQ(results[k].values[j], 0) << "step " << k;
    }
    EXPECT_EQ(results[1].after.consumed, 0);
    EXPECT_EQ(results[6].after.consumed - results[5].after.consumed, 4 * 32);
    EXPECT_TRUE(invariants_hold(results.back().after));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PlaneReaderWide, ::testing::ValuesIn(kWideBuilds),
                         [](const ::testing::TestParamInfo<wide_build>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik
