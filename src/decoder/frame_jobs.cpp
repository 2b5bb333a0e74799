// Whole-frame jobs of colour-filter-array pictures. Each job turns its band of
// component rows into plane pointers of the worker's frame buffers and runs
// one reconstruction kernel through the dispatch table; the plan orders the
// bands so that every row a band reads is complete when it runs.
#include "decoder/frame_jobs.h"

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/job_args.h"
#include "decoder/worker.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {
namespace {

// The four component planes (in `decoded_rows`) and the two green planes (in
// `pass_rows`) of a colour-filter-array picture, each at the band's first
// row. Rows are line_width samples apart; within a row component c starts at
// twice the half widths of the components before it, G0 at the row's start
// and G1 at twice the half width of component 0.
struct cfa_band_planes {
  const i32* component[4];
  i32* g0;
  i32* g1;
  i32 stride;
};

cfa_band_planes band_planes(const worker& w, const pic_header& h, u32 first_row) {
  cfa_band_planes planes{};
  const i64 row_offset = i64{first_row} * h.line_width;
  const i32* decoded = w.cfa_buffers->decoded_rows + row_offset;
  i64 component_offset = 0;
  for (u32 c = 0; c < 4; ++c) {
    planes.component[c] = decoded + component_offset;
    component_offset += 2 * i64{h.half_width[c]};
  }
  planes.g0 = w.cfa_buffers->pass_rows + row_offset;
  planes.g1 = planes.g0 + 2 * i64{h.half_width[0]};
  planes.stride = static_cast<i32>(h.line_width);
  return planes;
}

// Band flags: the band starts at the top, or ends at the bottom, of the
// component picture.
i32 is_top(u32 first_row) { return first_row == 0 ? 1 : 0; }
i32 is_bottom(const pic_header& h, u32 first_row, u32 row_count) { return u64{first_row} + row_count >= h.Hf ? 1 : 0; }

}  // namespace

i32 frame_pass_job(u32 /*thread_index*/, u32 slot_index, void* args, job_desc* /*job*/) {
  const auto& band = *static_cast<const frame_pass_args*>(args);
  const worker& w = *band.decoder->worker;
  const pic_header& h = *w.slots[slot_index].header;
  const cfa_band_planes planes = band_planes(w, h, band.first_row);
  // P, Q, R, S are components 1, 0, 3, 2.
  dispatch_call(kernel_dispatch_table::cfa_inverse_pass, planes.component[1], planes.component[0], planes.component[3],
                planes.component[2], planes.g0, planes.g1, static_cast<i32>(h.Wf), static_cast<i32>(band.row_count),
                planes.stride, planes.stride, is_top(band.first_row), is_bottom(h, band.first_row, band.row_count));
  return RC_SUCCESS;
}

i32 frame_output_job(u32 /*thread_index*/, u32 slot_index, void* args, job_desc* /*job*/) {
  const auto& band = *static_cast<const frame_output_args*>(args);
  worker& w = *band.decoder->worker;
  const pic_header& h = *w.slots[slot_index].header;
  const cfa_band_planes planes = band_planes(w, h, band.first_row);
  const i32 mosaic_height = static_cast<i32>(2 * i64{h.Hf} - h.cfa_pad_lines);
  const i32 mosaic_width = static_cast<i32>(2 * i64{h.Wf});
  return dispatch_call(kernel_dispatch_table::cfa_inverse_output, planes.component[1], planes.g0, planes.g1,
                       planes.component[2], slot_index, band.begin_cb, band.end_cb, band.user,
                       static_cast<i32>(band.first_row), planes.stride, planes.stride, static_cast<i32>(h.Wf),
                       static_cast<i32>(band.row_count), mosaic_height, mosaic_width, is_top(band.first_row),
                       is_bottom(h, band.first_row, band.row_count), &w.nlt, &h.nlt_present,
                       static_cast<i32>(h.Bw) - static_cast<i32>(h.Bc), h.Bc);
}

}  // namespace zorvik
