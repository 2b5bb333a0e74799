// Signed unary reader: the code's table of lengths, runs at the fifteen-ones
// limit, codes cut by the end of the range, and random code sequences
// written by a test-side coder at every start alignment.
#include "slice/signed_unary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/guard_buffer.h"

namespace zorvik {
namespace {

using test::guard_buffer;
using B = build_base;

// Test-side coder: "0" for 0, k ones, a zero and the sign for 1..14, fifteen
// ones and the sign for 15.
class bit_writer {
 public:
  void put_bits(const std::string& bits) {
    for (char c : bits) put_bit(c == '1');
  }
  void put_bit(bool bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= u8(0x80 >> (count_ % 8));
    ++count_;
  }
  void put_signed_unary(i32 value) {
    const i32 k = value < 0 ? -value : value;
    for (i32 i = 0; i < k; ++i) put_bit(true);
    if (k < 15) put_bit(false);
    if (k > 0) put_bit(value < 0);
  }
  const std::vector<u8>& bytes() const { return bytes_; }
  std::size_t bit_count() const { return count_; }

 private:
  std::vector<u8> bytes_;
  std::size_t count_ = 0;
};

i32 code_length(i32 value) {
  const i32 k = value < 0 ? -value : value;
  return k == 0 ? 1 : (k == 15 ? 16 : k + 2);
}

struct code_case {
  const char* bits;  // the code, then bits that must stay unread
  i32 value;
  i64 length;
};

// Each code followed by "0110 1" so that over-reads show in the next bits.
TEST(SignedUnary, ReadsEachCodeWithItsLength) {
  const code_case cases[] = {
      {"0", 0, 1},
      {"100", 1, 3},
      {"101", -1, 3},
      {"1100", 2, 4},
      {"1101", -2, 4},
      {"11100", 3, 5},
      {"111101", -4, 6},
      {"1111100", 5, 7},
      {"11111101", -6, 8},
      {"11111100", 6, 8},
      {"111111100", 7, 9},
      {"111111101", -7, 9},
      {"1111111100", 8, 10},
      {"111111111111100", 13, 15},
      {"1111111111111101", -14, 16},
      {"1111111111111100", 14, 16},
      {"1111111111111110", 15, 16},   // fifteen ones, then 0 taken as the sign
      {"1111111111111111", -15, 16},  // fifteen ones, then 1 taken as the sign
  };
  for (const code_case& c : cases) {
    for (int lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(::testing::Message() << c.bits << " after " << lead << " bits");
      bit_writer writer;
      for (int i = 0; i < lead; ++i) writer.put_bit(i % 2 == 0);
      writer.put_bits(c.bits);
      writer.put_bits("01101");
      const std::vector<u8>& bytes = writer.bytes();
      bitreader r;
      bitreader_init_t<B>(&r, bytes.data(), i32(bytes.size()));
      bitreader_read_t<B>(&r, u32(lead));
      EXPECT_EQ(read_signed_unary_t<B>(&r), c.value);
      EXPECT_EQ(bitreader_position_t<B>(&r, bytes.data()), lead + c.length);
      EXPECT_EQ(bitreader_read_t<B>(&r, 5), 0b01101u);
    }
  }
}

// Codes that run into the end of the range read zeros there: a run of seven
// or more ones gives the ones counted so far and a positive sign.
TEST(SignedUnary, CodesCutByTheEndReadZeros) {
  struct cut_case {
    std::vector<u8> bytes;
    i32 value;
  };
  const cut_case cases[] = {
      {{0xFF}, 8},  // eight ones, then the end: zero terminator and sign read as zeros
      {{0xFF, 0xF0}, 12}, {{0xFF, 0xFF, 0xFF, 0xFF}, -15},
      {{0xFE}, 7},  // seven ones, a zero, the sign past the end
      {{0xFC}, 6},        {{}, 0},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes.size() << " bytes, value " << c.value);
    guard_buffer buffer = guard_buffer::copy_ending_at_guard(c.bytes.data(), c.bytes.size());
    bitreader r;
    bitreader_init_t<B>(&r, buffer.data(), i32(c.bytes.size()));
    EXPECT_EQ(read_signed_unary_t<B>(&r), c.value);
    if (c.value == -15) {
      EXPECT_EQ(read_signed_unary_t<B>(&r), -15);
    }
    // Past the end only zeros: every further code is 0 and takes one bit.
    const i64 position = bitreader_position_t<B>(&r, buffer.data());
    for (int i = 0; i < 70; ++i) ASSERT_EQ(read_signed_unary_t<B>(&r), 0) << "code " << i << " past the end";
    EXPECT_EQ(bitreader_position_t<B>(&r, buffer.data()), position + 70);
  }
}

// Codes cut by the end of the range after an unaligned lead: the table's
// decision sees the zeros past the end.
TEST(SignedUnary, TableCodeCutByTheEnd) {
  const u8 bytes[] = {0x03};  // after six zero codes: "1 1", then the end
  guard_buffer buffer = guard_buffer::copy_ending_at_guard(bytes, 1);
  bitreader r;
  bitreader_init_t<B>(&r, buffer.data(), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read_signed_unary_t<B>(&r), 0);
  EXPECT_EQ(read_signed_unary_t<B>(&r), 2);
  EXPECT_EQ(bitreader_position_t<B>(&r, buffer.data()), 10);
}

// A stream of ones only (damaged data) never loops: every code is -15 and
// takes 16 bits.
TEST(SignedUnary, AllOnesGivesBoundedRuns) {
  const std::vector<u8> ones(64, 0xFF);
  guard_buffer buffer = guard_buffer::copy_ending_at_guard(ones.data(), ones.size());
  bitreader r;
  bitreader_init_t<B>(&r, buffer.data(), i32(ones.size()));
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(read_signed_unary_t<B>(&r), -15) << "code " << i;
    ASSERT_EQ(bitreader_position_t<B>(&r, buffer.data()), 16 * (i + 1));
  }
  // Past the end the ones stop and zeros follow.
  EXPECT_EQ(read_signed_unary_t<B>(&r), 0);
}

// Random sequences of every value, written by the test-side coder and read
// back at every start alignment from ranges ending at an inaccessible page;
// the position after each code equals the written length.
TEST(SignedUnary, RandomSequencesRoundTrip) {
  std::mt19937 rng(1508);
  for (int trial = 0; trial < 64; ++trial) {
    const int lead = trial % 8;
    bit_writer writer;
    for (int i = 0; i < lead; ++i) writer.put_bit(true);
    std::vector<i32> values(1 + rng() % 300);
    for (i32& v : values) {
      // Favour the table's range and the long runs alike.
      v = i32(rng() % 31) - 15;
      writer.put_signed_unary(v);
    }
    guard_buffer buffer = guard_buffer::copy_ending_at_guard(writer.bytes().data(), writer.bytes().size());
    bitreader r;
    bitreader_init_t<B>(&r, buffer.data(), i32(writer.bytes().size()));
    bitreader_read_t<B>(&r, u32(lead));
    i64 position = lead;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(read_signed_unary_t<B>(&r), values[i]) << "trial " << trial << " code " << i;
      position += code_length(values[i]);
      ASSERT_EQ(bitreader_position_t<B>(&r, buffer.data()), position) << "trial " << trial << " code " << i;
    }
    EXPECT_EQ(position, i64(writer.bit_count()));
  }
}

}  // namespace
}  // namespace zorvik
