// The whole-frame jobs of colour-filter-array pictures decoded at full
// resolution: the pass jobs that leave the two green planes in the frame
// buffers and the output jobs that write the mosaic through the stripe
// callbacks, each over a band of component rows.
#pragma once
#include "base/base.h"
#include "pool/thread_pool.h"

namespace zorvik {

// Job function; args is a frame_pass_args.
i32 frame_pass_job(u32 thread_index, u32 slot_index, void* args, job_desc* job);

// Job function; args is a frame_output_args.
i32 frame_output_job(u32 thread_index, u32 slot_index, void* args, job_desc* job);

}  // namespace zorvik
