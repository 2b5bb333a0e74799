// Building the non-linear-transform lookup table and the transforms behind it.
#include "decoder/nlt_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/aligned_alloc.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"

namespace zorvik {
namespace {

// Parameter i read as the signed 32-bit number it stands for.
i32 param(const nlt_param_block& params, int i) { return static_cast<i32>(params.param[i]); }

// Every entry past the tabulated range repeats the transform of x = 65535.
constexpr i64 kLastSample = 65535;
constexpr u32 kEntriesPastRange = 65537;

// a x b + rounding, then >> 16 as a logical shift. The product is the signed
// 64-bit product; it is formed in unsigned arithmetic so that parameter values
// no header can carry still wrap instead of overflowing.
u64 scale_q16(i64 a, i64 b, u64 rounding) { return (static_cast<u64>(a) * static_cast<u64>(b) + rounding) >> 16; }

// sqrt(0.25 + i / 256) in 16.16 fixed point for i = 0 .. 192, rounded to
// nearest; the interpolation points of isqrt_q16.
struct sqrt_points {
  i32 value[193];
};

sqrt_points make_sqrt_points() {
  sqrt_points points{};
  for (int i = 0; i <= 192; ++i) points.value[i] = static_cast<i32>(std::sqrt(0.25 + i / 256.0) * 65536.0 + 0.5);
  return points;
}

const sqrt_points& sqrt_table() {
  static const sqrt_points points = make_sqrt_points();
  return points;
}

// Number of entries of a table with n tabulated values before the clamp, or
// -1 when that table would not fit the allocation.
i64 entry_count_for(i64 n) {
  const i64 count = n + kEntriesPastRange;
  return (n < 0 || count > kNltTableCapacity) ? -1 : count;
}

}  // namespace

nlt_param_block nlt_param_block_of(const pic_header& header) {
  nlt_param_block block;
  std::memset(&block, 0, sizeof(block));
  block.present = header.nlt_present;
  block.type = header.nlt_type;
  block.param_bits = header.nlt_param_bits;
  block.bw = header.nlt_bw;
  block.gamma = header.nlt_gamma;
  std::memcpy(block.param, header.nlt_param, sizeof(block.param));
  return block;
}

ret_code nlt_table_alloc(nlt_table* table) {
  table->count = 0;
  table->entries = static_cast<u32*>(mem_alloc_aligned(kNltTableBytes));
  return table->entries != nullptr ? RC_SUCCESS : RC_LAYOUT_ALLOCATION_FAILED;
}

void nlt_table_free(nlt_table* table) {
  mem_free_aligned(table->entries);
  table->entries = nullptr;
  table->count = 0;
}

u32 nlt_quadratic_inverse(const nlt_param_block& params, i32 x) {
  const i64 threshold = param(params, 1);
  const i32 low = param(params, 0);
  if (x <= threshold) {
    const i64 distance = threshold - x;
    const u64 drop = scale_q16(distance, distance, 32768);
    // 32-bit arithmetic, no clamp: below the curve's foot the value wraps.
    return static_cast<u32>(low) - static_cast<u32>(drop);
  }
  const i64 clamped = std::min<i64>(x, kLastSample);
  const u64 a = scale_q16(clamped - threshold, param(params, 5), 32768);
  const u64 square = (a * a + 32768) >> 16;
  const i64 value = static_cast<i64>(square) + low;
  return static_cast<u32>(std::min<i64>(value, kLastSample));
}

u32 nlt_extended_inverse(const nlt_param_block& params, i32 x) {
  const i64 knee = i64{param(params, 0)} * 4;
  const u32 offset = params.param[6];
  if (x <= knee) return offset + static_cast<u32>(x >> 2);
  const i64 clamped = std::min<i64>(x, kLastSample);
  const u64 a = scale_q16(clamped - knee, param(params, 3), 32768);
  const u64 square = (a * a) >> 16;  // no rounding term here
  const i64 value = static_cast<i64>(square) + param(params, 0);
  return offset + static_cast<u32>(std::min<i64>(value, kLastSample));
}

u32 nlt_quadratic_forward(const nlt_param_block& params, i32 x) {
  const i32 knee = param(params, 0);
  const i32 offset = param(params, 1);
  const u32 distance = static_cast<u32>(knee) - static_cast<u32>(x);
  if (x <= knee) return static_cast<u32>(offset) - static_cast<u32>(isqrt_q16(distance));
  const i64 root = isqrt_q16(0u - distance);
  const u64 scaled = scale_q16(root, param(params, 4), 32768);
  // The addition in 32 bits, then sign-extended.
  const i64 value = static_cast<i32>(static_cast<u32>(scaled) + static_cast<u32>(offset));
  return (value >= 0 && value < 65536) ? static_cast<u32>(value) : 65535u;
}

u32 nlt_extended_forward(const nlt_param_block& params, u32 x) {
  const i32 knee = param(params, 0);
  const i32 d = static_cast<i32>(x - params.param[6]);
  if (d <= knee) return static_cast<u32>(d) * 4u;
  const i64 root = isqrt_q16(static_cast<u32>(d) - static_cast<u32>(knee));
  const u64 scaled = scale_q16(root, param(params, 2), 32768);
  const u32 value = static_cast<u32>(knee) * 4u + static_cast<u32>(scaled);
  return value < 65536u ? value : 65535u;
}

i32 isqrt_q16(u32 x) {
  if (x == 0) return 0;
  // Bring x into [16384, 65536) by an even shift, so that the root shifts back
  // by half of it. Arguments from 65536 on (the last entry of a forward table
  // asks for 65536) shift right instead of left.
  const int top_bit = 31 - __builtin_clz(x);
  const int even_bit = top_bit & ~1;
  const int shift = 14 - even_bit;
  const u32 scaled = shift >= 0 ? x << shift : x >> -shift;
  const u32 index = (scaled - 16384) >> 8;
  const i32 s0 = sqrt_table().value[index];
  const i32 s1 = sqrt_table().value[index + 1];
  const i32 root = s0 + (((s1 - s0) * static_cast<i32>(scaled & 255)) >> 8);
  return shift >= 0 ? root >> (shift / 2) : root << (-shift / 2);
}

ret_code nlt_table_build(nlt_table* table, const nlt_param_block& params, bool inverse) {
  i64 tabulated = 0;
  if (params.type == kNltTypeQuadratic) {
    tabulated = inverse ? param(params, 1) : param(params, 0);
  } else if (params.type == kNltTypeExtended) {
    tabulated = inverse ? i64{param(params, 0)} * 4 : param(params, 0);
  } else {
    // No table for this type (the exponent form among others): leave the
    // table empty so that no earlier table is applied to this frame.
    table->count = 0;
    return RC_NLT_UNSUPPORTED_70;
  }
  const i64 count = entry_count_for(tabulated);
  if (count < 0) {
    table->count = 0;
    return RC_NLT_UNSUPPORTED_71;
  }
  u32* entries = table->entries;
  const i32 last = static_cast<i32>(count);
  if (params.type == kNltTypeQuadratic) {
    for (i32 i = 0; i < last; ++i)
      entries[i] = inverse ? nlt_quadratic_inverse(params, i) : nlt_quadratic_forward(params, i);
  } else {
    for (i32 i = 0; i < last; ++i)
      entries[i] = inverse ? nlt_extended_inverse(params, i) : nlt_extended_forward(params, static_cast<u32>(i));
  }
  table->count = last;
  return RC_SUCCESS;
}

}  // namespace zorvik
