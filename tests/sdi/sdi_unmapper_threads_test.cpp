// Several threads reading overlapping ranges of one unmapper while blocks are
// still being unmapped, and end searches racing with them (meant for the
// ThreadSanitizer build as much as the normal one).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "sdi_v210_coding.h"
#include "support/sdi_mapper.h"

namespace zorvik {
namespace {

TEST(SdiUnmapperThreads, OverlappingReadersSeeThePayload) {
  constexpr std::size_t kPayload = 80 * 400 - 13;
  std::vector<u8> payload(kPayload);
  std::mt19937 fill(11);
  for (u8& b : payload) b = static_cast<u8>(fill());
  payload.back() = 0x00;
  std::vector<u8> carried = payload;
  carried.push_back(0xFF);
  const std::vector<u8> mapped = test::sdi_map_blocks(carried, 0);

  for (int round = 0; round < 5; ++round) {
    sdi_unmapper* un = sdi_unmapper_create(mapped.data(), mapped.size(), 1);
    ASSERT_NE(un, nullptr);
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 rng(round * 100 + t);
        while (!go.load()) std::this_thread::yield();
        // Ranges that start near the same places and share edge blocks.
        for (int i = 0; i < 300; ++i) {
          const u64 offset = (rng() % 40) * 80 * 10 + rng() % 160;
          const u64 length = std::min<u64>(rng() % 1200, kPayload - std::min<u64>(offset, kPayload));
          if (offset + length > kPayload) continue;
          const u8* at = sdi_unmapper_read(un, offset, length);
          if (at == nullptr || std::memcmp(at, payload.data() + offset, length) != 0) ++failures;
          if (static_cast<u32>(i % 50) == t && sdi_unmapper_find_end(un) != kPayload) ++failures;
          const u8* end = sdi_unmapper_payload_end(un);
          if (end != sdi_unmapper_payload(un) && end != sdi_unmapper_payload(un) + kPayload) ++failures;
        }
      });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0) << round;
    EXPECT_EQ(sdi_unmapper_find_end(un), kPayload);
    EXPECT_EQ(sdi_unmapper_payload_size(un), kPayload);
    sdi_unmapper_free(un);
  }
}

TEST(SdiUnmapperThreads, ConcurrentEndSearchesAgree) {
  std::vector<u8> carried(800, 0x33);
  carried[790] = 0xFF;
  const std::vector<u8> mapped = test::sdi_map_blocks(carried, 0);
  for (int round = 0; round < 20; ++round) {
    sdi_unmapper* un = sdi_unmapper_create(mapped.data(), mapped.size(), 1);
    ASSERT_NE(un, nullptr);
    std::vector<u64> found(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&, t] {
        found[t] = sdi_unmapper_find_end(un);
        // The last block, unmapped by whichever search ran, reads back whole.
        const u8* last = sdi_unmapper_read(un, 720, 80);
        if (last == nullptr || last[70] != 0xFF || last[0] != 0x33) found[t] = 0;
      });
    }
    for (std::thread& th : threads) th.join();
    for (u64 f : found) EXPECT_EQ(f, 790u);
    sdi_unmapper_free(un);
  }
}

}  // namespace
}  // namespace zorvik
