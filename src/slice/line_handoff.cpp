/*
 * Hands line buffers from one job to another through a pool whose free buffers are the set bits of
 * an atomic mask. The giving job claims a buffer in begin and publishes its number in a shared
 * atomic word; the receiving job swaps that word for kHandoffTaken and owns whatever buffer it
 * finds. Either side may come first, and a buffer that finds no taker goes back to the pool. A job
 * calls end last, which returns the buffers it still holds.
 */
#include "slice/line_handoff.h"

#include <cstring>

#include "base/aligned_alloc.h"

namespace zorvik {

bool handoff_pool_alloc(handoff_pool* pool, u32 count, u32 line_width) {
  handoff_pool_free(pool);
  if (count == 0 || count > 64) return false;
  u64 line_bytes = 0;
  u64 buffer_bytes = 0;
  if (!mul_u64(line_width, sizeof(i32), &line_bytes) || !mul_u64(line_bytes, kHandoffLines, &buffer_bytes)) {
    return false;
  }
  pool->buffers = static_cast<handoff_buffer*>(mem_calloc(count, sizeof(handoff_buffer)));
  if (pool->buffers == nullptr) return false;
  // Set before the lines are allocated, because handoff_pool_free walks count entries when an
  // allocation fails.
  pool->count = count;
  for (u32 i = 0; i < count; ++i) {
    pool->buffers[i].lines = static_cast<i32*>(mem_alloc_aligned(buffer_bytes));
    if (pool->buffers[i].lines == nullptr) {
      handoff_pool_free(pool);
      return false;
    }
  }
  pool->line_width = line_width;
  // A count of 3 gives mask 0b111; 64 is handled apart because shifting a 64-bit value by 64 is
  // undefined.
  pool->free_mask.store(count == 64 ? ~u64{0} : (u64{1} << count) - 1, std::memory_order_relaxed);
  return true;
}

void handoff_pool_free(handoff_pool* pool) {
  if (pool->buffers != nullptr) {
    for (u32 i = 0; i < pool->count; ++i) mem_free_aligned(pool->buffers[i].lines);
  }
  mem_free(pool->buffers);
  pool->buffers = nullptr;
  pool->count = 0;
  pool->line_width = 0;
  pool->free_mask.store(0, std::memory_order_relaxed);
}

handoff_buffer* handoff_claim(handoff_pool* pool) {
  if (pool == nullptr) return nullptr;
  u64 mask = pool->free_mask.load(std::memory_order_relaxed);
  while (mask != 0) {
    // Isolates the lowest set bit: mask 0b0110 gives 0b0010, so buffer 1 is tried. A failed
    // exchange reloads mask, and the loop goes on with the current free set.
    const u64 bit = mask & (~mask + 1);
    if (pool->free_mask.compare_exchange_weak(mask, mask & ~bit, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
      return &pool->buffers[__builtin_ctzll(bit)];
    }
  }
  return nullptr;
}

void handoff_release(handoff_pool* pool, handoff_buffer* buffer) {
  if (pool == nullptr || buffer == nullptr) return;
  const u64 index = static_cast<u64>(buffer - pool->buffers);
  if (index >= pool->count) return;
  pool->free_mask.fetch_or(u64{1} << index, std::memory_order_release);
}

// The word holds index + 1, since 0 means nothing published. If the word is no longer 0, the taker
// came first and the buffer returns to the pool.
void handoff_publish(handoff_pool* pool, std::atomic<u32>* word, handoff_buffer* buffer) {
  const u32 id = static_cast<u32>(buffer - pool->buffers) + 1;
  u32 expected = 0;
  if (!word->compare_exchange_strong(expected, id, std::memory_order_release, std::memory_order_relaxed)) {
    handoff_release(pool, buffer);
  }
}

namespace {

// The buffer of a word's value, or null for 0, kHandoffTaken or an index
// outside the pool.
handoff_buffer* buffer_of(handoff_pool* pool, u32 value) {
  if (value == 0 || value == kHandoffTaken || value > pool->count) return nullptr;
  return &pool->buffers[value - 1];
}

}  // namespace

// Leaves kHandoffTaken even when nothing was published, so that a later publish fails.
handoff_buffer* handoff_take(handoff_pool* pool, std::atomic<u32>* word) {
  if (pool == nullptr || word == nullptr) return nullptr;
  return buffer_of(pool, word->exchange(kHandoffTaken, std::memory_order_acq_rel));
}

void job_handoff::begin(u32 first_line) {
  if (words.start == nullptr || words.start->load(std::memory_order_relaxed) == kHandoffTaken) return;
  to_upper = handoff_claim(words.pool);
  if (to_upper != nullptr) to_upper->first_line = first_line;
}

void job_handoff::take(u32 end_line, u32 index) {
  from_lower = handoff_take(words.pool, words.end);
  // A buffer that starts at another line does not continue this job's lines.
  if (from_lower != nullptr && from_lower->first_line != end_line) {
    handoff_release(words.pool, from_lower);
    from_lower = nullptr;
  }
  taken_from = index;
}

void job_handoff::publish() {
  if (to_upper != nullptr) handoff_publish(words.pool, words.start, to_upper);
  to_upper = nullptr;
}

void job_handoff::drop_kept() {
  handoff_release(words.pool, to_upper);
  to_upper = nullptr;
}

void job_handoff::end() {
  drop_kept();
  handoff_release(words.pool, from_lower);
  from_lower = nullptr;
}

void job_handoff::keep_flags(u32 index, const u8* all_zero) const {
  std::memcpy(to_upper->all_zero[index], all_zero, sizeof to_upper->all_zero[index]);
}

// Rows count from taken_from: with taken_from 5, index 6 reads row 1. Needs a non-null from_lower
// and index no lower than taken_from.
void job_handoff::restore_flags(u32 index, u8* all_zero) const {
  std::memcpy(all_zero, from_lower->all_zero[index - taken_from], sizeof from_lower->all_zero[0]);
}

// Resets the words to 0 for reuse and frees buffers published but never taken.
void handoff_clear(handoff_pool* pool, std::atomic<u32>* words, u64 count, u64 stride) {
  if (words == nullptr) return;
  for (u64 i = 0; i < count; ++i) {
    const u32 value = words[i * stride].exchange(0, std::memory_order_acquire);
    if (pool != nullptr) handoff_release(pool, buffer_of(pool, value));
  }
}

}  // namespace zorvik
