// Lookup tables of the slice decoders, shared by every build and every
// slice-decoder unit (read-only data, each defined by its generating rule in
// slice_tables.cpp).
#pragma once
#include "base/base.h"

namespace zorvik {

// GCLI under vertical prediction: entry ((T * 16 + top) * 32 + u) for T and
// top in 0..15 and u in 0..31. With p = max(top, T) and hi = p + 15 - T, code
// 0 gives p, codes 1, 2, ... give p - 1, p + 1, p - 2, p + 2, ... leaving out
// values below T or above hi; codes past the last admissible value give 255.
inline constexpr u32 kVerticalPredictionEntries = 8192;
extern const u8 vertical_prediction_table[kVerticalPredictionEntries];

namespace {
inline u32 vertical_prediction_index(u32 T, u32 top, u32 u) { return (T * 16 + top) * 32 + u; }
}  // namespace

// Signed unary codes of 2 to 6 ones, indexed by the reader's top byte: k
// leading ones give k, or -k when the bit after the first zero is 1; 0x00 to
// 0x7F give 0, 0xFE gives 7, 0xFF gives 0.
extern const i8 signed_unary_table[256];

// Q16 factors of the uniform dequantiser, index m - 1 for m coded bit-planes:
// floor(2^(17+m) / (2^(m+1) - 1)) for m = 1..15; the 16th entry is 0.
extern const u32 uniform_factor_table[16];

// Signs of a code group from the separate sign sub-packet, index (mask << 4)
// | the next four sign bits (MSB first): lane i is 0 when mask bit i is clear,
// else -1 for a 1 and +1 for a 0 in sign bit j, j = the mask bits below i.
extern const i8 sign_spread_table[256][4];

}  // namespace zorvik
