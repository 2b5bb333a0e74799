// The shift counts and masks of the two dequantisers, worked out from the
// truncation position T and the fractional-bit shift; every plane reader
// build turns them into its own vector constants. Shifts in unsigned
// arithmetic, by less than 32 bits; a value shifted by 32 or more bits in all
// is 0 (keep = 0).
#pragma once
#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/slice_tables.h"

namespace zorvik {

struct dequantiser_shifts {
  i32 right;     // uniform: right shift of the product
  i32 left;      // left shift of the value (below 32)
  i32 keep;      // all ones, or 0 when the value is shifted out
  i32 midpoint;  // deadzone: the half-step bit for nonzero values, shifted
};

// Deadzone: c = ((v << T) | midpoint) << shift for nonzero v, the midpoint
// 1 << (T - 1) when T > 0.
template <class Build>
inline dequantiser_shifts deadzone_shifts_t(i32 T, i32 shift) {
  const i64 t = T > 0 ? T : 0;
  const i64 s = shift > 0 ? shift : 0;
  return {0, t + s < 32 ? i32(t + s) : 0, t + s < 32 ? -1 : 0,
          T > 0 && t - 1 + s < 32 ? i32(u32(1) << (t - 1 + s)) : 0};
}

// Uniform: c = (((v * F) mod 2^32) >> (16 - T)) << shift; T above 16 shifts
// left by T - 16 instead.
template <class Build>
inline dequantiser_shifts uniform_shifts_t(i32 T, i32 shift) {
  const i64 s = shift > 0 ? shift : 0;
  const i64 right = T <= 16 ? 16 - i64(T) : 0;
  const i64 left = (T > 16 ? i64(T) - 16 : 0) + s;
  return {right < 32 ? i32(right) : 0, left < 32 ? i32(left) : 0, right < 32 && left < 32 ? -1 : 0, 0};
}

// The uniform factor of m bit-planes: m = 0 takes entry 0 (its magnitude is 0
// anyway), m beyond the table's 16 entries its last one, 0.
template <class Build>
inline u32 uniform_factor_of_t(i32 m) {
  const i32 index = m < 1 ? 0 : (m > 16 ? 15 : m - 1);
  return uniform_factor_table[index];
}

}  // namespace zorvik
