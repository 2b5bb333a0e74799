// Test-side writer of the slice structure that follows a main header: slice
// headers (SLH marker, Lslh, slice index) and precinct headers with chosen
// precinct lengths Lprc, each followed by Lprc arbitrary body bytes. It writes
// nothing that a slice decoder could decode; it is the structure that the
// locate job walks. Offsets of every piece are reported, so that tests can
// break one of them or cut the codestream at a chosen place.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "base/base.h"
#include "support/header_writer.h"

namespace zorvik::test {

struct slice_geometry {
  u32 height;           // picture lines (component-plane lines of colour-filter-array pictures)
  u32 slice_height;     // lines per slice
  u32 precinct_height;  // lines per precinct row
  u32 band_count;       // bands per precinct: 2 mode bits each in the precinct header
};

struct written_codestream {
  std::vector<u8> bytes;
  size_t header_length = 0;              // offset of the first slice header
  std::vector<size_t> slice_offsets;     // offset of each slice header
  std::vector<size_t> precinct_offsets;  // offset of each precinct header, rows in picture order
  std::vector<size_t> precinct_ends;     // offset just after each precinct's body
};

// Bytes of one precinct header: 24-bit Lprc, Q, R, the band modes, padding.
size_t precinct_header_bytes(u32 band_count);

// The main header's bytes (up to its header length), then one slice per
// slice height of lines, each of its precinct rows with Lprc = lprc_of(row)
// (row counted from the picture's top) and that many pseudo-random body bytes.
written_codestream append_slices(const written_header& header, const slice_geometry& geometry,
                                 const std::function<u32(u32 row)>& lprc_of, u32 seed = 1);

// Writes a 16-bit or 24-bit big-endian value into bytes at offset.
void put_be16(std::vector<u8>& bytes, size_t offset, u32 value);
void put_be24(std::vector<u8>& bytes, size_t offset, u32 value);

}  // namespace zorvik::test
