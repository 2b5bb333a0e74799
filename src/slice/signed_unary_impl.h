// Template body of the signed unary reader (included at the end of
// signed_unary.h).
#pragma once
#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/slice_tables.h"

namespace zorvik {

// The longest run of ones a code has: fifteen ones are followed directly by
// the sign bit.
inline constexpr i32 kSignedUnaryMaxMagnitude = 15;

template <class Build>
i32 read_signed_unary_t(bitreader* r) {
  // The cache holds at least 32 valid bits, so every decision below that
  // looks at its top byte sees stream bits (or the zeros past the end).
  const u64 cache = r->cache;
  if ((cache >> 63) == 0) {  // "0"
    bitreader_drop_t<Build>(r, 1);
    return 0;
  }
  if ((cache >> 62) == 2) {  // "1 0 s"
    const bool negative = ((cache >> 61) & 1) != 0;
    bitreader_drop_t<Build>(r, 3);
    return negative ? -1 : 1;
  }
  const u32 top = u32(cache >> 56);
  if (top < 0xFE) {  // 2 to 6 ones, their zero and the sign within the top byte
    const i32 value = signed_unary_table[top];
    bitreader_drop_t<Build>(r, u32(value < 0 ? -value : value) + 2);
    return value;
  }
  // Seven or more ones: count the rest one bit at a time, at most up to
  // fifteen, where the run ends without a zero.
  bitreader_drop_t<Build>(r, 7);
  i32 count = 7;
  while (count < kSignedUnaryMaxMagnitude) {
    if (bitreader_read_t<Build>(r, 1) == 0) break;
    ++count;
  }
  return bitreader_read_t<Build>(r, 1) != 0 ? -count : count;
}

}  // namespace zorvik
