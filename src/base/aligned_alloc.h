// Heap allocation used by the decoder's own buffers: plain and 32-byte
// aligned blocks with sizes in 64 bits. In the testing core (built with
// ZORVIK_TEST_HOOKS) every request also passes one counter so that tests can
// make a chosen allocation fail, and every block is counted in a process-wide
// statistic of the bytes held (for the benchmark); the shipped library has
// neither.
#pragma once
#include "base/base.h"

namespace zorvik {

// Alignment of line and frame buffers (one AVX2 register).
inline constexpr u64 kBufferAlignment = 32;

// `bytes` uninitialised bytes, or nullptr when memory runs out. A request of
// 0 bytes still returns a distinct block, so nullptr always means failure.
void* mem_alloc(u64 bytes);

// `count` x `size` bytes set to zero, or nullptr when memory runs out or the
// product does not fit in 64 bits.
void* mem_calloc(u64 count, u64 size);

// Frees a block of mem_alloc or mem_calloc; nullptr is accepted.
void mem_free(void* block);

// `bytes` uninitialised bytes starting on a 32-byte boundary, or nullptr.
void* mem_alloc_aligned(u64 bytes);

// Frees a block of mem_alloc_aligned; nullptr is accepted.
void mem_free_aligned(void* block);

#if defined(ZORVIK_TEST_HOOKS)
// Process-wide statistic of the blocks above, over all threads and decoders:
// the bytes requested by the blocks not yet freed, and the most that were
// held at once since the start or the last reset. Only the testing core
// keeps it; the library itself never reads it.
u64 mem_stats_current();
u64 mem_stats_peak();
// Starts a new peak from the bytes held now.
void mem_stats_reset_peak();
#endif

// a x b, or false when the product does not fit in 64 bits.
inline bool mul_u64(u64 a, u64 b, u64* product) { return !__builtin_mul_overflow(a, b, product); }

// a + b, or false when the sum does not fit in 64 bits.
inline bool add_u64(u64 a, u64 b, u64* sum) { return !__builtin_add_overflow(a, b, sum); }

}  // namespace zorvik
