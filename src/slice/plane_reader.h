// The plane reader: the reader of a data sub-packet's interleaved bit-planes,
// and the reads that rebuild the four coefficients of one code group from
// them with the deadzone or the uniform dequantiser.
//
// Stream layout: bit i of the data sub-packet (bytes in address order, each
// byte MSB first) belongs to lane i mod 4 and is bit i div 4 of that lane's
// own sequence, so every byte gives two bits to each lane and every 8-byte
// word sixteen. The four lanes are the four coefficients of a code group.
//
// Baseline build: four 32-bit lanes, each holding its unread bits
// MSB-aligned (the bits below the valid ones zero), refilled 16 bits per lane
// from one 8-byte word whenever fewer than 16 bits per lane remain. Reads take
// at most 16 bits per lane; the packet decoders never ask for more (a code
// group with more than 15 coded bit-planes is refused before any read).
//
// The reader never touches a byte before `start` or at or past `end`: the
// first load and the last word (the one holding the data's last byte) are
// built from in-range bytes in a zeroed buffer when they are not wholly
// readable, and reads past the data return the last word's bits again and
// again.
//
// Everything is a template over the build tag (dispatch/builds.h) so that
// each build's translation units keep their own copies.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/slice_tables.h"

namespace zorvik {

struct plane_reader {
  u32 lanes[4];              // unread bits of lanes 0..3, next bit in bit 31
  std::uintptr_t next;       // address of the next 8-byte word to load (a multiple of 8)
  std::uintptr_t last_word;  // (start + length) rounded down to a multiple of 8
  i32 last_word_bytes;       // readable bytes of last_word: 8, or 0 to 7
  i32 bits;                  // valid bits per lane, 16 to 32 after every operation
};

// Reader on `length` bytes at `start` (any address); `end` is the first byte
// that must not be read. A negative length or an end before start gives an
// empty range whose lanes read zeros.
template <class Build>
void plane_reader_init_t(plane_reader* r, const u8* start, i32 length, const u8* end);

// Drops n bits (n >= 0) from every lane; whole words beyond the buffered bits
// are jumped without being read.
template <class Build>
void plane_reader_skip_t(plane_reader* r, i64 n);

// Drops one bit per lane when the valid bit count is odd, so that the four
// lanes together have consumed whole bytes.
template <class Build>
void plane_reader_align_t(plane_reader* r);

// Data bits consumed since plane_reader_init_t(start, ...), all four lanes
// together: 4 * (2 * (next - start) - bits).
template <class Build>
i64 plane_reader_consumed_bits_t(const plane_reader* r, const u8* start);

// m bits per lane (1 to 15), deadzone dequantiser: c = v << T, plus the
// midpoint 1 << (T - 1) when v != 0 and T > 0, then c <<= shift (in unsigned
// arithmetic; a shift of 32 or more gives 0). Writes the four non-negative
// values to group.
template <class Build>
void plane_read_deadzone_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift);

// n = m + 1 bits per lane (2 to 16), the sign bit first (1 = negative), the
// m magnitude bits below it; deadzone dequantiser as above, then negated when
// the sign bit is set (a zero magnitude stays 0).
template <class Build>
void plane_read_deadzone_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift);

// m bits per lane (1 to 15), uniform dequantiser: c = ((v * F[m - 1]) mod 2^32)
// >> (16 - T), F = uniform_factor_table, then c <<= shift. Writes the four
// non-negative values to group.
template <class Build>
void plane_read_uniform_t(plane_reader* r, i32 group[4], i32 m, i32 T, i32 shift);

// n = m + 1 bits per lane (2 to 16), sign first; uniform dequantiser with
// F[n - 2], negated when the sign bit is set.
template <class Build>
void plane_read_uniform_signed_t(plane_reader* r, i32 group[4], i32 n, i32 T, i32 shift);

// Signs from the separate sign sub-packet: the lanes of group that are above
// zero take the next sign bits of `signs` in lane order (1 = negative) through
// sign_spread_table, the other lanes become 0; consumes one bit per nonzero lane.
template <class Build>
void plane_apply_signs_t(i32 group[4], bitreader* signs);

}  // namespace zorvik

#include "slice/plane_reader_impl.h"
