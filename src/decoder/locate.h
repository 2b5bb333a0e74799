// The locate job: walks the slice headers and precinct lengths of a slot's
// codestream, waiting for readable bytes, fills the slice data rows and
// releases the slice jobs.
#pragma once
#include "base/base.h"
#include "pool/thread_pool.h"

namespace zorvik {

// Job function; args is a locate_slices_args.
i32 locate_slices_job(u32 thread_index, u32 slot_index, void* args, job_desc* job);

}  // namespace zorvik
