// Band, packet and line layout of a picture.
#pragma once
#include "base/pic_header.h"

namespace zorvik {

// Derives every layout field of *record from its header values; the record
// may be replaced by a larger one (the caller's pointer is updated).
// 0, -64, -66, -67, -72 or -73.
ret_code pic_header_derive_layout(pic_header** record);

}  // namespace zorvik
