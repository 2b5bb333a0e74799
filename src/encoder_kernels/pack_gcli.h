// GCLI packing of one packet: per band line raw 4-bit values, signed unary
// codes of horizontal or vertical residuals, or significance flags per group
// of eight followed by the unary codes of the significant groups. One body,
// a template over the build tag and its significance step (16 or 32 GCLIs).
#pragma once
#include "base/pic_header.h"
#include "encoder_kernels/bit_writer.h"
#include "slice/slice_records.h"

namespace zorvik {

namespace {
namespace gcli_pack {

// Code index of the significance modes for truncation level T, predictor p
// (0 without prediction) and GCLI G.
inline u32 gcli_residual_map(i32 T, i32 p, i32 G) {
  const i32 pred = p > T ? p : T;
  const i32 d = (G > T ? G : T) - pred;
  const i32 theta = pred - T;
  if (d > theta) return static_cast<u32>(d + theta);
  if (d >= 0) return static_cast<u32>(2 * d);
  return static_cast<u32>(-2 * d - 1);
}

// Signed unary code of r in -15..15: its bits and their number.
inline void signed_unary(i32 r, u32* bits, i32* n) {
  const i32 a = r < 0 ? -r : r;
  if (a == 0) {
    *bits = 0;
    *n = 1;
  } else if (a == 15) {
    *bits = r > 0 ? 0xFFFEu : 0xFFFFu;
    *n = 16;
  } else {
    *bits = (((u32{1} << a) - 1) << 2) | (r < 0 ? 1u : 0u);
    *n = a + 2;
  }
}

template <class Build>
void put_signed_unary(bit_writer* w, i32 r) {
  u32 bits;
  i32 n;
  signed_unary(r, &bits, &n);
  bit_writer_put<Build>(w, bits, n);
}

template <class Build>
u32 pack_unary_codes(bit_writer* w, const u8* codes, u32 code_count) {
  for (u32 i = 0; i < code_count; ++i) {
    const u32 n = codes[i];
    // n ones then a zero; n is at most 30, so the code fits in 32 bits.
    bit_writer_put<Build>(w, ((u32{1} << n) - 1) << 1, static_cast<i32>(n + 1));
  }
  return 0;
}

// Flags of one band line, codes of its significant groups appended to the
// scratch. Whole steps of Step GCLIs mark a group end after every eighth
// GCLI; after them the group-size table says where groups end.
template <class Build, u32 Step>
u32 pack_gcli_significance(const u8* group_sizes, bit_writer* w, i8 T, i8 predictor_floor, const u8* gclis_above,
                           const u8* gclis, u32* code_count, u8* code_scratch, u32 width, u32 no_prediction) {
  const u32 whole = width / Step * Step;
  u32 running = 0;
  for (u32 i = 0; i < width; ++i) {
    i32 p = 0;
    if (!no_prediction) {
      p = predictor_floor > gclis_above[i] ? predictor_floor : gclis_above[i];
    }
    const u32 n = gcli_residual_map(T, p, gclis[i]);
    code_scratch[*code_count] = static_cast<u8>(n);
    *code_count += 1;
    running |= n;
    const u32 group = i < whole ? ((i & 7) == 7 ? 8u : 0u) : group_sizes[i];
    if (group != 0) {
      const bool insignificant = running == 0;
      if (insignificant) *code_count -= group;
      bit_writer_put<Build>(w, insignificant ? 1u : 0u, 1);
      running = 0;
    }
  }
  return 0;
}

template <class Build, u32 Step>
i32 pack_gcli_body(const pic_header* header, bit_writer* w, u8* code_scratch, const u8* gclis_previous, const u8* gclis,
                   const u8* horizontal_residuals, const u8* vertical_residuals, const u8* previous_truncations,
                   const band_truncations* truncations, const u8* band_modes, const packet_record* packets,
                   u32 packet) {
  const bool from_gclis = (header->flags & PIC_FLAG_VERTICAL_PREDICTION) != 0;
  const bool nibble = profile_aligns_to_nibble(header->profile);
  const u32 entries = header->packet_entry_count[packet];
  const u32* list = header->packet_entries[packet];

  if ((band_modes[0] & 3) == 2) {
    for (u32 k = 0; k < entries; ++k) {
      const u32 e = list[k];
      const u32 o = header->entry_pos[e].group_offset;
      const i32 band = header->entry_band[e];
      u32 value;
      if (from_gclis) {
        const i32 v = gclis[o] - truncations->first[band];
        value = v > 0 ? static_cast<u32>(v) : 0u;
      } else {
        value = horizontal_residuals[o];
      }
      bit_writer_put<Build>(w, value, 4);
    }
  }

  u32 code_count = 0;
  for (u32 k = 0; k < entries; ++k) {
    const u32 e = list[k];
    const u32 o = header->entry_pos[e].group_offset;
    const u32 width = header->entry_pos[e].groups;
    const i32 band = header->entry_band[e];
    const u32 partner_offset = header->entry_pos[header->entry_partner[e]].group_offset;
    const bool above_in_previous = partner_offset >= o;
    u32 mode = packets[packet].raw ? 0u : band_modes[band];
    if (above_in_previous && gclis_previous == nullptr && (mode & 3) == 3) mode = (mode & ~2u) | 1u;
    const i32 first = truncations->first[band];
    switch (mode) {
      case 0:
        for (u32 i = 0; i < width; ++i) bit_writer_put<Build>(w, gclis[o + i], 4);
        break;
      case 2:
      case 18:
        for (u32 i = 1; i < width; ++i) {
          i32 r;
          if (from_gclis) {
            const i32 g = gclis[o + i] > first ? gclis[o + i] : first;
            const i32 left = gclis[o + i - 1] > first ? gclis[o + i - 1] : first;
            r = g - left;
          } else {
            r = static_cast<i8>(horizontal_residuals[o + i]);
          }
          put_signed_unary<Build>(w, r);
        }
        break;
      case 3:
      case 19: {
        const i32 P = first > previous_truncations[band] ? first : previous_truncations[band];
        for (u32 i = 0; i < width; ++i) {
          i32 r;
          if (from_gclis) {
            const i32 g = gclis[o + i] > first ? gclis[o + i] : first;
            const i32 above = gclis_previous[o + i] > P ? gclis_previous[o + i] : P;
            r = g - above;
          } else {
            r = static_cast<i8>(vertical_residuals[o + i]);
          }
          put_signed_unary<Build>(w, r);
        }
        break;
      }
      case 0x71:
        pack_gcli_significance<Build, Step>(header->sig_group_size + o, w, static_cast<i8>(truncations->second[band]),
                                            0, nullptr, gclis + o, &code_count, code_scratch, width, 1);
        break;
      case 0x73: {
        const u8* above;
        i8 floor;
        if (!above_in_previous) {
          above = gclis + partner_offset;
          floor = static_cast<i8>(truncations->second[band]);
        } else {
          above = gclis_previous + partner_offset;
          floor = static_cast<i8>(previous_truncations[band]);
        }
        pack_gcli_significance<Build, Step>(header->sig_group_size + o, w, static_cast<i8>(truncations->second[band]),
                                            floor, above, gclis + o, &code_count, code_scratch, width, 0);
        break;
      }
      default: break;
    }
  }

  if (code_count > 0) {
    bit_writer_align<Build>(w, nibble);
    pack_unary_codes<Build>(w, code_scratch, code_count);
    bit_writer_merge_partial<Build>(w);
  }
  bit_writer_align<Build>(w, nibble);
  return 0;
}

}  // namespace gcli_pack
}  // namespace

}  // namespace zorvik
