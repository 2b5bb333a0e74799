// Stand-ins for the baseline builds of the RDD35 slice decoders, the only
// slice decoders not yet written; each replaces its stand-in here when it is.
// A slice job that reaches one fails its frame with RC_NOT_IMPLEMENTED.
#include "base/ret_codes.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {

i32 slice_decoder_rdd35_proxy(u32, u32, slice_job_args*) { return RC_NOT_IMPLEMENTED; }
i32 slice_decoder_rdd35_full(u32, u32, slice_job_args*) { return RC_NOT_IMPLEMENTED; }

}  // namespace zorvik
