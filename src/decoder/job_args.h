// Argument records of the jobs of a frame plan, and the slice data rows that
// the locate job fills for the slice jobs.
#pragma once
#include "base/base.h"
#include "zorvik.h"

namespace zorvik {

struct decoder;

using begin_stripe_fn = zorvik_callback_begin_write_output_stripe;
using end_stripe_fn = zorvik_callback_end_write_output_stripe;

// Where one slice job's bytes lie for one slot: from just after the job's
// first slice header to the end of its look-ahead precincts. Written by the
// locate job of that slot before it releases the slice job.
struct slice_data_row {
  const u8* data;  // in the caller's codestream, or in the slot's SDI payload
  u32 size;        // bytes from `data` on
};

// One slice job. `row` points at the job's S entries, one per slot, and is
// set by worker_fit_memory.
struct slice_job_args {
  zorvik::decoder* decoder;
  slice_data_row* row;
  begin_stripe_fn begin_cb;
  end_stripe_fn end_cb;
  void* user;
  u32 first_line;  // first picture line of the job
  u32 line_count;
};

// The locate job: walks the slices of a slot and releases the slice jobs.
struct locate_slices_args {
  zorvik::decoder* decoder;
  u32 slice_jobs;
};

// A whole-frame pass job over component rows of a colour-filter-array picture.
struct frame_pass_args {
  zorvik::decoder* decoder;
  u32 first_row;
  u32 row_count;
};

// A whole-frame output job over component rows of a colour-filter-array picture.
struct frame_output_args {
  zorvik::decoder* decoder;
  begin_stripe_fn begin_cb;
  end_stripe_fn end_cb;
  void* user;
  u32 first_row;
  u32 row_count;
};

// The worker keeps one of these per job: large enough for any of the four
// records above, so one array serves every kind of job.
union job_args_record {
  slice_job_args slice;
  locate_slices_args locate;
  frame_pass_args pass;
  frame_output_args output;
};

}  // namespace zorvik
