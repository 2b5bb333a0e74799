// The V210 SDI unmapper against the test-side mapper: block coding, the
// escape of every top-bit pattern, covering blocks, reads, the end marker and
// misaligned input.
#include "sdi_v210_coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc_failure_hook.h"
#include "support/guard_buffer.h"
#include "support/sdi_mapper.h"

namespace zorvik {
namespace {

using test::guard_buffer;

std::vector<u8> random_bytes(std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> bytes(n);
  for (u8& b : bytes) b = static_cast<u8>(rng());
  return bytes;
}

// One block's 80 payload bytes as the library unmaps them.
std::vector<u8> unmap_block(const std::vector<u8>& mapped88) {
  std::vector<u8> payload(80, 0xCD);
  sdi_v210_decode_block(mapped88.data(), payload.data());
  return payload;
}

std::vector<u8> block_of_samples(std::vector<u32> samples) {
  samples.resize(66, 64);
  return test::sdi_pack_samples(samples);
}

// Owns an unmapper and frees it.
struct unmapper_ptr {
  sdi_unmapper* u;
  explicit unmapper_ptr(sdi_unmapper* unmapper) : u(unmapper) {}
  ~unmapper_ptr() { sdi_unmapper_free(u); }
  unmapper_ptr(const unmapper_ptr&) = delete;
  unmapper_ptr& operator=(const unmapper_ptr&) = delete;
};

TEST(SdiV210Block, UnflaggedGroupsPackTheirWordsLittleEndian) {
  std::vector<u32> samples = {64, 64};
  std::vector<u32> words;
  for (u32 i = 0; i < 64; ++i) {
    words.push_back((i * 37 + 5) % 896);  // legal words: top digit at most 6
    samples.push_back(words.back() + 64);
  }
  const std::vector<u8> payload = unmap_block(block_of_samples(samples));
  for (u32 g = 0; g < 16; ++g) {
    u64 expected = 0;
    for (u32 i = 0; i < 4; ++i) expected |= static_cast<u64>(words[4 * g + i]) << (10 * i);
    for (u32 b = 0; b < 5; ++b) EXPECT_EQ(payload[5 * g + b], static_cast<u8>(expected >> (8 * b))) << g << "/" << b;
  }
}

TEST(SdiV210Block, WorkedEscapedGroups) {
  struct example {
    std::vector<u32> samples;
    std::vector<u8> first_bytes;
  };
  const example examples[] = {
      // Group 0 flagged, pattern 3288 (four digits 7): four words of 1023.
      {{192, 64, 191, 575, 575, 959}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Pattern 0 flagged: one digit 7 at position 0.
      {{192, 64, 191, 64, 64, 64}, {0xFF, 0x03, 0x00, 0x00, 0x00}},
  };
  for (const example& e : examples) {
    const std::vector<u8> payload = unmap_block(block_of_samples(e.samples));
    std::vector<u8> expected = e.first_bytes;
    expected.resize(80, 0);
    EXPECT_EQ(payload, expected);
  }
  // Group 15 flagged through bit 0 of the second flag sample.
  std::vector<u32> samples(66, 64);
  samples[1] = 65;
  samples[62] = 191;
  samples[63] = 575;
  samples[64] = 575;
  samples[65] = 959;
  const std::vector<u8> payload = unmap_block(test::sdi_pack_samples(samples));
  for (u32 i = 0; i < 75; ++i) EXPECT_EQ(payload[i], 0) << i;
  for (u32 i = 75; i < 80; ++i) EXPECT_EQ(payload[i], 0xFF) << i;
}

// Escaped patterns are told apart from carried ones by the group's flag, so
// the code only needs to be one to one among the escaped patterns.
TEST(SdiV210Block, EscapeCodeIsOneToOneAndKeepsDigitsBelowSeven) {
  std::vector<int> seen(kSdiUnescapeEntries, 0);
  u32 escaped_count = 0;
  for (u32 v = 0; v < kSdiUnescapeEntries; ++v) {
    const u32 e = sdi_v210_escape_pattern(v);
    ASSERT_EQ(e, test::sdi_test_escape(v)) << v;
    ASSERT_LT(e, kSdiUnescapeEntries);
    if (e != v) {
      ++seen[e];
      ++escaped_count;
      for (u32 i = 0; i < 4; ++i) EXPECT_LE(e >> (3 * i) & 7, 6u) << v;
    }
  }
  EXPECT_EQ(escaped_count, 1695u);
  for (u32 e = 0; e < kSdiUnescapeEntries; ++e) EXPECT_LE(seen[e], 1) << e;
}

// Every 12-bit top-bit pattern, in every group position, with random low
// bits: the mapping stays within 64..959 and unmaps to the original bytes.
TEST(SdiV210Block, EveryTopBitPatternRoundTrips) {
  std::mt19937 rng(4096);
  for (u32 pattern = 0; pattern < kSdiUnescapeEntries; ++pattern) {
    std::vector<u8> payload = random_bytes(80, pattern);
    const u32 g = pattern % 16;
    u64 value = 0;
    for (u32 i = 0; i < 4; ++i) {
      const u64 word = (static_cast<u64>(pattern >> (3 * i) & 7) << 7) | (rng() & 127);
      value |= word << (10 * i);
    }
    for (u32 b = 0; b < 5; ++b) payload[5 * g + b] = static_cast<u8>(value >> (8 * b));
    const std::vector<u32> samples = test::sdi_map_block_samples(payload.data());
    for (u32 s : samples) ASSERT_TRUE(s >= 64 && s <= 959) << pattern;
    ASSERT_EQ(unmap_block(test::sdi_pack_samples(samples)), payload) << "pattern " << pattern;
  }
}

// Samples that no mapping produces (0..63, 960..1023) give some bytes
// without reading or writing outside the block and the table.
TEST(SdiV210Block, IllegalSamplesStayInBounds) {
  for (u32 sample : {0u, 1u, 63u, 960u, 1023u}) {
    const std::vector<u8> block = block_of_samples(std::vector<u32>(66, sample));
    guard_buffer in = guard_buffer::copy_ending_at_guard(block.data(), block.size());
    guard_buffer out = guard_buffer::ending_at_guard(80);
    sdi_v210_decode_block(in.data(), out.data());
    std::vector<u8> again(80);
    sdi_v210_decode_block(in.data(), again.data());
    EXPECT_EQ(std::memcmp(out.data(), again.data(), 80), 0) << sample;
  }
}

TEST(SdiUnmapperCreate, SizesAndCapacity) {
  std::vector<u8> mapped(176);
  {
    unmapper_ptr one(sdi_unmapper_create(mapped.data(), 88, 0));
    ASSERT_NE(one.u, nullptr);
    EXPECT_EQ(sdi_unmapper_capacity(one.u), 80u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sdi_unmapper_payload(one.u)) % 32, 0u);
  }
  {
    unmapper_ptr two(sdi_unmapper_create(mapped.data(), 176, 1));
    ASSERT_NE(two.u, nullptr);
    EXPECT_EQ(sdi_unmapper_capacity(two.u), 160u);
  }
  for (u64 bad : {0ull, 1ull, 87ull, 100ull, 175ull})
    EXPECT_EQ(sdi_unmapper_create(mapped.data(), bad, 0), nullptr) << bad;
  sdi_unmapper_free(nullptr);
}

TEST(SdiUnmapperCreate, EachAllocationFailureGivesNullWithoutLeak) {
  std::vector<u8> mapped(880);
  alloc_hook_reset();
  sdi_unmapper_free(sdi_unmapper_create(mapped.data(), mapped.size(), 1));
  const u64 allocations = alloc_count();
  ASSERT_GE(allocations, 2u);
  for (u64 k = 1; k <= allocations; ++k) {
    alloc_hook_reset();
    alloc_fail_at(k);
    EXPECT_EQ(sdi_unmapper_create(mapped.data(), mapped.size(), 1), nullptr) << k;
  }
  alloc_hook_reset();
}

TEST(SdiUnmapperBlockRange, CoveringBlocks) {
  struct row {
    u64 offset, length, mapped_offset, mapped_length;
  };
  const row rows[] = {
      {0, 0, 0, 0},
      {79, 2, 0, 176},
      {80, 80, 88, 88},
      {0, 128, 0, 176},
      {5, 0, 0, 88},
      {0, 80, 0, 88},
      {0, 81, 0, 176},
      {159, 1, 88, 88},
      {160, 0, 176, 0},
      {799, 1, 792, 88},
      {1, 79, 0, 88},
      {1, 80, 0, 176},
      {80 * 1000 + 3, 160, 88 * 1000, 88 * 3},
  };
  for (const row& r : rows) {
    u64 mo = 1, ml = 1;
    sdi_unmapper_block_range(nullptr, r.offset, r.length, &mo, &ml);
    EXPECT_EQ(mo, r.mapped_offset) << r.offset << "+" << r.length;
    EXPECT_EQ(ml, r.mapped_length) << r.offset << "+" << r.length;
  }
  // Ranges whose mapped extent does not fit in 64 bits saturate instead of
  // wrapping to a small, readable-looking range.
  const u64 max = ~u64{0};
  u64 mo = 0, ml = 0;
  sdi_unmapper_block_range(nullptr, 0, max, &mo, &ml);
  EXPECT_EQ(mo, 0u);
  EXPECT_EQ(ml, max);
  sdi_unmapper_block_range(nullptr, max, 0, &mo, &ml);
  EXPECT_EQ(mo, max);
  sdi_unmapper_block_range(nullptr, max - 10, 100, &mo, &ml);
  EXPECT_EQ(mo, max);
}

// Random payloads of awkward sizes mapped by the test mapper come back
// whole and in arbitrary sub-ranges.
TEST(SdiUnmapperRead, RandomPayloadsRoundTrip) {
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 5u, 79u, 80u, 81u, 159u, 160u, 161u, 1000u, 4321u, 12345u}) {
    const std::vector<u8> payload = random_bytes(size, static_cast<u32>(size));
    const std::vector<u8> mapped = test::sdi_map_blocks(payload, 0xA5);
    unmapper_ptr un(sdi_unmapper_create(mapped.data(), mapped.size(), 0));
    ASSERT_NE(un.u, nullptr);
    EXPECT_EQ(sdi_unmapper_payload_size(un.u), (size + 79) / 80 * 80);
    for (int i = 0; i < 20; ++i) {
      const u64 offset = rng() % size;
      const u64 length = rng() % (size - offset + 1);
      const u8* at = sdi_unmapper_read(un.u, offset, length);
      ASSERT_EQ(at, sdi_unmapper_payload(un.u) + offset);
      ASSERT_EQ(std::memcmp(at, payload.data() + offset, length), 0) << size << " " << offset << "+" << length;
    }
    const u8* all = sdi_unmapper_read(un.u, 0, size);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::vector<u8>(all, all + size), payload) << size;
    for (std::size_t i = size; i < mapped.size() / 88 * 80; ++i) EXPECT_EQ(all[i], 0xA5) << i;
  }
}

