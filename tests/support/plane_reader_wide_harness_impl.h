// The script runner of the wide plane reader, written once over the build tag
// and instantiated by each build's source (plane_reader_wide_avx2.cpp,
// plane_reader_wide_avx512.cpp) with its own flags.
#pragma once
#include <cstring>

#include "slice/plane_reader_wide.h"
#include "support/plane_reader_wide_harness.h"

namespace zorvik::test {
namespace {

// Replays a script of operations on one wide plane reader and records the values and reader state
// that each step leaves. run_script initialises the reader, then alternates run_step and
// snapshot_of on that same object, so a result depends on the steps before it. The assertion
// checks sample entries of the nibble table, where an entry is its index with the four bits
// reversed: 1 (0001) gives 8 (1000).
static_assert(nibble_reverse_table[0] == 0 && nibble_reverse_table[1] == 8 && nibble_reverse_table[2] == 4 &&
              nibble_reverse_table[3] == 12 && nibble_reverse_table[6] == 6 && nibble_reverse_table[11] == 13 &&
              nibble_reverse_table[14] == 7 && nibble_reverse_table[15] == 15);

template <class Build>
wide_reader_snapshot snapshot_of(const plane_reader_wide& r, const u8* start) {
  wide_reader_snapshot s;
  std::memcpy(s.lanes, r.lanes, sizeof s.lanes);
  s.next = r.next;
  s.last_block = r.last_block;
  s.last_block_bytes = r.last_block_bytes;
  s.bits = r.bits;
  // The caller must pass the start the reader was initialised with, because the consumption is
  // counted from it.
  s.consumed = plane_reader_wide_consumed_bits_t<Build>(&r, start);
  return s;
}

template <class Build>
void run_step(plane_reader_wide* r, const wide_step& step, i32 values[8]) {
  // Limits the count before narrowing it, since 2^32 + 3 would otherwise become a plausible 3.
  // Only skip receives the full 64-bit step.n.
  const i32 n = step.n < -1000 ? -1000 : (step.n > 1000 ? 1000 : i32(step.n));
  switch (step.op) {
    case wide_op::deadzone: plane_read_wide_deadzone_t<Build>(r, values, n, step.T, step.shift); break;
    case wide_op::deadzone_signed: plane_read_wide_deadzone_signed_t<Build>(r, values, n, step.T, step.shift); break;
    case wide_op::uniform: plane_read_wide_uniform_t<Build>(r, values, n, step.T, step.shift); break;
    case wide_op::uniform_signed: plane_read_wide_uniform_signed_t<Build>(r, values, n, step.T, step.shift); break;
    case wide_op::uniform_pair: plane_read_wide_uniform_pair_t<Build>(r, values, n, step.m2, step.T, step.shift); break;
    case wide_op::skip: plane_reader_wide_skip_t<Build>(r, step.n); break;
    case wide_op::align: plane_reader_wide_align_t<Build>(r); break;
  }
}

template <class Build>
wide_reader_snapshot run_script(const u8* start, i32 length, const u8* end, const wide_step* steps, std::size_t count,
                                wide_step_result* results) {
  plane_reader_wide r;
  plane_reader_wide_init_t<Build>(&r, start, length, end);
  const wide_reader_snapshot initial = snapshot_of<Build>(r, start);
  for (std::size_t k = 0; k < count; ++k) {
    // skip and align are given no values to write, so clearing keeps their results defined.
    std::memset(results[k].values, 0, sizeof results[k].values);
    run_step<Build>(&r, steps[k], results[k].values);
    results[k].after = snapshot_of<Build>(r, start);
  }
  return initial;
}

}  // namespace
}  // namespace zorvik::test
