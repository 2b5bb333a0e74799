// The V210 SDI unmapper: recovers a payload that was mapped onto 10-bit
// samples in V210 words, one 88-byte mapped block for every 80 payload bytes,
// block by block and on demand, into a 32-byte-aligned payload buffer that it
// owns. In end-marker mode the payload ends just before the last 0xFF byte of
// the last block.
//
// The unmapper never waits for input. A caller that receives its input
// progressively asks which mapped bytes a request needs
// (sdi_unmapper_block_range, sdi_unmapper_end_range), waits until they are
// readable, and only then unmaps (sdi_unmapper_read) or searches for the end
// marker (sdi_unmapper_find_end).
//
// Threads: any number of threads may read and unmap overlapping ranges of one
// unmapper at once. Each block is unmapped once; a block that a thread sees
// as unmapped stays untouched afterwards, so readers of it are never
// disturbed. The end search runs under the same lock as the unmapping and
// stores its result once.
#pragma once
#include "base/base.h"

namespace zorvik {

// Bytes of one mapped block and of the payload it carries.
inline constexpr u64 kSdiMappedBlockBytes = 88;
inline constexpr u64 kSdiPayloadBlockBytes = 80;

struct sdi_unmapper;

// A new unmapper over `mapped_size` bytes of mapped blocks at `mapped`
// (borrowed; the caller keeps them alive while the unmapper lives). With
// `end_marker` nonzero the payload size is found by sdi_unmapper_find_end,
// else it is the whole capacity (mapped size / 88 x 80) at once. nullptr when
// the size is 0 or not a multiple of 88 bytes, or memory runs out. Nothing is
// read from `mapped` here.
sdi_unmapper* sdi_unmapper_create(const u8* mapped, u64 mapped_size, u32 end_marker);

// Frees the payload buffer and the unmapper; nullptr is accepted.
void sdi_unmapper_free(sdi_unmapper* unmapper);

// The payload buffer's first byte (only unmapped blocks hold valid bytes).
u8* sdi_unmapper_payload(sdi_unmapper* unmapper);

// Payload bytes the buffer can hold: mapped size / 88 x 80.
u64 sdi_unmapper_capacity(const sdi_unmapper* unmapper);

// The mapped range, relative to the first mapped block, of the whole blocks
// that carry payload bytes [offset, offset + length): first block x 88 and
// block count x 88. Reads nothing of the unmapper; a range whose mapped
// extent does not fit in 64 bits yields UINT64_MAX for the overflowing value,
// which no caller's total size can reach.
void sdi_unmapper_block_range(const sdi_unmapper* unmapper, u64 offset, u64 length, u64* mapped_offset,
                              u64* mapped_length);

// Unmaps every block that covers payload bytes [offset, offset + length) and
// not unmapped yet, and returns the payload buffer plus `offset`; the whole
// range then holds valid payload. The caller has made the blocks' mapped
// bytes readable first. nullptr when the range reaches beyond the last block,
// or when the mapped data does not start on an 8-byte boundary (the line
// "sdi-v210-coding input misaligned\n" then goes to stderr).
u8* sdi_unmapper_read(sdi_unmapper* unmapper, u64 offset, u64 length);

// The mapped range (as sdi_unmapper_block_range gives it) of the last block,
// which the end search reads: the caller makes these bytes readable before it
// calls sdi_unmapper_find_end.
void sdi_unmapper_end_range(const sdi_unmapper* unmapper, u64* mapped_offset, u64* mapped_length);

// End-marker mode: while the payload size is still unknown, unmaps the last
// block and searches its 80 payload bytes backwards for 0xFF; the nearest one
// found becomes the payload size (the payload ends just before it) and is
// kept. Returns the payload size: 0 when no 0xFF is there (nothing is kept,
// so a later call searches again) or when the mapped data is misaligned.
// Without end-marker mode it reads nothing and returns the capacity. Safe to
// call from several threads; the search runs in one at a time.
u64 sdi_unmapper_find_end(sdi_unmapper* unmapper);

// The payload size found so far: the capacity without end-marker mode; with
// it, the size that sdi_unmapper_find_end found, or 0 before. Never searches
// or reads mapped data.
u64 sdi_unmapper_payload_size(const sdi_unmapper* unmapper);

// The payload buffer plus the payload size (the buffer's start while an
// end marker has not been found).
const u8* sdi_unmapper_payload_end(sdi_unmapper* unmapper);

// ---------------------------------------------------------------------------
// The block coding, for the unmapper and its tests.

// Unescape table: for each 12-bit pattern e read from the top three bits of a
// flagged group's four words, the XOR mask that restores the group's original
// top bits (digit i of (v XOR e) in bits 10i+7 to 10i+9), 0 for patterns that
// no escape produces. Built once during static initialisation.
const u64* sdi_v210_unescape_table();

// Number of entries of the unescape table.
inline constexpr u32 kSdiUnescapeEntries = 4096;

// Escaped pattern of the 12-bit pattern v = d0 + 8 d1 + 64 d2 + 512 d3 (digits
// 0 to 7); a pattern without a digit 7 is returned unchanged.
u32 sdi_v210_escape_pattern(u32 pattern);

// Unmaps one 88-byte block (22 little-endian V210 words) into 80 payload
// bytes. Samples outside 64..959, which no mapping produces, unmap to
// (sample - 64) mod 1024 per word.
void sdi_v210_decode_block(const u8* mapped_block, u8* payload_block);

}  // namespace zorvik
