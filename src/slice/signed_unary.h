// The signed unary code of GCLI residuals under horizontal or vertical
// prediction: 0 is "0"; +-k (k = 1..14) is k ones, a zero and a sign bit
// (1 = negative); +-15 is fifteen ones and a sign bit.
#pragma once
#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/slice_tables.h"

namespace zorvik {

// Reads one code from r and returns its value (-15..15); r is left after it.
// Past the reader's end the code reads zeros.
template <class Build>
i32 read_signed_unary_t(bitreader* r);

}  // namespace zorvik

#include "slice/signed_unary_impl.h"
