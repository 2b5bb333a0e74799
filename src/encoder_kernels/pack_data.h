// Data and sign packing of one packet. The four coefficients of a code group
// are interleaved bit by bit (stream bit 4j + k is bit j of coefficient k's
// string), plane by plane from the top. One body, a template over the build
// tag, compiled in each build's file.
//
// The bits go straight through the data writer: a group's interleaved string
// is at most 64 bits and goes in as two appends. After the last entry the
// writer's last partial word is merged into memory and marked shared, so the
// next flush keeps those bits, as the staging writers leave it.
#pragma once
#include "base/pic_header.h"
#include "encoder_kernels/bit_writer.h"

namespace zorvik {

namespace {
namespace data_pack {

// Uniform quantiser of magnitude m (at its own scale, below 2^G) to n = G - T
// bits, in the 32-bit arithmetic of the vector code.
inline u32 uniform_quantise(u32 m, u32 G, u32 n) {
  const u32 v = m << (31 - G);
  const u32 t = ((u32{1} << (30 - n)) - (v >> (n + 1)) + v) * 2u;
  return n == 0 ? 0u : t >> (32 - n);
}

// Interleaves the low b bits of four strings, plane b-1 first, lane 0 the
// most significant of every four.
inline u64 interleave(const u32 strings[4], i32 b) {
  u64 out = 0;
  for (i32 j = b - 1; j >= 0; --j) {
    for (i32 k = 0; k < 4; ++k) out = (out << 1) | ((strings[k] >> j) & 1u);
  }
  return out;
}

template <class Build>
void put_long(bit_writer* w, u64 bits, i32 n) {
  if (n > 32) {
    bit_writer_put<Build>(w, static_cast<u32>(bits >> 32), n - 32);
    n = 32;
  }
  bit_writer_put<Build>(w, static_cast<u32>(bits), n);
}

// Calls group(first sample, G, T) for every code group of the packet's
// entries, in coding order, whose GCLI G lies above its band's truncation T.
template <class Build, class Group>
void for_each_coded_group(const pic_header* header, const u8* gclis, const band_truncations* truncations, u32 packet,
                          Group&& group) {
  const u32 entries = header->packet_entry_count[packet];
  const u32* list = header->packet_entries[packet];
  for (u32 k = 0; k < entries; ++k) {
    const u32 e = list[k];
    const u32 o = header->entry_pos[e].group_offset;
    const u32 c = header->entry_pos[e].sample_offset;
    const u32 width = header->entry_pos[e].groups;
    const u32 T = truncations->second[header->entry_band[e]];
    for (u32 i = 0; i < width; ++i) {
      const u32 G = gclis[o + i];
      if (G > T) group(c + 4 * i, G, T);
    }
  }
}

// Aligns the data writer and leaves its last partial word in memory and
// pending, marked as already there, like a staging writer that hands its
// position back.
template <class Build>
void close_data_writer(const pic_header* header, bit_writer* data_writer) {
  bit_writer_align<Build>(data_writer, profile_aligns_to_nibble(header->profile));
  if (data_writer->count > 0) {
    bit_writer_merge_partial<Build>(data_writer);
    data_writer->shared = data_writer->count;
  }
}

template <class Build>
void pack_data_body(const pic_header* header, bit_writer* data_writer, const u8* gclis, const u16* values,
                    const band_truncations* truncations, u32 packet, bit_writer* sign_writer) {
  const bool uniform = (header->flags & PIC_FLAG_QPIH) != 0;
  const bool separate = (header->flags & PIC_FLAG_FS) != 0;
  for_each_coded_group<Build>(header, gclis, truncations, packet, [&](u32 first, u32 G, u32 T) {
    const u32 n = G - T;
    u32 strings[4];
    u32 signs[4];
    for (u32 q = 0; q < 4; ++q) {
      const u32 u = values[first + q];
      const u32 m = u & 0x7FFF;
      const u32 s = u >> 15;
      signs[q] = s;
      if (!separate) {
        strings[q] = uniform ? (s << n) | uniform_quantise(m >> (15 - G), G, n) : u >> (15 - n);
      } else {
        strings[q] = uniform ? uniform_quantise(m, G, n) : m >> T;
      }
    }
    const i32 b = static_cast<i32>(separate ? n : n + 1);
    put_long<Build>(data_writer, interleave(strings, b), 4 * b);
    if (separate) {
      for (u32 q = 0; q < 4; ++q) {
        if (strings[q] != 0) bit_writer_put<Build>(sign_writer, signs[q], 1);
      }
    }
  });
  close_data_writer<Build>(header, data_writer);
}

template <class Build>
u32 pack_signs_body(const pic_header* header, bit_writer* sign_writer, const i32* signs, u32 packet) {
  const u32 entries = header->packet_entry_count[packet];
  const u32* list = header->packet_entries[packet];
  u32 count = 0;
  for (u32 k = 0; k < entries; ++k) {
    const u32 e = list[k];
    const u64 first = 4 * u64{header->entry_pos[e].group_offset};
    const u64 n = 4 * u64{header->entry_pos[e].groups};
    for (u64 i = 0; i < n; ++i) {
      const i32 s = signs[first + i];
      if (s < 0) continue;
      bit_writer_put<Build>(sign_writer, static_cast<u32>(s) & 1u, 1);
      ++count;
    }
  }
  bit_writer_align<Build>(sign_writer, false);
  return (count + 7) & ~7u;
}

}  // namespace data_pack
}  // namespace

}  // namespace zorvik
