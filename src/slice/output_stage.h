// The output stage: writes one synthesised picture line of a slot in the
// slot's output format. For each plane of the format it asks the begin-stripe
// callback where the line goes, calls the format's writer through its
// dispatch entry and reports the written line to the end-stripe callback when
// one is set.
//
// Three stages with the same arguments and results:
//   output_stage_full         every line at the full width (full-resolution
//                             slice decoders, all builds);
//   output_stage_reduced      drops lines and narrows the width by the proxy
//                             levels of the picture header record (the
//                             slice decoders with reduced-resolution support,
//                             whose dispatch entries end in _proxy);
//   output_stage_reduced_avx2 the same as output_stage_reduced, compiled with
//                             the AVX2 instruction set for the AVX2 and
//                             AVX-512 slice decoders.
// All three are instantiations of output_stage_line below.
//
// The line size handed to both callbacks covers every byte the writer puts
// in the line: the format's default line at the output width, and for MONO16
// of a half-resolution colour-filter-array picture both mosaic rows a line
// holds (4 x the mosaic width in bytes).
//
// Each returns 0 when the line was written or there was nothing to write,
// else a negative return code. The stage takes no lock: it reads only records
// complete before the frame was committed and writes only through the
// destinations the callbacks hand out.
//
// Where the component lines of the picture do not cover what a format reads,
// the stage refuses the line instead of calling the writer:
//   - a format that reads three components (four for YUVA16 planar) of a
//     picture with fewer returns -40967, as output validation does, after the
//     format's own 4:2:2 / 4:4:4 refusal;
//   - MONO16 of a colour-filter-array picture at half resolution needs the
//     three lines the mosaic writer reads, else -40967.
// YUVA16 planar of a 4:2:2 picture writes plane 3 from component 3 widened to
// the output width, each decoded sample repeated for its pixel pair: the
// component only has one sample per pair. MONO16 of a picture with several
// components (not a half-resolution colour-filter-array picture) writes
// component 0, as MONO8 does.
#pragma once

#include <cstdint>

#include "base/base.h"
#include "base/output_formats.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "dispatch/builds.h"
#include "dispatch/dispatch_table.h"
#include "slice/slice_view.h"

