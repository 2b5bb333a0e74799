// AVX-512 builds of the RDD35 slice decoders: the AVX2 source compiled with
// the AVX-512 instruction set (no 512-bit registers are asked for); the
// reduced kind writes through the AVX2 build of the reduced output stage, as
// the AVX2 decoders do.
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_slice_decoder.h"
#include "slice/output_stage.h"

namespace zorvik {

i32 slice_decoder_rdd35_proxy_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_avx512, rdd35_unit::proxy>(slot, args, output_stage_reduced_avx2);
}

i32 slice_decoder_rdd35_full_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_rdd35_t<build_avx512, rdd35_unit::full>(slot, args, output_stage_full);
}

}  // namespace zorvik
