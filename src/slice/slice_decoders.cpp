// Baseline builds of the slice decoders.
#include "slice/output_stage.h"
#include "slice/slice_decoder_nly1.h"
#include "slice/slice_decoder_nly2.h"

#include "dispatch/dispatch_table.h"

namespace zorvik {

// Binds the two slice decoder templates to the base build, one entry point per template and
// resolution kind. Each entry ignores its thread index, passes the slot and job arguments on and
// returns the template's result unchanged.
i32 slice_decoder_nly2_proxy(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly2_t<build_base, slice_kind::reduced>(slot, args, output_stage_reduced);
}

i32 slice_decoder_nly2_full(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  // The output stage must match the kind: the full kind writes through the full stage, the reduced
  // kind through the reduced one.
  return slice_decoder_nly2_t<build_base, slice_kind::full>(slot, args, output_stage_full);
}

i32 slice_decoder_nly1_proxy(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly1_t<build_base, slice_kind::reduced>(slot, args, output_stage_reduced);
}

i32 slice_decoder_nly1_full(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly1_t<build_base, slice_kind::full>(slot, args, output_stage_full);
}

}  // namespace zorvik