// Reads never reach beyond the mapped blocks: the input ends at a guard
// page, and ranges beyond the last block are refused.
TEST(SdiUnmapperRead, RangesBeyondTheLastBlockAreRefused) {
  const std::vector<u8> payload = random_bytes(240, 3);
  const std::vector<u8> mapped = test::sdi_map_blocks(payload);
  guard_buffer in = guard_buffer::copy_ending_at_guard(mapped.data(), mapped.size());
  unmapper_ptr un(sdi_unmapper_create(in.data(), in.size(), 0));
  ASSERT_NE(un.u, nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 240, 0), sdi_unmapper_payload(un.u) + 240);
  EXPECT_EQ(sdi_unmapper_read(un.u, 0, 241), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 239, 2), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 241, 0), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 320, 0), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 0, ~u64{0}), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, ~u64{0}, 1), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, ~u64{0} - 5, 10), nullptr);
  const u8* all = sdi_unmapper_read(un.u, 0, 240);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(std::vector<u8>(all, all + 240), payload);
}

// Mapped blocks of `payload_with_marker` (the payload as the end-marked mode
// carries it) whose bytes end at a guard page.
struct end_marked : ::testing::Test {
  guard_buffer in = guard_buffer::ending_at_guard(0);
  void map(const std::vector<u8>& carried) {
    const std::vector<u8> mapped = test::sdi_map_blocks(carried, 0);
    in = guard_buffer::copy_ending_at_guard(mapped.data(), mapped.size());
  }
};

