// Readable-bytes waits of a slot: plain ranges, the raise of the readable
// count from another thread, and ranges that can never become readable.
#include "decoder/slot_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "decoder/worker.h"
#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"
#include "support/guard_buffer.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

struct plain_slot : ::testing::Test {
  std::vector<u8> bytes = std::vector<u8>(1000);
  slot_record slot{};

  void SetUp() override { slot_set_codestream(&slot, bytes.data(), static_cast<i64>(bytes.size()), 100); }
};

// Starts a wait on its own thread; done() tells whether it has returned.
class waiter {
 public:
  waiter(slot_record* slot, u64 offset, u64 length)
      : thread_([this, slot, offset, length] {
          result_ = slot_wait_bytes(slot, offset, length);
          done_ = true;
        }) {}
  ~waiter() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  const u8* join() {
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  const u8* result_ = nullptr;
  std::thread thread_;
};

using SlotWaitPlain = plain_slot;

TEST_F(SlotWaitPlain, ReadableRangeReturnsAtOnce) {
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 100), bytes.data());
  EXPECT_EQ(slot_wait_bytes(&slot, 40, 60), bytes.data() + 40);
  EXPECT_EQ(slot_wait_bytes(&slot, 100, 0), bytes.data() + 100);
}

TEST_F(SlotWaitPlain, WaiterWakesWhenCountIsRaisedFromAnotherThread) {
  waiter w(&slot, 500, 100);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(w.done());
  // A raise that does not reach the range leaves the waiter waiting.
  slot_raise_readable(&slot, 599);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(w.done());
  slot_raise_readable(&slot, 600);
  EXPECT_EQ(w.join(), bytes.data() + 500);
}

TEST_F(SlotWaitPlain, ManySmallRaisesReachTheEnd) {
  waiter w(&slot, 0, 1000);
  for (i64 count = 101; count <= 1000; ++count) slot_raise_readable(&slot, count);
  EXPECT_EQ(w.join(), bytes.data());
}

TEST_F(SlotWaitPlain, SeveralWaitersAllWake) {
  std::vector<std::unique_ptr<waiter>> waiters;
  for (u64 offset : {200, 400, 900}) waiters.push_back(std::make_unique<waiter>(&slot, offset, 100));
  slot_raise_readable(&slot, 1000);
  EXPECT_EQ(waiters[0]->join(), bytes.data() + 200);
  EXPECT_EQ(waiters[1]->join(), bytes.data() + 400);
  EXPECT_EQ(waiters[2]->join(), bytes.data() + 900);
}

// The count can be read while a waiter blocks: the wait does not keep the
// slot's mutex.
TEST_F(SlotWaitPlain, CountCanBeReadWhileAWaiterBlocks) {
  waiter w(&slot, 0, 1000);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slot_readable(&slot), 100);
  slot_raise_readable(&slot, 1000);
  EXPECT_EQ(w.join(), bytes.data());
}

// Closing the slot (the decoder's release) ends a blocked wait and every
// later one with nullptr; bytes that are readable are still handed out.
TEST_F(SlotWaitPlain, CloseEndsBlockedAndLaterWaits) {
  std::vector<std::unique_ptr<waiter>> waiters;
  for (u64 offset : {200, 500}) waiters.push_back(std::make_unique<waiter>(&slot, offset, 100));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (slot_waiters(&slot) != 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(slot_waiters(&slot), 2u);
  EXPECT_FALSE(slot_closed(&slot));
  slot_close(&slot);
  EXPECT_TRUE(slot_closed(&slot));
  for (auto& w : waiters) EXPECT_EQ(w->join(), nullptr);
  EXPECT_EQ(slot_waiters(&slot), 0u);
  EXPECT_EQ(slot_wait_bytes(&slot, 100, 1), nullptr) << "a wait after the close returns at once";
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 100), bytes.data());
  // A new codestream, as a probe sets it, does not reopen the slot.
  slot_set_codestream(&slot, bytes.data(), 1000, 10);
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 11), nullptr);
}

TEST_F(SlotWaitPlain, SmallerCountChangesNothing) {
  slot_raise_readable(&slot, 500);
  slot_raise_readable(&slot, 300);
  EXPECT_EQ(slot_readable(&slot), 500);
}

// Beyond the total size the count is accepted, and waits still end at the
// total size.
TEST_F(SlotWaitPlain, CountBeyondTotalIsAccepted) {
  slot_raise_readable(&slot, 5000);
  EXPECT_EQ(slot_readable(&slot), 5000);
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 1000), bytes.data());
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 1001), nullptr);
}

// Ranges that can never become readable fail at once instead of waiting;
// nothing is readable beyond byte 100, so a wait would hang the test.
TEST_F(SlotWaitPlain, RangeBeyondTotalFailsWithoutWaiting) {
  constexpr u64 kMax = std::numeric_limits<u64>::max();
  const struct {
    u64 offset;
    u64 length;
  } cases[] = {{0, 1001}, {999, 2},  {1000, 1},    {1001, 0},
               {kMax, 2}, {2, kMax}, {kMax, kMax}, {u64{1} << 63, u64{1} << 63}};
  for (const auto& c : cases) {
    EXPECT_EQ(slot_wait_bytes(&slot, c.offset, c.length), nullptr) << c.offset << " + " << c.length;
  }
}

