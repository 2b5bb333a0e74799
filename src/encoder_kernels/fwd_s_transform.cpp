// Forward S-transform of a pair of lines, in place: with a and b the samples
// before the step, the first line receives (a + b) >> 1 and the second
// a - b. inv_s_transform_lines undoes it. Sums wrap in 32 bits; the shift is
// arithmetic.
#include "dispatch/dispatch_table.h"

namespace zorvik {

void fwd_s_transform_lines(i32* a, i32* b, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u32 first = static_cast<u32>(a[i]);
    const u32 second = static_cast<u32>(b[i]);
    a[i] = static_cast<i32>(first + second) >> 1;
    b[i] = static_cast<i32>(first - second);
  }
}

}  // namespace zorvik
