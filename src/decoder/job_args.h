// Argument records of the jobs of a frame plan. The slice data rows that the
// locate job fills for the slice jobs are declared with the slice job's view
// (slice/slice_view.h).
#pragma once
#include "base/base.h"
#include "decoder/plan_key.h"
#include "slice/slice_view.h"

namespace zorvik {

struct decoder;

// One slice job as the plan sets it up. `row` points at the job's S entries,
// one per slot, and is set by worker_fit_memory. Each run hands the slice
// decoder the slice_job_args view of this record for its slot and thread.
struct slice_job_record {
  zorvik::decoder* decoder;
  slice_data_row* row;
  begin_stripe_fn begin_cb;
  end_stripe_fn end_cb;
  void* user;
  u32 first_line;  // first picture line of the job
  u32 line_count;
  u32 index;  // of the job among the plan's slice jobs, in picture order
};

// The locate job: walks the slices of a slot and releases the slice jobs.
// Each job's lines are the record's, except in a wholly readable frame, where
// the jobs from tail.fixed_jobs on share the units after the fixed jobs by
// their bytes (slice_tail_of); the lines the locate job chose are in the
// job's slice data row for the slot.
struct locate_slices_args {
  zorvik::decoder* decoder;
  u32 slice_jobs;
  u32 units;  // the plan's slice units; the last one ends at the picture's end
  slice_tail_plan tail;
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
  slice_job_record slice;
  locate_slices_args locate;
  frame_pass_args pass;
  frame_output_args output;
};

}  // namespace zorvik