using SdiUnmapperEndMarker = end_marked;

TEST_F(SdiUnmapperEndMarker, MarkerPositions) {
  struct row {
    const char* name;
    std::size_t carried_size;
    std::vector<std::pair<std::size_t, u8>> bytes;  // set in an otherwise 0x11 payload
    u64 expected_size;
  };
  const row rows[] = {
      {"last byte", 240, {{239, 0xFF}}, 239},
      {"first byte of last block", 240, {{160, 0xFF}}, 160},
      {"last of several", 240, {{170, 0xFF}, {200, 0xFF}, {202, 0xFF}}, 202},
      {"FF 11 FF 00 00 at the end", 240, {{235, 0xFF}, {236, 0x11}, {237, 0xFF}, {238, 0}, {239, 0}}, 237},
      {"FF only before the last block", 240, {{159, 0xFF}}, 0},
      {"no FF at all", 240, {}, 0},
      {"single block, FF at byte 0", 80, {{0, 0xFF}}, 0},
      {"single block, FF at byte 79", 80, {{79, 0xFF}}, 79},
  };
  for (const row& r : rows) {
    std::vector<u8> carried(r.carried_size, 0x11);
    for (auto [at, value] : r.bytes) carried[at] = value;
    map(carried);
    unmapper_ptr un(sdi_unmapper_create(in.data(), in.size(), 1));
    ASSERT_NE(un.u, nullptr) << r.name;
    EXPECT_EQ(sdi_unmapper_payload_size(un.u), 0u) << r.name;
    EXPECT_EQ(sdi_unmapper_find_end(un.u), r.expected_size) << r.name;
    EXPECT_EQ(sdi_unmapper_payload_size(un.u), r.expected_size) << r.name;
    EXPECT_EQ(sdi_unmapper_payload_end(un.u), sdi_unmapper_payload(un.u) + r.expected_size) << r.name;
    // A second search gives the same answer.
    EXPECT_EQ(sdi_unmapper_find_end(un.u), r.expected_size) << r.name;
  }
}

