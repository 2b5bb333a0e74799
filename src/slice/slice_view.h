// What a slice job may read of its frame. The frame side fills one
// slice_job_args per call of a slice decoder, from the slot and the thread
// the job runs for, so the slice decoders and the output stage see this
// record and never the decoder, its worker or its slot records.
#pragma once
#include "base/base.h"
#include "slice/line_handoff.h"
#include "zorvik.h"

namespace zorvik {

struct nlt_table;
struct pic_header;
struct thread_work_area;

using begin_stripe_fn = zorvik_callback_begin_write_output_stripe;
using end_stripe_fn = zorvik_callback_end_write_output_stripe;

// Where one slice job's bytes lie for one slot: from just after the job's
// first slice header to the end of its look-ahead precincts. Written by the
// locate job of that slot before it releases the slice job. Every reader of
// the job stops at data + size.
struct slice_data_row {
  const u8* data;  // in the caller's codestream, or in the slot's SDI payload
  u32 size;        // bytes from `data` on
  u32 first_line;  // the job's lines in this slot's frame
  u32 line_count;
};

// Where the finished picture lines of one slot go: all the output stage
// reads.
struct slice_output {
  const pic_header* header;  // the slot's picture header record
  u32 output_format;         // the slot's output format code
  const nlt_table* nlt;      // read by the mosaic writer of colour-filter-array lines
  begin_stripe_fn begin_cb;
  end_stripe_fn end_cb;  // may be null
  void* user;            // handed to both callbacks
  u32 slot;              // handed to both callbacks
};

// The frame buffer rows that a full-resolution colour-filter-array picture
// leaves for the whole-frame jobs: `count` rows of line-width samples, or
// none (rows null).
struct slice_frame_rows {
  i32* rows;
  u32 count;
};

// One call of a slice decoder: the slot's output and picture header, the
// calling thread's work area, and the job's lines and bytes.
struct slice_job_args {
  slice_output output;
  thread_work_area* area;  // the calling thread's own
  u32 area_line_width;     // samples per line the work area is allocated for
  slice_frame_rows frame_rows;
  const slice_data_row* row;  // the job's entries, one per slot; the job reads row[output.slot]
  u32 first_line;             // first picture line of the job
  u32 line_count;
  slice_handoffs handoffs;  // look-ahead lines to and from the neighbouring jobs
};

// What every slice decoder takes from its view before anything else: the
// picture header, the calling thread's work area, the job's bytes for its
// slot and its lines.
struct slice_job_span {
  const pic_header* header;
  thread_work_area* area;
  const u8* data;
  u64 size;
  const u8* end;  // data + size: no reader of the job reads at or past it
  u32 first_line;
  u32 line_count;
};

// The span of `args` for `slot`; false when the view has no header, rows,
// bytes or work area, and the job cannot run.
inline bool slice_job_span_of(const slice_job_args* args, u32 slot, slice_job_span* span) {
  if (args == nullptr || args->row == nullptr || args->output.header == nullptr) return false;
  const slice_data_row& row = args->row[slot];
  *span = {args->output.header, args->area,       row.data,        row.size,
           row.data + row.size, args->first_line, args->line_count};
  return row.data != nullptr && args->area != nullptr;
}

}  // namespace zorvik
