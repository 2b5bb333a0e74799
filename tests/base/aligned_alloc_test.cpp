// The counted allocator as the testing core builds it: alignment, the
// overflow refusal, the armed failure of one chosen request and the byte
// statistic the decoding benchmark reads.
#include "base/aligned_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/alloc_failure_hook.h"

namespace zorvik {
namespace {

// The request count outlives a single test, so it is cleared on both sides of each one; the
// numbers used with alloc_fail_at and alloc_count then start from the test's own first request.
struct AllocatorHooks : ::testing::Test {
  void SetUp() override { alloc_hook_reset(); }
  void TearDown() override { alloc_hook_reset(); }
};

TEST_F(AllocatorHooks, AlignedBlocksStartOnTheBufferAlignmentAndHoldTheirBytes) {
  for (u64 bytes : {0ull, 1ull, 15ull, 16ull, 31ull, 32ull, 33ull, 1000ull, 4099ull}) {
    u8* block = static_cast<u8*>(mem_alloc_aligned(bytes));
    ASSERT_NE(block, nullptr) << bytes << " bytes";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kBufferAlignment, 0u) << bytes << " bytes";
    // Writing the full requested size exercises the last byte too; for a request of 0 this writes
    // nothing, but the block must still be non-null and aligned.
    std::memset(block, 0xA5, bytes);
    mem_free_aligned(block);
  }
}

TEST_F(AllocatorHooks, CallocZeroesAndRefusesAProductBeyond64Bits) {
  u8* block = static_cast<u8*>(mem_calloc(7, 9));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  mem_free(block);
  // The product is 3 * (2^63 - 1) = 2^64 + 2^63 - 3, which 64 bits cannot hold, so the request
  // must be refused and not served at its wrapped size.
  EXPECT_EQ(mem_calloc(std::numeric_limits<u64>::max() / 2, 3), nullptr);
}

TEST_F(AllocatorHooks, TheArmedRequestAloneFailsAndEveryRequestIsCounted) {
  // The three entry points share one count starting at 1, so the aligned request is number 2;
  // being refused, it still counts towards the 3 expected below.
  alloc_fail_at(2);
  void* first = mem_alloc(8);
  void* second = mem_alloc_aligned(8);
  void* third = mem_calloc(1, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr) << "the second request was armed to fail";
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(alloc_count(), 3u);
  mem_free(first);
  mem_free(third);
  alloc_hook_reset();
  EXPECT_EQ(alloc_count(), 0u);
}

TEST_F(AllocatorHooks, StatisticFollowsTheBytesHeldAndTheirPeak) {
  // Other code in the process may already hold bytes, so the checks compare differences from this
  // starting figure.
  const u64 held_before = mem_stats_current();
  mem_stats_reset_peak();
  void* a = mem_alloc(1000);
  void* b = mem_alloc_aligned(3000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mem_stats_current() - held_before, 4000u);
  mem_free(a);
  EXPECT_EQ(mem_stats_current() - held_before, 3000u);
  EXPECT_EQ(mem_stats_peak() - held_before, 4000u) << "the peak keeps the most held at once";
  mem_free_aligned(b);
  EXPECT_EQ(mem_stats_current(), held_before);
  mem_stats_reset_peak();
  EXPECT_EQ(mem_stats_peak(), held_before) << "a reset starts the peak from the bytes held now";
}

}  // namespace
}  // namespace zorvik
