// Filler preamble sizes and detection, against buffers of the test mapper.
#include "sdi_payload_detection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/guard_buffer.h"
#include "support/sdi_mapper.h"

namespace zorvik {
namespace {

u32 word_at(const std::vector<u8>& bytes, std::size_t index) {
  u32 w = 0;
  std::memcpy(&w, bytes.data() + 4 * index, 4);
  return w;
}

TEST(SdiPreamble, SizesOfWorkedTotals) {
  struct row {
    u64 total, samples, bytes;
  };
  const row rows[] = {
      {5529600, 90, 120},        // S = 4,147,200, k = 24
      {1000, 90, 120},           // m = 750, k = 24: ten blocks follow
      {88 + 88, 66, 88},         // k = 0
      {172 + 88 * 5, 129, 172},  // k = 63
      {4, 69, 92},
  };
  for (const row& r : rows) {
    const sdi_preamble_size p = sdi_preamble_for_total(r.total);
    EXPECT_EQ(p.samples, r.samples) << r.total;
    EXPECT_EQ(p.bytes, r.bytes) << r.total;
  }
  // No overflow where 3T would not fit in 64 bits.
  const sdi_preamble_size huge = sdi_preamble_for_total(~u64{0});
  EXPECT_GE(huge.samples, 66u);
  EXPECT_LT(huge.samples, 132u);
}

// For every size that is a multiple of 4 the preamble lies in 88..172 bytes
// and the blocks behind it fill the buffer exactly.
TEST(SdiPreamble, BlocksFillEveryMultipleOfFourBytes) {
  u64 smallest = 1000, largest = 0;
  for (u64 total = 176; total < 176 + 88 * 66 * 4; total += 4) {
    const sdi_preamble_size p = sdi_preamble_for_total(total);
    smallest = std::min(smallest, p.bytes);
    largest = std::max(largest, p.bytes);
    if ((total - p.bytes) % 88 != 0) continue;  // not a size a mapping produces
    EXPECT_EQ(p.samples % 3, 0u) << total;
    EXPECT_EQ(p.bytes, p.samples / 3 * 4) << total;
  }
  EXPECT_EQ(smallest, 88u);
  EXPECT_EQ(largest, 172u);
}

TEST(SdiPreamble, TestMapperWritesTheWorkedWords) {
  const std::vector<u8> preamble = test::sdi_filler_preamble(0);
  ASSERT_EQ(preamble.size(), 88u);
  EXPECT_EQ(word_at(preamble, 0), 0x17E9FC42u);
  EXPECT_EQ(word_at(preamble, 1), 0x2575CA7Bu);
}

TEST(SdiPayloadDetection, EveryPreambleLengthIsDetected) {
  const std::vector<u8> payload(500, 0x5A);
  for (u32 extra = 0; extra < 22; ++extra) {
    const std::vector<u8> buffer = test::sdi_map_buffer(payload, extra % 2 == 1, extra);
    ASSERT_EQ(sdi_preamble_for_total(buffer.size()).bytes, test::sdi_preamble_bytes_for(extra)) << extra;
    // Only the preamble is readable: nothing behind it is read.
    test::guard_buffer head =
        test::guard_buffer::copy_ending_at_guard(buffer.data(), test::sdi_preamble_bytes_for(extra));
    EXPECT_EQ(sdi_preamble_matches(head.data(), buffer.size()), kSdiPayloadBoxed) << extra;
  }
}

TEST(SdiPayloadDetection, DamagedOrMissingPreambleGivesNone) {
  const std::vector<u8> good = test::sdi_map_buffer(std::vector<u8>(300, 1), false, 8);
  ASSERT_EQ(sdi_preamble_matches(good.data(), good.size()), kSdiPayloadBoxed);
  struct damage {
    const char* name;
    std::size_t byte;
    u8 bit;
  };
  const damage damages[] = {
      {"first sample not n", 0, 0x01}, {"bit 30 of a word", 7, 0x40}, {"bit 31 of a word", 3, 0x80},
      {"last sample", 119, 0x02},      {"middle sample", 50, 0x10},
  };
  for (const damage& d : damages) {
    std::vector<u8> bad = good;
    bad[d.byte] ^= d.bit;
    EXPECT_EQ(sdi_preamble_matches(bad.data(), bad.size()), kSdiPayloadNone) << d.name;
  }
  // A total 2 or 3 above a multiple of 4 gives a sample count that is not a
  // multiple of 3; a total 4 larger asks for a different preamble length.
  for (u64 more : {2u, 3u, 4u}) {
    std::vector<u8> longer = good;
    longer.resize(good.size() + more);
    EXPECT_EQ(sdi_preamble_matches(longer.data(), longer.size()), kSdiPayloadNone) << more;
  }
  // A plain codestream start.
  std::vector<u8> plain(1000, 0);
  plain[0] = 0xFF;
  plain[1] = 0x10;
  EXPECT_EQ(sdi_preamble_matches(plain.data(), plain.size()), kSdiPayloadNone);
  EXPECT_EQ(sdi_preamble_matches(nullptr, 1000), kSdiPayloadNone);
  EXPECT_EQ(sdi_preamble_matches(good.data(), 0), kSdiPayloadNone);
}

// A buffer shorter than its preamble is refused without being read.
TEST(SdiPayloadDetection, BufferShorterThanItsPreambleIsNotRead) {
  for (u64 total : {4u, 50u, 87u}) {
    test::guard_buffer tiny = test::guard_buffer::ending_at_guard(total);
    EXPECT_EQ(sdi_preamble_matches(tiny.data(), total), kSdiPayloadNone) << total;
  }
}

TEST(SdiPayloadDetection, CheckPreambleSampleCounts) {
  const std::vector<u8> preamble = test::sdi_filler_preamble(3);
  EXPECT_EQ(sdi_check_preamble(preamble.data(), 75), 0);
  EXPECT_EQ(sdi_check_preamble(preamble.data(), 74), -1);
  EXPECT_EQ(sdi_check_preamble(preamble.data(), 72), -1);  // first sample is 75, not 72
  EXPECT_EQ(sdi_check_preamble(preamble.data(), -3), -1);
  EXPECT_EQ(sdi_check_preamble(nullptr, 0), 0);
  EXPECT_EQ(sdi_check_preamble(nullptr, 1), -1);
  EXPECT_EQ(sdi_check_preamble_pattern(preamble.data(), 75, 43), -1);
}

}  // namespace
}  // namespace zorvik
