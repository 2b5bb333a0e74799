// Baseline builds of the output stages.
#include "slice/output_stage.h"

namespace zorvik {

// Ignores the header's proxy levels, so the callbacks get picture_line unchanged.
i32 output_stage_full(const slice_output& target, const i32* first_line, i32 picture_line) {
  return output_stage_detail::output_stage_line<build_base, output_stage_kind::full>(target, first_line, picture_line);
}

i32 output_stage_reduced(const slice_output& target, const i32* first_line, i32 picture_line) {
  return output_stage_detail::output_stage_line<build_base, output_stage_kind::reduced>(target, first_line,
                                                                                        picture_line);
}

}  // namespace zorvik
