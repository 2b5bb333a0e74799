// Baseline builds of the RDD35 slice decoders.
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_slice_decoder.h"
#include "slice/output_stage.h"

namespace zorvik {

i32 slice_decoder_rdd35_proxy(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_base, rdd35_unit::proxy>(slot, args, output_stage_reduced);
}

i32 slice_decoder_rdd35_full(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_base, rdd35_unit::full>(slot, args, output_stage_full);
}

}  // namespace zorvik
