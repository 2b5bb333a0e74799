// Plain entry points to the wide plane reader of the vector builds
// (slice/plane_reader_wide.h), for test code compiled with the baseline
// flags: each build's sources (plane_reader_wide_avx2.cpp,
// plane_reader_wide_avx512.cpp) are compiled with that build's instruction
// set, and the test calls them only after checking that the CPU has it.
//
// A run initialises one reader, takes a snapshot of it, then carries out a
// script of steps and records the values and the reader state after each.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "slice/bitreader.h"

namespace zorvik::test {

enum class wide_op : u8 { deadzone, deadzone_signed, uniform, uniform_signed, uniform_pair, skip, align };

struct wide_step {
  wide_op op;
  i64 n;       // bits per lane: m, n, m1 of a pair, or the skip length
  i32 m2 = 0;  // uniform_pair: bits per lane of the second group
  i32 T = 0;
  i32 shift = 0;
};

// The fields of the reader, and its consumption counted from start.
struct wide_reader_snapshot {
  u64 lanes[4];
  std::uintptr_t next;
  std::uintptr_t last_block;
  i32 last_block_bytes;
  i32 bits;
  i64 consumed;
};

struct wide_step_result {
  i32 values[8];  // the four values of a read (entries 4..7 unused), eight of a pair
  wide_reader_snapshot after;
};

// One build of the wide reader. run: initialises a reader with (start,
// length, end), runs `count` steps writing one result each, and returns the
// snapshot taken right after initialisation. apply_signs_pair: the two-group
// sign step.
using wide_run_fn = wide_reader_snapshot (*)(const u8* start, i32 length, const u8* end, const wide_step* steps,
                                             std::size_t count, wide_step_result* results);
using wide_signs_pair_fn = void (*)(i32 groups[8], bitreader* signs);

wide_reader_snapshot plane_reader_wide_run_avx2(const u8* start, i32 length, const u8* end, const wide_step* steps,
                                                std::size_t count, wide_step_result* results);
void plane_apply_signs_pair_avx2(i32 groups[8], bitreader* signs);

wide_reader_snapshot plane_reader_wide_run_avx512(const u8* start, i32 length, const u8* end, const wide_step* steps,
                                                  std::size_t count, wide_step_result* results);
void plane_apply_signs_pair_avx512(i32 groups[8], bitreader* signs);

}  // namespace zorvik::test
