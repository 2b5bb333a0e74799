// AVX2 build of the bit reader's named functions: the same operations,
// compiled with BMI2 so that the variable shifts become shlx/shrx.
#include "slice/bitreader.h"

namespace zorvik {

void bitreader_init_avx2(bitreader* r, const u8* start, i32 length) { bitreader_init_t<build_avx2>(r, start, length); }

void bitreader_init_end_avx2(bitreader* r, const u8* start, const u8* end) {
  bitreader_init_end_t<build_avx2>(r, start, end);
}

u32 bitreader_read_avx2(bitreader* r, u32 n) { return bitreader_read_t<build_avx2>(r, n); }

void bitreader_skip_avx2(bitreader* r, i32 n) { bitreader_skip_t<build_avx2>(r, n); }

}  // namespace zorvik
