// The non-linear-transform lookup table of colour-filter-array pictures.
//
// A codestream may signal a non-linear transform of its sample values; the
// decoder undoes it with one table lookup per output sample. The worker owns
// one table, allocated with it and rebuilt (inverse transform) whenever a plan
// whose key carries the transform flag is built, always while no frame is in
// flight. The forward transforms and their square root serve the encoder side.
//
// The record and the rule by which the output kernels read it (an empty
// table, count 0, is never indexed) are the kernels' own:
// kernels/nlt_lookup.h. The frame plan refuses colour-filter-array frames
// whose transform has no table, so a kernel that finds count == 0 while the
// transform flag is set has been handed a frame it must not map.
#pragma once
#include "base/base.h"
#include "kernels/nlt_lookup.h"

namespace zorvik {

struct pic_header;

// Room of every table: the largest count a parsed header can ask for
// (65535 + 65537 entries of the quadratic inverse) plus one.
inline constexpr i32 kNltTableCapacity = 131073;
inline constexpr u64 kNltTableBytes = u64{kNltTableCapacity} * sizeof(u32);  // 524,292

// Transform types with a table.
inline constexpr i32 kNltTypeQuadratic = 1;
inline constexpr i32 kNltTypeExtended = 2;

// The header's whole non-linear-transform block, as the plan key stores it
// and compares it byte by byte. No implicit padding: the reserved bytes are
// always zero when the block comes from nlt_param_block_of.
struct nlt_param_block {
  u8 present;       // nlt_present: the codestream signals a transform
  u8 reserved0[3];  // always 0
  i32 type;         // nlt_type: 0 exponent form, 1 quadratic, 2 extended, -1 none
  u32 param_bits;   // nlt_param_bits
  u32 bw;           // nlt_bw
  double gamma;     // nlt_gamma
  u32 param[7];     // nlt_param[0..6], read as signed 32-bit numbers
  u32 reserved1;    // always 0
};
static_assert(sizeof(nlt_param_block) == 56, "nlt_param_block must have no implicit padding");

// The block of a picture header record, reserved bytes zero.
nlt_param_block nlt_param_block_of(const pic_header& header);

// nlt_table (kernels/nlt_lookup.h): count and entries; the worker's table
// has room for kNltTableCapacity entries.

// Allocates the entries (contents undefined) and sets count to 0.
// 0, or -68 when memory runs out (entries then null).
ret_code nlt_table_alloc(nlt_table* table);

// Frees the entries (when present); entries null, count 0. Safe to repeat.
void nlt_table_free(nlt_table* table);

// Fills the table from `params`: the inverse transform when `inverse` is set
// (the decoder always asks for it), else the forward transform. The table
// must be allocated. Returns 0; -70 for a transform type other than 1 and 2
// and -71 for parameters whose table would not fit the allocation (neither
// can come from a parsed header for types 1 and 2). On either failure the
// table is left empty (count 0), so no stale entries of an earlier build are
// applied.
ret_code nlt_table_build(nlt_table* table, const nlt_param_block& params, bool inverse);

// Entry i of each table, for i = 0 .. count - 1.
u32 nlt_quadratic_inverse(const nlt_param_block& params, i32 x);
u32 nlt_extended_inverse(const nlt_param_block& params, i32 x);
u32 nlt_quadratic_forward(const nlt_param_block& params, i32 x);  // encoder side
u32 nlt_extended_forward(const nlt_param_block& params, u32 x);   // encoder side

// Square root of x / 65536, times 65536 (16.16 fixed point), by a 192-step
// interpolation table. isqrt_q16(1) = 256, isqrt_q16(16384) = 32768,
// isqrt_q16(65536) = 65536.
i32 isqrt_q16(u32 x);

}  // namespace zorvik
