// The output step of the RDD35 slice decoders: for the even line of a
// precinct's synthesised pair, the inverse S-transform between its two lines
// when the picture asks for it (and the proxy height keeps both lines), then
// the line through the output stage of its kind, which writes it in the
// slot's format through the writer entries as for every slice decoder.
//
// The S-transform turns the pair (s, d) into (2 s + 1 + d) >> 1 and
// (2 s + 1 - d) >> 1 in place, over each component's piece of the line (at
// reduced width only the samples the narrower synthesis filled); the odd
// line is then written as it stands. Full-resolution colour-filter-array
// pictures are written by the whole-frame jobs: nothing is transformed.
#pragma once
#include "base/base.h"
#include "base/pic_header.h"
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_reads.h"
#include "slice/slice_view.h"

namespace zorvik {

// An output stage of the slice decoders (slice/output_stage.h).
using rdd35_stage_fn = i32 (*)(const slice_output&, const i32*, i32);

namespace {
namespace rdd35_detail {

// Samples of component c's piece that the synthesis filled at proxy width pw.
inline i32 s_transform_length(const pic_header& h, u32 c, u32 pw) {
  const u64 piece = 2 * u64{h.half_width[c]};
  const u32 shift = pw < 31 ? pw : 31;
  return static_cast<i32>((piece + (u64{1} << shift) - 1) >> shift);
}

// Writes line `s` (0 or 1) of the pair that starts at `pair`, picture line y.
template <class Build, rdd35_unit Unit>
i32 rdd35_output_line(const slice_output& target, i32* pair, u32 s, i32 y, rdd35_stage_fn stage) {
  const pic_header& h = *target.header;
  if (h.cfa != 0 && h.cfa_half_res == 0) return 0;
  const u32 pw = Unit == rdd35_unit::proxy ? h.proxy_w : 0;
  const u32 ph = Unit == rdd35_unit::proxy ? h.proxy_h : 0;
  const i64 W = h.line_width;
  if (s == 0 && (h.flags & PIC_FLAG_S_TRANSFORM) != 0 && ph == 0) {
    i64 at = 0;
    for (u32 c = 0; c < h.Nc && c < kMaxComponents; ++c) {
      dispatch_call(kernel_dispatch_table::inv_s_transform_lines, pair + at, pair + at + W,
                    s_transform_length(h, c, pw));
      at += 2 * i64{h.half_width[c]};
    }
  }
  return stage(target, pair + static_cast<i64>(s) * W, y);
}

}  // namespace rdd35_detail
}  // namespace

}  // namespace zorvik
