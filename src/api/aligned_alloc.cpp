// Heap allocation with a per-thread counter that tests can arm to fail one
// chosen request.
#include "api/aligned_alloc.h"

#include <cstdlib>
#include <limits>

#include "api/alloc_failure_hook.h"

namespace zorvik {

namespace {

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

}  // namespace

void alloc_fail_at(u64 k) {
  counter.requests = 0;
  counter.fail_at = k;
}

void alloc_hook_reset() { counter = alloc_counter{}; }

u64 alloc_count() { return counter.requests; }

void* mem_alloc(u64 bytes) {
  if (request_fails()) return nullptr;
  if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
}

void* mem_calloc(u64 count, u64 size) {
  if (request_fails()) return nullptr;
  u64 bytes = 0;
  if (!mul_u64(count, size, &bytes) || bytes > std::numeric_limits<size_t>::max()) return nullptr;
  return std::calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
}

void mem_free(void* block) { std::free(block); }

void* mem_alloc_aligned(u64 bytes) {
  if (request_fails()) return nullptr;
  // aligned_alloc wants a multiple of the alignment.
  u64 rounded = 0;
  if (!add_u64(bytes == 0 ? 1 : bytes, kBufferAlignment - 1, &rounded)) return nullptr;
  rounded &= ~(kBufferAlignment - 1);
  if (rounded > std::numeric_limits<size_t>::max()) return nullptr;
  return std::aligned_alloc(kBufferAlignment, static_cast<size_t>(rounded));
}

void mem_free_aligned(void* block) { std::free(block); }

}  // namespace zorvik