namespace zorvik {

// `first_line` holds the samples of component 0 of picture line
// `picture_line` (counted at full vertical resolution); the other components
// follow it, each in a piece of twice its half width.
i32 output_stage_full(const slice_output& target, const i32* first_line, i32 picture_line);
i32 output_stage_reduced(const slice_output& target, const i32* first_line, i32 picture_line);
i32 output_stage_reduced_avx2(const slice_output& target, const i32* first_line, i32 picture_line);

// What differs between the stages.
enum class output_stage_kind { full, reduced };

// The body of the stages. It sits in an unnamed namespace, as the dispatch
// call helpers it uses do, so each source file that instantiates it keeps its
// own copy compiled with its own instruction set.
namespace {
namespace output_stage_detail {

// Samples of the stack buffer through which plane 3 of a 4:2:2 YUVA16 line is
// widened; a multiple of 16 so that every piece after the first starts on a
// 32-byte boundary of the destination relative to the line start.
inline constexpr i32 kWidenPiece = 256;

// What one call works on, derived afresh each time.
struct line_setup {
  const pic_header* h;
  u32 format;
  bool chroma_422;
  i32 W;      // output width
  i32 Wc;     // chroma width, W / 2
  i64 limit;  // line limit
  u64 luma_size;
  u64 chroma_size;
  u32 s8, s10, s16;
  const i32* lines[4];
};

inline u32 shift_to(u32 Bw, u32 Bc, u32 depth) {
  const u32 d = Bc < depth ? Bc : depth;
  return Bw > d ? Bw - d : 0;
}

// Components each format's writer reads (for MONO16 of a half-resolution
// colour-filter-array picture, see below).
inline u32 components_needed(u32 format) {
  switch (format) {
    case OUT_MONO8:
    case OUT_MONO16: return 1;
    case OUT_YUVA16_PLANAR: return 4;
    default: return 3;
  }
}

// The format's own chroma refusal: -41729 for a 4:2:2 picture in a 4:4:4-only
// format, -41728 for a 4:4:4 picture in a 4:2:2-only format, else 0.
inline i32 chroma_refusal(u32 format, bool chroma_422) {
  switch (format) {
    case OUT_ARGB:
    case OUT_BGRA:
    case OUT_MONO8:
    case OUT_RGB8:
    // Their writers read both chroma lines at the full width.
    case OUT_UYV10_444:
    case OUT_YUV10_444:
    case OUT_S410: return chroma_422 ? RC_OUTPUT_422_NOT_SUPPORTED : RC_SUCCESS;
    case OUT_V210_FULL_SCALE:
    case OUT_V210_CLIPPED:
    case OUT_UYVY10:
    case OUT_S210: return chroma_422 ? RC_SUCCESS : RC_OUTPUT_444_NOT_SUPPORTED;
    default: return RC_SUCCESS;
  }
}

// Writes W samples of plane 3 of a 4:2:2 picture: component 3 carries one
// sample per pixel pair, so each is repeated for both pixels of its pair. The
// widening goes through a stack buffer piece by piece; sample x reads
// component sample x / 2, which lies below (W + 1) / 2, inside the slot.
inline void write_widened_plane(u16* dst, const i32* half_line, u32 s16, i32 W, u32 Bc) {
  i32 piece[kWidenPiece];
  for (i32 x0 = 0; x0 < W; x0 += kWidenPiece) {
    const i32 n = W - x0 < kWidenPiece ? W - x0 : kWidenPiece;
    for (i32 i = 0; i < n; ++i) piece[i] = half_line[(x0 + i) >> 1];
    dispatch_call(kernel_dispatch_table::write_plane_u16, dst + x0, piece, s16, n, Bc);
  }
}

// Bytes of one MONO16 line of a half-resolution colour-filter-array picture:
// the writer turns W component samples into two mosaic rows of 2 W samples,
// the second right behind the first, so the line is two default MONO16 lines
// of the mosaic width. The last line of a mosaic of odd height announces the
// same size and has only its first row written, as the whole-frame jobs do at
// full resolution.
inline u64 mosaic_line_bytes(i32 W) {
  const u32 mosaic_width = 2 * static_cast<u32>(W);
  return 2 * 4 * u64{default_line_stride_words(OUT_MONO16, mosaic_width)};
}

// Formats with one plane: ask for the destination, write, report.
// One UYVY8 line. The writer writes whole pixel pairs; a converted line of
// odd width (4:4:4 pictures may have any width) would keep its last pixel
// unwritten, so that pixel is written as a pair of its own: its luma twice
// and the colour differences of its own Cb and Cr counted twice. The pair
// lies inside the line, whose size is rounded up to whole pairs, and goes
// through the writer's end of line, the same in every build.
inline void write_uyvy8_line(u8* dst, const i32* const* lines, u32 shift, i32 W, bool chroma_422) {
  const i32 convert = chroma_422 ? 0 : 1;
  dispatch_call(kernel_dispatch_table::write_uyvy8, dst, lines, shift, W, convert);
  if (convert == 0 || W % 2 == 0) return;
  const i32 x = W - 1;
  const i32 y[2] = {lines[0][x], lines[0][x]};
  const i32 cb[2] = {lines[1][x], lines[1][x]};
  const i32 cr[2] = {lines[2][x], lines[2][x]};
  const i32* const last[4] = {y, cb, cr, nullptr};
  dispatch_call(kernel_dispatch_table::write_uyvy8, dst + 4 * static_cast<i64>(W / 2), last, shift, 2, 1);
}

inline i32 write_single_plane(const line_setup& L, u32 slot, i32 picture_line, i32 out_line, begin_stripe_fn begin,
                              end_stripe_fn end, void* user, const nlt_table* table) {
  const pic_header& h = *L.h;
  const u64 size = L.luma_size;  // both mosaic rows for MONO16 of a colour-filter-array picture
  u8* dst = begin(slot, 0, out_line, size, user);
  if (dst == nullptr) return RC_BEGIN_STRIPE_RETURNED_NULL;
  const i32* const* lines = L.lines;
  const i32 W = L.W;
  switch (L.format) {
    case OUT_ARGB:
    case OUT_BGRA:
      dispatch_call(kernel_dispatch_table::write_argb, dst, lines, L.s8, W, L.format == OUT_BGRA ? 1 : 0,
                    static_cast<i32>(h.Nc));
      break;
    case OUT_UYVY8: write_uyvy8_line(dst, lines, L.s8, W, L.chroma_422); break;
    case OUT_MONO8: dispatch_call(kernel_dispatch_table::write_plane_u8, dst, lines[0], L.s8, W); break;
    case OUT_V210_FULL_SCALE:
    case OUT_V210_CLIPPED:
      dispatch_call(kernel_dispatch_table::write_v210, dst, lines, L.s10, W, L.format == OUT_V210_CLIPPED ? 1 : 0);
      break;
    case OUT_MONO16:
      if (h.cfa != 0) {
        // Two mosaic rows per line, the second right behind the first, both
        // inside the announced size. Rows left counts mosaic rows from this
        // line's first row on.
        const i64 rows = h.proxy_h != 0
                             ? L.limit - picture_line
                             : 2 * (static_cast<i64>(h.Hf) - picture_line) - static_cast<i64>(h.cfa_pad_lines);
        const i32 rows_left = rows > INT32_MAX ? INT32_MAX : static_cast<i32>(rows);
        dispatch_call(kernel_dispatch_table::write_cfa_u16, reinterpret_cast<u16*>(dst), lines, static_cast<i32>(L.s16),
                      W, h.Bc, W, rows_left, table, &h.nlt_present);
      } else {
        // One component, or component 0 of several as MONO8 writes it.
        dispatch_call(kernel_dispatch_table::write_plane_u16, reinterpret_cast<u16*>(dst), lines[0], L.s16, W, h.Bc);
      }
      break;
    case OUT_UYVY10: dispatch_call(kernel_dispatch_table::write_uyvy10, dst, lines, L.s10, W); break;
    case OUT_UYV10_444:
    case OUT_YUV10_444:
      dispatch_call(kernel_dispatch_table::write_yuv10_444, dst, lines, L.s10, W, L.format == OUT_UYV10_444 ? 1 : 0);
      break;
    case OUT_RGB8: dispatch_call(kernel_dispatch_table::write_rgb8, dst, lines, L.s8, W); break;
    case OUT_S210: dispatch_call(kernel_dispatch_table::write_s210, dst, lines, L.s10, W); break;
    case OUT_S410: dispatch_call(kernel_dispatch_table::write_s410, dst, lines, L.s10, W); break;
    default: break;
  }
  if (end != nullptr) end(slot, 0, out_line, size, dst, user);
  return RC_SUCCESS;
}

// Planar formats: every plane is handed out before any result is tested, so
// that a NULL leaves all planes unwritten.
inline i32 write_planar(const line_setup& L, u32 slot, i32 out_line, begin_stripe_fn begin, end_stripe_fn end,
                        void* user) {
  const pic_header& h = *L.h;
  const u32 planes = L.format == OUT_YUVA16_PLANAR ? 4 : 3;
  u64 sizes[4];
  i32 widths[4];
  for (u32 p = 0; p < planes; ++p) {
    const bool chroma = (p == 1 || p == 2) && L.chroma_422;
    sizes[p] = chroma ? L.chroma_size : L.luma_size;
    widths[p] = chroma ? L.Wc : L.W;
  }
  u8* dst[4] = {};
  bool all_set = true;
  for (u32 p = 0; p < planes; ++p) {
    dst[p] = begin(slot, p, out_line, sizes[p], user);
    all_set = all_set && dst[p] != nullptr;
  }
  if (!all_set) return RC_BEGIN_STRIPE_RETURNED_NULL;
  for (u32 p = 0; p < planes; ++p) {
    if (L.format == OUT_YUV8_PLANAR) {
      dispatch_call(kernel_dispatch_table::write_plane_u8, dst[p], L.lines[p], L.s8, widths[p]);
    } else if (p == 3 && L.chroma_422) {
      write_widened_plane(reinterpret_cast<u16*>(dst[p]), L.lines[p], L.s16, widths[p], h.Bc);
    } else {
      dispatch_call(kernel_dispatch_table::write_plane_u16, reinterpret_cast<u16*>(dst[p]), L.lines[p], L.s16,
                    widths[p], h.Bc);
    }
  }
  if (end != nullptr) {
    for (u32 p = 0; p < planes; ++p) end(slot, p, out_line, sizes[p], dst[p], user);
  }
  return RC_SUCCESS;
}

// One call of a stage. `Build` keeps each instruction-set build's copy apart;
// `Kind` is what differs between the stages: the width and the dropped lines.
template <class Build, output_stage_kind Kind>
i32 output_stage_line(const slice_output& target, const i32* first_line, i32 picture_line) {
  const pic_header& h = *target.header;
  const u32 format = target.output_format;
  const u32 slot = target.slot;
  const begin_stripe_fn begin = target.begin_cb;
  const end_stripe_fn end = target.end_cb;
  void* const user = target.user;

  // Full-resolution colour-filter-array pictures are written by the
  // whole-frame jobs.
  if (h.cfa != 0 && h.cfa_half_res == 0) return RC_SUCCESS;

  line_setup L{};
  L.h = &h;
  L.format = format;
  L.chroma_422 = h.chroma_422();
  u64 width = h.Wf;
  if constexpr (Kind == output_stage_kind::reduced) {
    const u32 pw = h.proxy_w < 32 ? h.proxy_w : 32;
    width = (width + (u64{1} << pw) - 1) >> pw;
  }
  L.W = static_cast<i32>(width);
  L.Wc = L.W / 2;
  L.limit = static_cast<i64>(h.Hf) - static_cast<i64>(h.cfa_pad_lines / 2);
  L.luma_size = 4 * u64{default_line_stride_words(format, static_cast<u32>(L.W))};
  L.chroma_size = 4 * u64{default_line_stride_words(format, static_cast<u32>(L.Wc))};
  L.s8 = shift_to(h.Bw, h.Bc, 8);
  L.s10 = shift_to(h.Bw, h.Bc, 10);
  L.s16 = shift_to(h.Bw, h.Bc, 16);
  const u32 nc = h.Nc < kMaxComponents ? h.Nc : kMaxComponents;
  if (nc > 0) L.lines[0] = first_line;
  for (u32 c = 1; c < nc; ++c) L.lines[c] = L.lines[c - 1] + 2 * u64{h.half_width[c - 1]};

  if (h.cfa != 0) {
    if (format == OUT_MONO16) L.luma_size = mosaic_line_bytes(L.W);
    if (format == OUT_MONO16 || h.bayer_matrix_type == 0) {
      const i32* t = L.lines[1];
      L.lines[1] = L.lines[2];
      L.lines[2] = t;
    }
  }

  if (picture_line < 0 || picture_line >= L.limit) return RC_SUCCESS;
  i32 out_line = picture_line;
  if constexpr (Kind == output_stage_kind::reduced) {
    const u32 ph = h.proxy_h < 31 ? h.proxy_h : 31;
    if ((static_cast<u32>(picture_line) & ((u32{1} << ph) - 1)) != 0) return RC_SUCCESS;
    out_line = picture_line >> ph;
  }
  if (format > OUT_YUVA16_PLANAR) return RC_OUTPUT_FORMAT_NOT_SUPPORTED;
  if (const i32 refused = chroma_refusal(format, L.chroma_422); refused != RC_SUCCESS) return refused;
  // Never hand a writer a component line the picture does not have.
  const u32 needed = format == OUT_MONO16 && h.cfa != 0 ? 3 : components_needed(format);
  if (nc < needed) return RC_RGB_OUTPUT_OF_MONOCHROME;

  if (format == OUT_YUV16_PLANAR || format == OUT_YUV8_PLANAR || format == OUT_YUVA16_PLANAR) {
    return write_planar(L, slot, out_line, begin, end, user);
  }
  return write_single_plane(L, slot, picture_line, out_line, begin, end, user, target.nlt);
}

}  // namespace output_stage_detail
}  // namespace

}  // namespace zorvik
