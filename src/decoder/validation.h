// Output validation: applies the decode options to the probed picture of a
// slot and checks that the chosen output can be produced.
#pragma once
#include "decoder/decoder.h"

namespace zorvik {

// Called with the interface mutex held. format may be NULL; output may be
// NULL. Writes the decode options into the slot's picture header record only
// when every check passed. 0 or a negative code.
ret_code dec_validate_output_slot(decoder* d, u32 slot, const image_format_cfg* format,
                                  const decode_options* options, const image_geometry* geometry,
                                  image_geometry* output);

}  // namespace zorvik
