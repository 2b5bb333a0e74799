// AVX-512 builds of the slice decoders: the decoder templates instantiated
// with the AVX-512 build's readers, GCLI decoders and packet decoders (the
// same source as the AVX2 build, compiled with the AVX-512 instruction set,
// which gives the lane spreading its three-input logic and the factor
// multiplies their broadcasts), sharing the AVX2 build's output stage; the
// synthesis drivers and kernels come through the dispatch table as in every
// build.
#include "dispatch/dispatch_table.h"
#include "slice/output_stage.h"
#include "slice/slice_decoder_nly1.h"
#include "slice/slice_decoder_nly2.h"

namespace zorvik {

i32 slice_decoder_nly2_proxy_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly2_t<build_avx512, slice_kind::reduced>(slot, args, output_stage_reduced_avx2);
}

i32 slice_decoder_nly2_full_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly2_t<build_avx512, slice_kind::full>(slot, args, output_stage_full);
}

i32 slice_decoder_nly1_proxy_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly1_t<build_avx512, slice_kind::reduced>(slot, args, output_stage_reduced_avx2);
}

i32 slice_decoder_nly1_full_avx512(u32 /*thread_index*/, u32 slot, slice_job_args* args) {
  return slice_decoder_nly1_t<build_avx512, slice_kind::full>(slot, args, output_stage_full);
}

}  // namespace zorvik
