// Baseline build of the bit reader's named functions.
#include "slice/bitreader.h"

namespace zorvik {

// Forwards each call to the shared template under the build_base tag; an init must come first,
// since the other calls work on the state it sets.
void bitreader_init(bitreader* r, const u8* start, i32 length) { bitreader_init_t<build_base>(r, start, length); }

void bitreader_init_end(bitreader* r, const u8* start, const u8* end) {
  bitreader_init_end_t<build_base>(r, start, end);
}

u32 bitreader_read(bitreader* r, u32 n) { return bitreader_read_t<build_base>(r, n); }

// With 45 valid bits and n = 8, 45 & 7 drops 5.
void bitreader_align(bitreader* r, u32 n) { bitreader_align_t<build_base>(r, n); }

void bitreader_skip(bitreader* r, i32 n) { bitreader_skip_t<build_base>(r, n); }

// Straight after an init at origin this gives 0: three bytes into an 8-byte word, 8 * 5 - 40.
i64 bitreader_position(const bitreader* r, const u8* origin) { return bitreader_position_t<build_base>(r, origin); }

}  // namespace zorvik
