// The frame plan: the job graph that decodes one frame, cached under a key and
// rebuilt when a push's key differs or a failure is pending.
#pragma once
#include "decoder/decoder.h"
#include "decoder/job_args.h"

namespace zorvik {

struct frame_request {
  decoder* dec;
  begin_stripe_fn begin_cb;
  end_stripe_fn end_cb;
  void* user;
};

// Plans (or reuses the plan for) the frame of the slot that the next push
// fills, then commits it. Called with the interface mutex held. 0 with the
// ticket written, or a negative code (nothing committed, no ticket written).
ret_code worker_submit_frame(worker* w, const frame_request& request, u32* ticket);

// The job function of the slice jobs of a plan with this key: it runs the
// slice decoder that the key's codestream family, precinct height and
// reduced-resolution flag choose, through its dispatch entry.
job_fn slice_job_function(const plan_key& key);

}  // namespace zorvik