TEST(SlotWaitUnprobed, NoCodestreamOrNegativeTotalFails) {
  slot_record slot{};
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 0), nullptr);
  u8 byte = 0;
  slot_set_codestream(&slot, &byte, -5, 1);
  EXPECT_EQ(slot_wait_bytes(&slot, 0, 1), nullptr);
  EXPECT_EQ(slot_wait_bytes_sdi(&slot, 0, 1), nullptr);
}

// A new codestream wakes a waiter of the old one only when its bytes are
// readable in the new one (the probe sets the count for each frame).
TEST(SlotWaitUnprobed, NewCodestreamReleasesAWaiterWhoseRangeIsReadable) {
  std::vector<u8> first(100), second(100);
  slot_record slot{};
  slot_set_codestream(&slot, first.data(), 100, 10);
  waiter w(&slot, 20, 10);
  slot_set_codestream(&slot, second.data(), 100, 100);
  const u8* got = w.join();
  EXPECT_TRUE(got == first.data() + 20 || got == second.data() + 20);
}

TEST(SlotWaitPreamble, FollowsSampleCount) {
  // k = (total x 3 / 4) mod 66; preamble = (264 + 4k) / 3.
  EXPECT_EQ(sdi_preamble_for_total(0).bytes, 88u);
  EXPECT_EQ(sdi_preamble_for_total(88).bytes, 88u);  // 66 samples: k = 0
  EXPECT_EQ(sdi_preamble_for_total(92).bytes, 92u);  // 69 samples: k = 3
  EXPECT_EQ(sdi_preamble_for_total(7).bytes, 94u);   // 5 samples: k = 5
  const u64 huge = std::numeric_limits<u64>::max();
  const unsigned __int128 samples = static_cast<unsigned __int128>(huge) * 3 / 4;
  EXPECT_EQ(sdi_preamble_for_total(huge).bytes, (264 + 4 * static_cast<u64>(samples % 66)) / 3);
}

// SDI-mapped input. The buffer is a preamble of 88 bytes (a total size of a
// multiple of 88 makes k = 0) followed by kBlocks mapped blocks; mapped block
// b carries a payload whose first byte of every 5-byte group is `tag`, the
// other bytes 0, so each block's payload tells which mapped bytes it came
// from.
constexpr u64 kBlocks = 6;
constexpr u64 kPreamble = 88;
constexpr u64 kTotal = kPreamble + kBlocks * kSdiMappedBlockBytes;

// Writes a mapped block whose 16 groups are unflagged and carry `tag` in
// their first payload byte.
void write_block(u8* block, u8 tag) {
  u32 samples[66];
  for (u32& s : samples) s = 64;  // value 0
  for (u32 g = 0; g < 16; ++g) samples[2 + 4 * g] = 64 + tag;
  for (u32 word = 0; word < 22; ++word) {
    const u32 v = samples[3 * word] | samples[3 * word + 1] << 10 | samples[3 * word + 2] << 20;
    for (u32 byte = 0; byte < 4; ++byte) block[4 * word + byte] = static_cast<u8>(v >> (8 * byte));
  }
}

struct SlotWaitSdi : ::testing::Test {
  // Ends at an inaccessible page: a read of a mapped byte past the buffer
  // crashes.
  test::guard_buffer mapped = test::guard_buffer::ending_at_guard(kTotal);
  slot_record slot{};

  u8* block(u64 b) { return mapped.data() + kPreamble + b * kSdiMappedBlockBytes; }
  void tag_blocks(u8 base) {
    for (u64 b = 0; b < kBlocks; ++b) write_block(block(b), static_cast<u8>(base + b));
  }
  void SetUp() override {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(mapped.data() + kPreamble) % 8, 0u);
    tag_blocks(10);
    slot_set_codestream(&slot, mapped.data(), kTotal, kPreamble);
    sdi_unmapper* unmapper = sdi_unmapper_create(mapped.data() + kPreamble, kBlocks * kSdiMappedBlockBytes, 0);
    ASSERT_NE(unmapper, nullptr);
    slot_set_unmapper(&slot, unmapper);
  }
  void TearDown() override { slot_set_unmapper(&slot, nullptr); }
  // Tag of payload block b as unmapped so far.
  u8 payload_tag(u64 b) { return sdi_unmapper_payload(slot.unmapper)[b * kSdiPayloadBlockBytes]; }
};

