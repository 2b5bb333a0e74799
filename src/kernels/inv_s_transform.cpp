// Inverse S-transform of a pair of lines, in place: with s the sample of the
// first line and d that of the second, t = 2s + 1, first = (t + d) >> 1 and
// second = (t - d) >> 1. It undoes the pairing first = (a + b) >> 1,
// second = a - b. Sums wrap in 32 bits; shifts are arithmetic.
#include "dispatch/dispatch_table.h"

namespace zorvik {

void inv_s_transform_lines(i32* first, i32* second, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    const u32 t = 2u * static_cast<u32>(first[i]) + 1u;
    const u32 d = static_cast<u32>(second[i]);
    first[i] = static_cast<i32>(t + d) >> 1;
    second[i] = static_cast<i32>(t - d) >> 1;
  }
}

}  // namespace zorvik
