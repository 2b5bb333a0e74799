// The reduced-resolution output stage compiled with the AVX2 instruction set,
// for the AVX2 and AVX-512 slice decoders: the same code as the baseline
// output_stage_reduced, instantiated for the AVX2 build.
#include "slice/output_stage.h"

namespace zorvik {

i32 output_stage_reduced_avx2(const slice_output& target, const i32* first_line, i32 picture_line) {
  return output_stage_detail::output_stage_line<build_avx2, output_stage_kind::reduced>(target, first_line,
                                                                                        picture_line);
}

}  // namespace zorvik
