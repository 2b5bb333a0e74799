// Output validation: applies the decode options to the probed picture of a
// slot and checks that the chosen output can be produced.
#pragma once
#include "base/config_objects.h"
#include "decoder/decoder.h"

namespace zorvik {

// Called with the interface mutex held, on a slot the probe filled. format and
// output may be NULL; options may not (-75). Order of the checks: no geometry
// -40965; unequal proxy levels of a colour-filter-array picture -41036; a
// proxy or cut level above what the picture allows -41025 to -41028; unequal
// proxy levels of any other picture -41036; then, once the output geometry is
// filled, the output-format rules (-40967, -40969, -40970, -40971).
//
// The six decode-option fields of the slot's picture header record are
// written only when every check passed: a failed validation leaves the record
// as the previous validation left it. The output geometry is filled before
// the output-format rules run, so a format refusal still reports the size.
ret_code dec_validate_output_slot(decoder* d, u32 slot, const image_format_cfg* format, const decode_options* options,
                                  const image_geometry* geometry, image_geometry* output);

// Largest proxy or cut level the picture allows: 1 for a colour-filter-array
// picture, else its vertical decomposition levels NLy.
u32 max_decode_level(const pic_header& header);

// The level checks of the validation run again on the levels a record holds:
// a proxy or cut level above max_decode_level -41025 to -41028, unequal proxy
// levels -41036. The push calls it, so that a record whose options were left
// by a validation of another picture (a no-probe push, or a header-cache copy)
// never hands a slice decoder levels the picture does not have. 0 when the
// levels are fine.
ret_code check_decode_levels(const pic_header& header);

}  // namespace zorvik
