// Test-side V210 SDI mapper: puts a payload onto 10-bit samples in V210
// words the way an SDI sender does, with the escape of groups whose top bits
// would leave the legal sample range and the filler preamble in front, so
// that the library's unmapper and payload detection can be checked against
// an independent writer.
#pragma once
#include <cstddef>
#include <vector>

#include "base/base.h"

namespace zorvik::test {

// The escaped form of a 12-bit pattern of four 3-bit digits (digit i in bits
// 3i to 3i+2), or the pattern itself when no digit is 7.
u32 sdi_test_escape(u32 pattern);

// The 66 samples (values 64..959) that carry 80 payload bytes.
std::vector<u32> sdi_map_block_samples(const u8* payload80);

// The 88 bytes of one mapped block: samples packed three per little-endian
// word, bits 30-31 clear.
std::vector<u8> sdi_pack_samples(const std::vector<u32>& samples);

// Mapped blocks of `payload`, padded with `pad` to whole 80-byte blocks.
std::vector<u8> sdi_map_blocks(const std::vector<u8>& payload, u8 pad = 0);

// The filler preamble of 66 + 3 x extra_words samples (extra_words 0 to 21),
// as bytes.
std::vector<u8> sdi_filler_preamble(u32 extra_words);

// A whole mapped buffer: filler preamble with `extra_words` (0 to 21), then
// the mapped blocks of `payload`. With `end_marker` a 0xFF byte follows the
// payload before the zero padding, as in the end-marked mode.
std::vector<u8> sdi_map_buffer(const std::vector<u8>& payload, bool end_marker, u32 extra_words = 0);

// One storage box: big-endian length (8 + payload), the four-character type,
// then the payload.
std::vector<u8> storage_box(const char* type, const std::vector<u8>& payload);

// The codestream behind the storage boxes a sender puts in front of it:
// srcb, jpvs holding jpvi and jxpl, then colr.
std::vector<u8> boxed_payload(const std::vector<u8>& codestream);

// Size of the filler preamble in bytes for a given extra_words.
inline std::size_t sdi_preamble_bytes_for(u32 extra_words) { return 88 + 4 * static_cast<std::size_t>(extra_words); }

}  // namespace zorvik::test
