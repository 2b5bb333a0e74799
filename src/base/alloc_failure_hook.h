// Test-only control of the allocation counter behind mem_alloc and its
// siblings. The library never calls these; tests use them to make the k-th
// allocation fail and to count how many a call makes. The counter belongs to
// the calling thread, so only allocations made on the test's own thread are
// counted or failed. They exist only in the testing core (zorvik_core_testing,
// built with ZORVIK_TEST_HOOKS), never in the shipped library.
#pragma once
#include "base/base.h"

#if !defined(ZORVIK_TEST_HOOKS)
#  error "the allocation hooks exist only in the testing core: link zorvik_core_testing"
#endif

namespace zorvik {

// From now on, the `k`-th allocation on this thread (1 = the next one) and
// only that one fails. k = 0 disarms.
void alloc_fail_at(u64 k);

// Disarms a pending failure and resets the count.
void alloc_hook_reset();

// Number of allocations requested on this thread since the last reset,
// including the one that was failed.
u64 alloc_count();

}  // namespace zorvik
