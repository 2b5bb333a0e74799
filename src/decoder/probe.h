// The probe: registers a codestream in a slot, recovers it from its SDI
// mapping where needed, fills the slot's picture header record (from the
// header cache or by parsing) and reports the picture geometry.
#pragma once
#include "base/config_objects.h"
#include "decoder/decoder.h"

namespace zorvik {

// The probe of one slot, called with the interface mutex held. geometry may
// be NULL. 0 or a negative code.
ret_code dec_probe_slot(decoder* d, u32 slot, u64 total, u64 readable, const u8* codestream, image_geometry* geometry);

// 2 when the slot's mapped buffer starts with the SDI filler preamble (waiting
// for those bytes first), else 0.
i32 sdi_detect_payload_type(decoder* d, u32 slot);

}  // namespace zorvik
