// Quantisation of a coefficient line into 16-bit sign-magnitude values with
// the GCLI of every code group of four, and the residuals of a GCLI line to
// the line above and to the left neighbour. One body per kernel, a template
// over the block size of the build that instantiates it.
#pragma once
#include "base/base.h"
#include "base/diagnostics.h"

namespace zorvik {

// Unnamed namespace: every build's file keeps its own copy.
namespace {
namespace quant {

// Bit length from the single-precision exponent, as the vector code does:
// exact below 2^24, rounded to 24 significant bits above.
inline u32 float_bit_length(u32 v) {
  const float f = static_cast<float>(static_cast<i32>(v));
  u32 bits;
  __builtin_memcpy(&bits, &f, 4);
  const i32 e = static_cast<i32>((bits >> 23) & 0xFF) - 126;
  return e > 0 ? static_cast<u32>(e) : 0;
}

template <i32 Block>
i32 gcli_sm_extract_blocks(const i32* coefficients, u16* values, u8* gclis, i32 count, i32 shift, i32 left_align,
                           i32 add_bit_length, const char* message) {
  const i32 s = shift < 1 ? 0 : shift;
  const u32 offset = shift < 1 ? 0 : (u32{1} << ((s - 1) & 31));
  const i32 blocks = count / Block;
  for (i32 b = 0; b < blocks; ++b) {
    for (i32 g = 0; g < Block / 4; ++g) {
      const i64 base = static_cast<i64>(b) * Block + 4 * g;
      u32 magnitude[4];
      u32 sign[4];
      u32 any = 0;
      for (i32 k = 0; k < 4; ++k) {
        const i32 sum = static_cast<i32>(static_cast<u32>(coefficients[base + k]) + offset);
        const i32 q = sum >> (s & 31);
        sign[k] = q < 0 ? 1u : 0u;
        magnitude[k] = q < 0 ? 0u - static_cast<u32>(q) : static_cast<u32>(q);
        any |= magnitude[k];
      }
      const u32 G = float_bit_length(any);
      for (i32 k = 0; k < 4; ++k) {
        u32 u;
        if (left_align) {
          u = (G <= 15 ? magnitude[k] << (15 - G) : 0u) | (sign[k] << 15);
        } else {
          u = magnitude[k] | (sign[k] << 15);
        }
        if (add_bit_length) u |= float_bit_length(magnitude[k]);
        // Unsigned saturation of a signed 32-bit lane, as the narrowing does.
        const i32 lane = static_cast<i32>(u);
        values[base + k] = static_cast<u16>(lane < 0 ? 0 : lane > 65535 ? 65535 : lane);
      }
      gclis[base / 4] = static_cast<u8>(G);
    }
  }
  if (count % Block != 0) debug_log("%s", message);
  return 0;
}

template <i32 Block>
i32 gcli_residuals_blocks(i32 count, const u8* gclis_above, const u8* gclis, u8* vertical, u8* horizontal) {
  if (count < 1) return 0;
  const i64 rounded = (static_cast<i64>(count) + Block - 1) / Block * Block;
  u8 left = 0;
  for (i64 i = 0; i < rounded; ++i) {
    vertical[i] = static_cast<u8>(gclis[i] - gclis_above[i]);
    horizontal[i] = static_cast<u8>(gclis[i] - left);
    left = gclis[i];
  }
  return 0;
}

}  // namespace quant
}  // namespace

}  // namespace zorvik
