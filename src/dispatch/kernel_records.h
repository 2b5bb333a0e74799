// Records that kernel signatures in the dispatch table take by value. They
// sit here, below every kernel family, so that the table can declare each
// kernel without including the family that owns it; everything a signature
// only points to is forward-declared in dispatch_table.h instead.
#pragma once

#include "base/base.h"

namespace zorvik {

// Truncation levels per band, handed to the packers by value: `first` for
// the prediction modes and the leading 4-bit values, `second` (T) for the
// significance modes and the data packer.
struct band_truncations {
  u8 first[72];
  u8 second[72];
};
static_assert(sizeof(band_truncations) == 144);

}  // namespace zorvik
