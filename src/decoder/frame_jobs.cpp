// Whole-frame jobs of colour-filter-array pictures. The reconstruction
// kernels they run are not there yet, so each job fails its frame with
// RC_NOT_IMPLEMENTED until they are.
#include "decoder/frame_jobs.h"

#include "api/ret_codes.h"

namespace zorvik {

i32 frame_pass_job(u32, u32, void*, job_desc*) { return RC_NOT_IMPLEMENTED; }

i32 frame_output_job(u32, u32, void*, job_desc*) { return RC_NOT_IMPLEMENTED; }

}  // namespace zorvik
