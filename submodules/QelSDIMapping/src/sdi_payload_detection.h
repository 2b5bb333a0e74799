// Detection of the SDI filler preamble that stands in front of the mapped
// blocks of a V210 SDI buffer: 66 + k 10-bit samples (k = floor(3T / 4) mod
// 66 for a buffer of T bytes), so that the blocks behind it end exactly at the
// buffer's end.
#pragma once
#include "base/base.h"

namespace zorvik {

// Payload kinds: the filler preamble found (storage boxes and a codestream
// follow), or not.
inline constexpr i32 kSdiPayloadNone = 0;
inline constexpr i32 kSdiPayloadBoxed = 2;

// Size of the preamble of a mapped buffer of a given total size.
struct sdi_preamble_size {
  u64 samples;  // n = 66 + k
  u64 bytes;    // floor((264 + 4k) / 3); the mapped blocks start here
};
sdi_preamble_size sdi_preamble_for_total(u64 total_size);

// 0 when the n / 3 little-endian 32-bit words at `words` (any alignment)
// equal the filler sequence that starts from `seed`, whose first sample is n;
// -1 otherwise, also when n is not a multiple of 3.
i32 sdi_check_preamble_pattern(const u8* words, u64 n, u32 seed);

// sdi_check_preamble_pattern with the seed 42; a negative n gives -1.
i32 sdi_check_preamble(const u8* words, i32 n);

// The payload kind of a mapped buffer of `total_size` bytes whose first
// sdi_preamble_for_total(total_size).bytes bytes are readable at `mapped`:
// kSdiPayloadBoxed when they are the filler preamble, else kSdiPayloadNone
// (also for a null pointer, a total of 0 or a preamble longer than the
// buffer, which is then not read).
i32 sdi_preamble_matches(const u8* mapped, u64 total_size);

}  // namespace zorvik
