// Stand-ins for the baseline builds of the six slice decoders until the
// decoders themselves are written; each such decoder replaces its stand-in
// here. A slice job that reaches one fails its frame with RC_NOT_IMPLEMENTED.
#include "base/ret_codes.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {

i32 slice_decoder_rdd35_proxy(u32, u32, slice_job_args*) { return RC_NOT_IMPLEMENTED; }
i32 slice_decoder_rdd35_full(u32, u32, slice_job_args*) { return RC_NOT_IMPLEMENTED; }

}  // namespace zorvik