// A range of blocks 2 and 3 waits for exactly their mapped bytes and
// unmaps exactly them: blocks 1 and 4, changed afterwards, unmap with their
// new contents, while 2 and 3 are not unmapped a second time.
TEST_F(SlotWaitSdi, UnmapsExactlyTheCoveringBlocks) {
  const u64 offset = 2 * 80 + 10;
  const u64 length = 2 * 80 - 20;  // payload bytes 170 .. 309: blocks 2 and 3
  slot_raise_readable(&slot, kPreamble + 4 * kSdiMappedBlockBytes);
  u8* range = slot_wait_bytes_sdi(&slot, offset, length);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range, sdi_unmapper_payload(slot.unmapper) + offset);
  EXPECT_EQ(payload_tag(2), 12);
  EXPECT_EQ(payload_tag(3), 13);

  tag_blocks(100);
  slot_raise_readable(&slot, kTotal);
  ASSERT_NE(slot_wait_bytes_sdi(&slot, 0, kBlocks * kSdiPayloadBlockBytes), nullptr);
  const u8 expected[kBlocks] = {100, 101, 12, 13, 104, 105};
  for (u64 b = 0; b < kBlocks; ++b) EXPECT_EQ(payload_tag(b), expected[b]) << "block " << b;
}

TEST_F(SlotWaitSdi, WaitsForTheWholeLastBlock) {
  // Payload byte 240 lies in block 3, whose mapped bytes end at
  // preamble + 4 x 88.
  slot_raise_readable(&slot, kPreamble + 4 * kSdiMappedBlockBytes - 1);
  std::atomic<bool> done{false};
  u8* got = nullptr;
  std::thread waiter([&] {
    got = slot_wait_bytes_sdi(&slot, 240, 1);
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  slot_raise_readable(&slot, kPreamble + 4 * kSdiMappedBlockBytes);
  waiter.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 13);
}

TEST_F(SlotWaitSdi, CloseEndsABlockedWait) {
  slot_raise_readable(&slot, kPreamble + 4 * kSdiMappedBlockBytes - 1);
  std::atomic<bool> done{false};
  u8* got = reinterpret_cast<u8*>(1);
  std::thread waiter([&] {
    got = slot_wait_bytes_sdi(&slot, 240, 1);
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (slot_waiters(&slot) != 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(slot_waiters(&slot), 1u);
  slot_close(&slot);
  waiter.join();
  EXPECT_EQ(got, nullptr);
  EXPECT_NE(slot_wait_bytes_sdi(&slot, 0, 80), nullptr) << "readable blocks are still handed out";
}

TEST_F(SlotWaitSdi, OverlappingWaitsOnSeveralThreadsAgree) {
  std::vector<std::thread> threads;
  std::vector<u8*> got(8);
  for (u64 t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = slot_wait_bytes_sdi(&slot, 40 * t, 100); });
  }
  slot_raise_readable(&slot, kTotal);
  for (auto& thread : threads) thread.join();
  for (u64 t = 0; t < got.size(); ++t) {
    ASSERT_NE(got[t], nullptr) << t;
    for (u64 i = 0; i < 100; i += 5) EXPECT_EQ(got[t][i], 10 + (40 * t + i) / 80) << t << " " << i;
  }
}

// Ranges the mapped buffer cannot hold fail at once.
TEST_F(SlotWaitSdi, RangeBeyondTheBlocksFailsWithoutWaiting) {
  constexpr u64 kMax = std::numeric_limits<u64>::max();
  const u64 capacity = kBlocks * kSdiPayloadBlockBytes;
  const struct {
    u64 offset;
    u64 length;
  } cases[] = {{0, capacity + 1}, {capacity, 1}, {kMax, 1}, {1, kMax}, {kMax / 80 * 80, 80}};
  for (const auto& c : cases) {
    EXPECT_EQ(slot_wait_bytes_sdi(&slot, c.offset, c.length), nullptr) << c.offset << " + " << c.length;
  }
  // The total size ends before the last block: its range fails too.
  slot_set_codestream(&slot, mapped.data(), kTotal - 1, kPreamble);
  EXPECT_EQ(slot_wait_bytes_sdi(&slot, capacity - 1, 1), nullptr);
}

// An unmapper over fewer blocks than the total size holds: a range past its
// blocks fails instead of writing past its payload buffer.
TEST_F(SlotWaitSdi, RangeBeyondTheUnmappersBlocksFails) {
  slot_set_unmapper(&slot, sdi_unmapper_create(mapped.data() + kPreamble, 2 * kSdiMappedBlockBytes, 0));
  ASSERT_NE(slot.unmapper, nullptr);
  slot_raise_readable(&slot, kTotal);
  EXPECT_NE(slot_wait_bytes_sdi(&slot, 0, 160), nullptr);
  EXPECT_EQ(slot_wait_bytes_sdi(&slot, 100, 100), nullptr);
}

TEST_F(SlotWaitSdi, NoUnmapperFails) {
  slot_set_unmapper(&slot, nullptr);
  slot_raise_readable(&slot, kTotal);
  EXPECT_EQ(slot_wait_bytes_sdi(&slot, 0, 1), nullptr);
}

}  // namespace
}  // namespace zorvik
