// AVX2 builds of the RDD35 slice decoders: the decoder template with the
// AVX2 build's bit readers and its wide plane reader; the reduced kind writes
// through the AVX2 build of the reduced output stage.
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_slice_decoder.h"
#include "slice/output_stage.h"

namespace zorvik {

i32 slice_decoder_rdd35_proxy_avx2(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_avx2, rdd35_unit::proxy>(slot, args, output_stage_reduced_avx2);
}

i32 slice_decoder_rdd35_full_avx2(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_avx2, rdd35_unit::full>(slot, args, output_stage_full);
}

}  // namespace zorvik
