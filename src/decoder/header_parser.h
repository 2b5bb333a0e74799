// Main-header parser.
#pragma once
#include "base/pic_header.h"

namespace zorvik {

// Parses the main header at cs (size readable bytes, none at or beyond
// cs + size is read) into *record, which may be replaced by a larger record.
// Returns the header length (> 0, the offset of the first slice header) or a
// negative code. The caller clears the extension fields first
// (pic_header_clear_extension_fields).
i32 jxs_parse_main_header(pic_header** record, const u8* cs, u64 size);

}  // namespace zorvik
