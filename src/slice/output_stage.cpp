// Baseline builds of the output stages.
#include "slice/output_stage.h"

namespace zorvik {

i32 output_stage_full(decoder* dec, u32 /*thread_index*/, u32 slot, const i32* first_line, begin_stripe_fn begin,
                      end_stripe_fn end, void* user, i32 picture_line) {
  return output_stage_detail::output_stage_line<build_base, output_stage_kind::full>(dec, slot, first_line, begin,
                                                                                     end, user, picture_line);
}

i32 output_stage_proxy(decoder* dec, u32 /*thread_index*/, u32 slot, const i32* first_line, begin_stripe_fn begin,
                       end_stripe_fn end, void* user, i32 picture_line) {
  return output_stage_detail::output_stage_line<build_base, output_stage_kind::proxy>(dec, slot, first_line, begin,
                                                                                      end, user, picture_line);
}

}  // namespace zorvik
