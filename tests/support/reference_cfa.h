// Colour-filter-array pictures decoded at half resolution (the first proxy
// level): each component row is one picture line of the decoded components,
// written either in a colour format or, in MONO16, as two rows of the 16-bit
// mosaic per line. Built from reference_components with the writers'
// formulas; the library's writers are not called.
#pragma once
#include <vector>

#include "base/base.h"
#include "support/reference_lines.h"
#include "support/test_encoder.h"

namespace zorvik::test {

// The number of picture lines written at half resolution: the component rows
// that hold at least one mosaic row of their own (height - pad_lines / 2).
u32 cfa_half_lines(const encoded_frame& frame);

// The component line order the half-resolution writers read. The decoded
// line holds every component in its own slot, component 2 (coded without
// decomposition) included; the output stage then exchanges the lines of
// components 1 and 2: always for MONO16, for the colour formats only with
// bayer matrix type 0. So MONO16 takes 0, 2, 1 (then 3), the colour formats
// 0, 2, 1, 3 for type 0 and 0, 1, 2, 3 otherwise.
std::vector<u32> cfa_half_component_order(u32 format, u32 bayer_matrix_type);

// Mosaic site values of one component sample: Y, U, V the first three
// component lines in writer order, `table` the inverse non-linear-transform
// table (empty: none). Red, green and blue offset by the mid-level of the
// internal precision shift + depth, then after the table, the rounding shift
// and the clamp to `depth` bits.
struct cfa_cell {
  u16 red, green, blue;
};
cfa_cell reference_cfa_cell(i32 y, i32 u, i32 v, u32 shift, u32 depth, const std::vector<u32>& table);

// The frame at half resolution in `format`: a colour format gives
// width x cfa_half_lines samples per plane; MONO16 gives per line both of its
// mosaic rows (red, green / green, blue cells of 2 width samples each), the
// second only where the mosaic has it.
reference_picture reference_cfa_half(const encoded_frame& frame, u32 format, u32 bayer_matrix_type = 0,
                                     writer_model::chain uyvy8_chain = writer_model::chain::base);

}  // namespace zorvik::test
