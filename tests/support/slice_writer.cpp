/*
 * Copies a main header and appends slice and precinct headers with filler bodies, noting the
 * offset of each piece as it is written. append_slices walks the picture by precinct row and asks
 * lprc_of for each body length. The put functions overwrite existing bytes in place, so the noted
 * offsets stay valid after them.
 */
#include "support/slice_writer.h"

#include <random>

namespace zorvik::test {

// 40 fixed bits plus 2 per band, rounded up to bytes: 10 bands make 60 bits, and 67 / 8 = 8.
size_t precinct_header_bytes(u32 band_count) { return (2 * static_cast<size_t>(band_count) + 47) / 8; }

void put_be16(std::vector<u8>& bytes, size_t offset, u32 value) {
  bytes.at(offset) = static_cast<u8>(value >> 8);
  bytes.at(offset + 1) = static_cast<u8>(value);
}

void put_be24(std::vector<u8>& bytes, size_t offset, u32 value) {
  bytes.at(offset) = static_cast<u8>(value >> 16);
  put_be16(bytes, offset + 1, value & 0xFFFF);
}

written_codestream append_slices(const written_header& header, const slice_geometry& geometry,
                                 const std::function<u32(u32 row)>& lprc_of, u32 seed) {
  written_codestream out;
  out.bytes.assign(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(header.header_length));
  out.header_length = header.header_length;
  std::mt19937 random(seed);
  auto random_byte = [&] { return static_cast<u8>(random() & 0xFF); };

  for (u32 line = 0; line < geometry.height; line += geometry.precinct_height) {
    // Tested only at precinct row starts, so slice_height must be a multiple of precinct_height
    // for every slice to get its header.
    if (line % geometry.slice_height == 0) {
      out.slice_offsets.push_back(out.bytes.size());
      const u32 index = line / geometry.slice_height;
      for (u8 b : {u8{0xFF}, u8{0x20}, u8{0x00}, u8{0x04}, static_cast<u8>(index >> 8), static_cast<u8>(index)}) {
        out.bytes.push_back(b);
      }
    }
    const u32 row = line / geometry.precinct_height;
    const u32 lprc = lprc_of(row);
    out.precinct_offsets.push_back(out.bytes.size());
    bit_writer bits;
    bits.put(lprc, 24);
    bits.put(random_byte(), 8);  // Q
    bits.put(random_byte(), 8);  // R
    for (u32 b = 0; b < geometry.band_count; ++b) bits.put(random() & 3, 2);
    bits.pad_to_byte();
    out.bytes.insert(out.bytes.end(), bits.bytes().begin(), bits.bytes().end());
    // Matches the length field above only while lprc fits in 24 bits.
    for (u32 i = 0; i < lprc; ++i) out.bytes.push_back(random_byte());
    out.precinct_ends.push_back(out.bytes.size());
  }
  return out;
}

}  // namespace zorvik::test
