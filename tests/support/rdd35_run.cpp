/*
 * Feeds the slices of an encoded test frame to a slice decoder one job at a time and compares the
 * captured lines with a reference picture. rdd35_run builds the picture header first, then gives
 * the jobs that header, one work area and one line capture in common, so what one slice leaves in
 * the area is there for the next. rdd35_littered_area prepares an area that exposes any reliance
 * on clean memory.
 */
#include "support/rdd35_run.h"

#include <algorithm>
#include <cstring>

#include "dispatch/dispatch_table.h"
#include "support/kernel_harness.h"
#include "support/reference_lines.h"

namespace zorvik::test {

rdd35_header::rdd35_header(const rdd35_frame& frame, const rdd35_reduction& r) {
  record = pic_header_alloc(1, 0);
  if (record == nullptr) {
    rc = -1;
    return;
  }
  rc = rdd35_fill_header(frame, &record);
  pic_header_set_decode_options(record, {r.pw, r.ph, r.cfa_half_res, r.bayer, r.ch, r.cv});
}

rdd35_header::~rdd35_header() { pic_header_free(record); }

rdd35_decode rdd35_run(const rdd35_frame& frame, slice_decoder_fn decoder, u32 format, const rdd35_reduction& r,
                       const std::vector<std::vector<u8>>* slices, thread_work_area* caller_area,
                       slice_frame_rows frame_rows) {
  rdd35_decode out;
  rdd35_header header(frame, r);
  // A header failure is reported as the single entry of rc. No lines are allocated then, so
  // callers must look at rc before comparing pictures.
  if (header.rc != 0) {
    out.rc.push_back(header.rc);
    return out;
  }
  const pic_header& h = *header.record;
  // The output height is rounded up: 5 lines at ph 1 give (5 + 1) / 2 = 3. The cap of 31 keeps the
  // shift within 32 bits.
  const u32 step = 1u << std::min<u32>(r.ph, 31);
  out.height = (frame.height + step - 1) / step;
  out.lines = std::make_unique<guard_lines>(reference_plane_count(format), out.height);
  thread_work_area* area = caller_area != nullptr ? caller_area : thread_work_area_alloc(h.line_width);
  const std::vector<std::vector<u8>>& data = slices != nullptr ? *slices : frame.slices;
  const u32 slice_height = frame.settings.slice_height;
  for (size_t j = 0; j < data.size(); ++j) {
    const u32 first = u32(j) * slice_height;
    if (first >= frame.height) break;
    // The slice bytes in an allocation of their own, so a read past them is caught.
    std::vector<u8> bytes = data[j];
    const u32 line_count = std::min(slice_height, frame.height - first);
    const slice_data_row row{bytes.data(), u32(bytes.size()), first, line_count};
    slice_job_args args{};
    args.output.header = &h;
    args.output.output_format = format;
    args.output.nlt = nullptr;
    args.output.begin_cb = guard_lines::begin;
    args.output.end_cb = guard_lines::end;
    args.output.user = out.lines.get();
    args.output.slot = 0;
    args.area = area;
    args.area_line_width = h.line_width;
    args.frame_rows = frame_rows;
    args.row = &row;
    args.first_line = first;
    args.line_count = line_count;
    out.rc.push_back(decoder(0, 0, &args));
  }
  // Only an area allocated here is released; a caller's area stays with the caller.
  if (caller_area == nullptr) thread_buffers_free(area);
  return out;
}

// The caller owns the result, or gets null when the allocation fails. Run it with a header of the
// same line width, as the fills are sized by it.
thread_work_area* rdd35_littered_area(u32 line_width, u8 fill) {
  thread_work_area* area = thread_work_area_alloc(line_width);
  if (area == nullptr) return nullptr;
  const u64 line_bytes = u64{line_width} * sizeof(i32);
  std::memset(area->aux_buffers[0], fill, kAuxBufferBytes);
  std::memset(area->aux_buffers[1], fill, kAuxBufferBytes);
  std::memset(area->hpred_start, fill, kMaxEntries);
  std::memset(area->gcli_buffer, fill, line_width);
  std::memset(area->precincts, fill, u64{kPrecinctRecordCapacity} * sizeof(precinct_record));
  std::memset(area->all_zero, fill, sizeof area->all_zero);
  std::memset(area->coeff_lines, fill, line_bytes * kCoeffLineCount);
  for (i32* line : {area->coarse_line_a, area->coarse_line_b, area->fine_line_a, area->fine_line_b}) {
    std::memset(line, fill, line_bytes);
  }
  std::memset(area->coarse_state, fill, sizeof area->coarse_state);
  std::memset(area->fine_state, fill, sizeof area->fine_state);
  return area;
}

// Heights are compared first and missing lines second, so the sample comparison gets a pointer for
// every line it may ask for.
std::string rdd35_difference(const rdd35_decode& got, const reference_picture& want) {
  if (got.height != want.height) {
    return "height " + std::to_string(got.height) + ", want " + std::to_string(want.height);
  }
  for (u32 p = 0; p < want.planes.size(); ++p) {
    for (u32 y = 0; y < want.height; ++y) {
      if (got.lines->line(p, y) == nullptr)
        return "plane " + std::to_string(p) + " line " + std::to_string(y) + " not written";
    }
  }
  return reference_difference(want, [&](u32 p, u32 y) { return got.lines->line(p, y); });
}

}  // namespace zorvik::test
