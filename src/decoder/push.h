// The push of a probed and validated slot: output checks, then the frame plan.
#pragma once
#include "base/config_objects.h"
#include "decoder/decoder.h"
#include "decoder/job_args.h"

namespace zorvik {

// Called with the interface mutex held. 0 with the ticket written, or the
// code of the first failing check (nothing pushed).
ret_code dec_push_slot(decoder* d, u32 slot, const image_format_cfg* format, begin_stripe_fn begin_cb,
                       end_stripe_fn end_cb, void* user, u32* ticket);

}  // namespace zorvik
