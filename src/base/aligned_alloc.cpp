// Heap allocation. In the testing core (ZORVIK_TEST_HOOKS) every request
// also passes a per-thread counter that tests can arm to fail one chosen
// request, and every block is counted in a process-wide statistic of the
// bytes held; the shipped library is built without either and does no
// counting work.
//
// Every block carries a 16-byte header right in front of the address handed
// out: the requested size (for the statistic, since the frees are not told
// the size; written in every build, so blocks look the same in both) and the
// distance back to the start of the underlying allocation.
// Plain blocks put the header at the start of a malloc block, which keeps
// malloc's 16-byte alignment; aligned blocks reserve a whole 32-byte unit in
// front, which keeps the 32-byte alignment. Because the header says where the
// allocation starts, mem_free and mem_free_aligned are the same operation and
// a block freed with the other one is still released correctly.
#include "base/aligned_alloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(ZORVIK_TEST_HOOKS)
#  include <atomic>

#  include "base/alloc_failure_hook.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#  define ZORVIK_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ZORVIK_ASAN 1
#  endif
#endif
#if defined(ZORVIK_ASAN)
#  include <sanitizer/asan_interface.h>
#endif

namespace zorvik {

namespace {

#if defined(ZORVIK_TEST_HOOKS)
// Per-thread, so that allocations of unrelated threads never shift the
// count that a test is stepping through.
struct alloc_counter {
  u64 requests = 0;
  u64 fail_at = 0;  // 0: never
};

thread_local alloc_counter counter;

// Counts one request; true when this is the request chosen to fail.
bool request_fails() {
  ++counter.requests;
  return counter.fail_at != 0 && counter.requests == counter.fail_at;
}

// Bytes held by blocks not yet freed, and the most held at once.
std::atomic<u64> bytes_held{0};
std::atomic<u64> bytes_peak{0};

void count_allocated(u64 bytes) {
  const u64 held = bytes_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  u64 peak = bytes_peak.load(std::memory_order_relaxed);
  while (held > peak && !bytes_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
}

void count_released(u64 bytes) { bytes_held.fetch_sub(bytes, std::memory_order_relaxed); }
#else
constexpr bool request_fails() { return false; }
void count_allocated(u64) {}
void count_released(u64) {}
#endif

struct block_header {
  u64 bytes;   // requested size
  u64 offset;  // from the start of the allocation to the block
};
static_assert(sizeof(block_header) == 16);

constexpr u64 kPlainHeaderRoom = sizeof(block_header);  // keeps malloc's 16-byte alignment
constexpr u64 kAlignedHeaderRoom = kBufferAlignment;    // keeps the 32-byte alignment

// Under AddressSanitizer the room in front of a block stays poisoned, so that
// a read or write just before a block is still reported, as it would be
// without the header.
void poison_room(u8* start, u64 room) {
#if defined(ZORVIK_ASAN)
  ASAN_POISON_MEMORY_REGION(start, room);
#else
  (void)start;
  (void)room;
#endif
}

void unpoison_header(u8* block) {
#if defined(ZORVIK_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block - sizeof(block_header), sizeof(block_header));
#else
  (void)block;
#endif
}

// Writes the header in front of the block at `raw` + `room` and counts it.
void* finish_block(void* raw, u64 room, u64 bytes) {
  if (raw == nullptr) return nullptr;
  u8* block = static_cast<u8*>(raw) + room;
  const block_header header{bytes, room};
  std::memcpy(block - sizeof(block_header), &header, sizeof header);
  poison_room(static_cast<u8*>(raw), room);
  count_allocated(bytes);
  return block;
}

// Total bytes of an allocation holding `bytes` behind `room` header bytes,
// rounded up to `multiple` (a power of two); false when it does not fit in a
// size_t.
bool allocation_size(u64 bytes, u64 room, u64 multiple, size_t* total) {
  u64 size = 0;
  if (!add_u64(bytes == 0 ? 1 : bytes, room + multiple - 1, &size)) return false;
  size &= ~(multiple - 1);
  if (size > std::numeric_limits<size_t>::max()) return false;
  *total = static_cast<size_t>(size);
  return true;
}

void release_block(void* block) {
  if (block == nullptr) return;
  unpoison_header(static_cast<u8*>(block));
  block_header header;
  std::memcpy(&header, static_cast<u8*>(block) - sizeof(block_header), sizeof header);
  count_released(header.bytes);
  std::free(static_cast<u8*>(block) - header.offset);
}

}  // namespace

#if defined(ZORVIK_TEST_HOOKS)
void alloc_fail_at(u64 k) {
  counter.requests = 0;
  counter.fail_at = k;
}

void alloc_hook_reset() { counter = alloc_counter{}; }

u64 alloc_count() { return counter.requests; }

u64 mem_stats_current() { return bytes_held.load(std::memory_order_relaxed); }

u64 mem_stats_peak() { return bytes_peak.load(std::memory_order_relaxed); }

void mem_stats_reset_peak() { bytes_peak.store(bytes_held.load(std::memory_order_relaxed), std::memory_order_relaxed); }
#endif

void* mem_alloc(u64 bytes) {
  if (request_fails()) return nullptr;
  size_t total = 0;
  if (!allocation_size(bytes, kPlainHeaderRoom, 1, &total)) return nullptr;
  return finish_block(std::malloc(total), kPlainHeaderRoom, bytes);
}

void* mem_calloc(u64 count, u64 size) {
  if (request_fails()) return nullptr;
  u64 bytes = 0;
  size_t total = 0;
  if (!mul_u64(count, size, &bytes) || !allocation_size(bytes, kPlainHeaderRoom, 1, &total)) return nullptr;
  return finish_block(std::calloc(total, 1), kPlainHeaderRoom, bytes);
}

void mem_free(void* block) { release_block(block); }

void* mem_alloc_aligned(u64 bytes) {
  if (request_fails()) return nullptr;
  // aligned_alloc wants a multiple of the alignment.
  size_t total = 0;
  if (!allocation_size(bytes, kAlignedHeaderRoom, kBufferAlignment, &total)) return nullptr;
  return finish_block(std::aligned_alloc(kBufferAlignment, total), kAlignedHeaderRoom, bytes);
}

void mem_free_aligned(void* block) { release_block(block); }

}  // namespace zorvik