// The end search is an explicit step: until the caller runs it, nothing
// reads the last block, which here lies in an inaccessible page (as bytes
// not yet received would be), and the size is not yet known.
TEST_F(SdiUnmapperEndMarker, LastBlockIsReadOnlyByTheSearch) {
  std::vector<u8> carried(240, 0x22);
  carried[230] = 0xFF;
  const std::vector<u8> mapped = test::sdi_map_blocks(carried, 0);
  // Only the first two blocks are in accessible memory.
  in = guard_buffer::copy_ending_at_guard(mapped.data(), 176);
  unmapper_ptr un(sdi_unmapper_create(in.data(), 264, 1));
  ASSERT_NE(un.u, nullptr);
  u64 mo = 0, ml = 0;
  sdi_unmapper_end_range(un.u, &mo, &ml);
  EXPECT_EQ(mo, 176u);
  EXPECT_EQ(ml, 88u);
  EXPECT_EQ(sdi_unmapper_payload_size(un.u), 0u);
  EXPECT_EQ(sdi_unmapper_payload_end(un.u), sdi_unmapper_payload(un.u));
  ASSERT_NE(sdi_unmapper_read(un.u, 0, 160), nullptr);
  EXPECT_EQ(sdi_unmapper_payload_size(un.u), 0u);

  // The last block arrives; the search now finds the marker.
  guard_buffer whole = guard_buffer::copy_ending_at_guard(mapped.data(), mapped.size());
  unmapper_ptr complete(sdi_unmapper_create(whole.data(), whole.size(), 1));
  EXPECT_EQ(sdi_unmapper_payload_size(complete.u), 0u);
  EXPECT_EQ(sdi_unmapper_find_end(complete.u), 230u);
  EXPECT_EQ(sdi_unmapper_payload_size(complete.u), 230u);
}

TEST(SdiUnmapperWithoutMarker, SizeIsTheCapacityAndNothingIsRead) {
  // Mapped size claims three blocks; only the first lies in readable memory.
  guard_buffer in = guard_buffer::ending_at_guard(88);
  unmapper_ptr un(sdi_unmapper_create(in.data(), 264, 0));
  ASSERT_NE(un.u, nullptr);
  EXPECT_EQ(sdi_unmapper_payload_size(un.u), 240u);
  EXPECT_EQ(sdi_unmapper_find_end(un.u), 240u);
  EXPECT_EQ(sdi_unmapper_payload_end(un.u), sdi_unmapper_payload(un.u) + 240);
}

TEST(SdiUnmapperMisaligned, EveryRequestLogsAndFails) {
  const std::vector<u8> mapped = test::sdi_map_blocks(random_bytes(160, 9), 0);
  std::vector<u8> storage(mapped.size() + 16);
  u8* start = storage.data() + (8 - reinterpret_cast<std::uintptr_t>(storage.data()) % 8) % 8 + 4;
  std::memcpy(start, mapped.data(), mapped.size());
  unmapper_ptr un(sdi_unmapper_create(start, mapped.size(), 1));
  ASSERT_NE(un.u, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sdi_unmapper_read(un.u, 0, 10), nullptr);
  EXPECT_EQ(sdi_unmapper_read(un.u, 80, 80), nullptr);
  EXPECT_EQ(sdi_unmapper_find_end(un.u), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "sdi-v210-coding input misaligned\n";
  EXPECT_EQ(err, line + line + line);
  EXPECT_EQ(sdi_unmapper_payload_size(un.u), 0u);
  EXPECT_EQ(sdi_unmapper_payload_end(un.u), sdi_unmapper_payload(un.u));
}

}  // namespace
}  // namespace zorvik
