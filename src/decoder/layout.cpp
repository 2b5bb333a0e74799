// Band, packet and line layout of a picture: which band lines (entries) a
// precinct holds, which packets carry them, where each lies among the
// precinct's code groups, and the line widths that size every line buffer.
#include "decoder/layout.h"

#include "base/ret_codes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zorvik {

namespace {

constexpr u32 kMaxHorizontalLevels = 5;
constexpr u32 kMaxVerticalLevels = 2;
constexpr u32 kPositions = kMaxHorizontalLevels + 1;
constexpr u32 kLineKinds = kMaxVerticalLevels + 1;  // vertical levels 0, 1, 2
constexpr u32 kSigGroupSize = 8;                    // code groups per significance group

bool fits_u32(u64 value) { return value <= std::numeric_limits<u32>::max(); }

u64 round_up(u64 value, u64 multiple) { return (value + multiple - 1) / multiple * multiple; }

u32 band_index(u32 component, u32 vertical_level, u32 position) {
  return 18 * component + 6 * vertical_level + position;
}

// The RDD35 family (profiles 1 and 2): two-line precincts whose lines both
// carry every horizontal level, with 4-bit aligned precinct and packet
// headers.
bool rdd35_family(const pic_header& h) { return h.profile == 1 || h.profile == 2; }

// Horizontal levels carried by the coefficient line of vertical level v; in
// the RDD35 family every line carries NLx.
u32 horizontal_levels(const pic_header& h, u32 v) {
  if (rdd35_family(h) || v == 0) return h.nlx();
  return h.nly() + 1 - v;
}

u64 component_width(const pic_header& h, u32 component) {
  if (component != 0 && h.chroma_422()) return (u64{h.Wf} + 1) / 2;
  return h.Wf;
}

// Width in code groups of every band, by component, vertical level and
// position in the line.
struct band_widths {
  u32 groups[kMaxComponents][kLineKinds][kPositions];
};

// One band line about to become an entry.
struct band_line {
  u32 component;
  u32 vertical_level;
  u32 band_position;  // t: the band's position in its coefficient line
  u32 q;              // 0 for the band's first line in the precinct, 1 for its second
  u32 precinct_line;
  u32 position;  // where it lies in its precinct line
  u8 level;      // resolution level
  bool first_line_of_band() const { return q == 0; }
};

// The packet being filled: appends entries to it and closes it.
struct packet_filler {
  pic_header& h;
  const band_widths& widths;

  ret_code add(const band_line& line) {
    if (h.entry_count >= kMaxEntries || h.packet_count >= kMaxPackets) return RC_LAYOUT_UNSUPPORTED;
    if (line.first_line_of_band() && h.Nb >= kMaxBands) return RC_LAYOUT_UNSUPPORTED;
    const u32 entry = h.entry_count++;
    const u32 packet = h.packet_count;
    const u32 band = band_index(line.component, line.vertical_level, line.band_position);
    h.entry_packet[entry] = static_cast<u8>(packet);
    h.entry_band[entry] = static_cast<u8>(band);
    h.entry_level[entry] = line.level;
    h.entry_pos[entry].groups = widths.groups[line.component][line.vertical_level][line.band_position];
    h.line_entry[line.component][line.precinct_line][line.position] = static_cast<i8>(entry);
    h.band_entry[band][line.q] = static_cast<i8>(entry);
    h.packet_entries[packet][h.packet_entry_count[packet]++] = entry;
    if (line.first_line_of_band()) h.wgt_band[h.Nb++] = band;
    return 0;
  }

  ret_code close(u8 level) {
    if (h.packet_count >= kMaxPackets) return RC_LAYOUT_UNSUPPORTED;
    const u32 packet = h.packet_count;
    u64 groups = 0;
    for (u32 i = 0; i < h.packet_entry_count[packet]; ++i) {
      groups += h.entry_pos[h.packet_entries[packet][i]].groups;
    }
    if (!fits_u32(groups)) return RC_LAYOUT_UNSUPPORTED;
    h.packet_level[packet] = level;
    h.packet_groups[packet] = static_cast<u32>(groups);
    h.packet_count += 1;
    return 0;
  }
};

void reset_layout(pic_header& h) {
  std::memset(h.entry_packet, 0xFF, sizeof h.entry_packet);
  std::memset(h.entry_band, 0xFF, sizeof h.entry_band);
  std::memset(h.entry_partner, 0xFF, sizeof h.entry_partner);
  std::memset(h.line_entry, 0xFF, sizeof h.line_entry);
  std::memset(h.packet_entries, 0xFF, sizeof h.packet_entries);
  std::memset(h.wgt_band, 0xFF, sizeof h.wgt_band);
  std::memset(h.packet_partner, 0xFF, sizeof h.packet_partner);
  std::memset(h.entry_level, 0xFF, sizeof h.entry_level);
  std::memset(h.packet_level, 0xFF, sizeof h.packet_level);
  std::memset(h.band_entry, 0xFF, sizeof h.band_entry);
  std::memset(h.entry_pos, 0, sizeof h.entry_pos);
  std::memset(h.packet_groups, 0, sizeof h.packet_groups);
  std::memset(h.half_width, 0, sizeof h.half_width);
  // Counted up while entries are added, so a record parsed before must not
  // carry its old counts into this layout.
  std::memset(h.packet_entry_count, 0, sizeof h.packet_entry_count);
  // Only partly written below; a new layout never shows an older picture's values.
  std::memset(h.level_length, 0, sizeof h.level_length);
  std::memset(h.entry_sig_groups, 0, sizeof h.entry_sig_groups);
  h.line_width = 0;
  h.Nb = 0;
  h.entry_count = 0;
  h.packet_count = 0;
}

// The parser refuses every other shape before it asks for the layout; what
// the arrays cannot hold is refused here as well.
ret_code check_shape(const pic_header& h) {
  if (h.profile != 0 && !rdd35_family(h)) return RC_LAYOUT_BAD_PROGRESSION;
  // The RDD35 decoders read two-line precincts only.
  if (rdd35_family(h) && h.NLy_plus_1 != 2) return RC_LAYOUT_PROGRESSION_NEEDS_NLY1;
  if (h.Nc < 1 || h.Nc > kMaxComponents) return RC_LAYOUT_UNSUPPORTED;
  if (h.NLx_plus_1 < 2 || h.NLx_plus_1 > kMaxHorizontalLevels + 1) return RC_LAYOUT_UNSUPPORTED;
  if (h.NLy_plus_1 < 2 || h.NLy_plus_1 > kMaxVerticalLevels + 1) return RC_LAYOUT_UNSUPPORTED;
  if (h.nlx() < h.nly()) return RC_LAYOUT_UNSUPPORTED;
  if (h.precinct_height != (1u << h.nly())) return RC_LAYOUT_UNSUPPORTED;
  return 0;
}

// Splits a line of x samples into `levels` horizontal levels: the highpass
// band of each level takes the lower half (rounded down) of its samples, the
// lowpass the upper half; widths in code groups, by position.
void split_line(u64 x, u32 levels, u32 (&groups)[kPositions]) {
  for (u32 position = levels; position >= 1; --position) {
    groups[position] = static_cast<u32>(((x >> 1) + 3) >> 2);
    x = (x + 1) >> 1;
  }
  groups[0] = static_cast<u32>((x + 3) >> 2);
}

// level_length[j]: samples of the lowpass part after j levels, which is
// also where the highpass band of level j begins.
ret_code write_level_lengths(const u32 (&groups)[kPositions], u32 levels, u32* level_length) {
  u64 length = 4 * u64{groups[0]};
  level_length[levels] = static_cast<u32>(length);
  for (u32 j = levels; j-- > 0;) {
    length += 4 * u64{groups[levels - j]};
    if (!fits_u32(length)) return RC_LAYOUT_UNSUPPORTED;
    level_length[j] = static_cast<u32>(length);
  }
  return 0;
}

// Band widths, level lengths, half widths and the line width.
ret_code derive_widths(pic_header& h, band_widths& widths) {
  const u32 nlx = h.nlx();
  const u32 nly = h.nly();
  u64 line_width = 0;
  for (u32 c = 0; c < h.Nc; ++c) {
    const u64 w = component_width(h, c);
    u64 half = 0;
    if (h.no_decomposition[c] != 0) {
      // One band at position 0 of vertical levels 0 and 1; all others empty.
      widths.groups[c][0][0] = static_cast<u32>((w + 3) >> 2);
      widths.groups[c][1][0] = static_cast<u32>((w + 3) >> 2);
      half = ((w + 3) & ~u64{3}) / 2;
    } else {
      for (u32 v = 0; v <= nly; ++v) {
        const u32 levels = horizontal_levels(h, v);
        split_line(w, levels, widths.groups[c][v]);
        const ret_code rc = write_level_lengths(widths.groups[c][v], levels, h.level_length[c][v]);
        if (rc != 0) return rc;
      }
      // Every band of the lowpass line but the finest.
      for (u32 position = 0; position < nlx; ++position) {
        half += 4 * u64{widths.groups[c][0][position]};
      }
    }
    const u64 half_width = round_up(half, 32);
    line_width += 2 * half_width;
    if (!fits_u32(line_width)) return RC_LAYOUT_UNSUPPORTED;
    h.half_width[c] = static_cast<u32>(half_width);
  }
  h.line_width = static_cast<u32>(line_width);
  return 0;
}

// Makes sig_group_size hold a byte per code group of a line, replacing the
// record by a larger one where the memory mode allows it.
ret_code ensure_table_capacity(pic_header** record) {
  pic_header* current = *record;
  if (current->aux_capacity >= current->line_width) return 0;
  if (current->memory_mode == 0) return RC_HEADER_REALLOC_NOT_ALLOWED;
  pic_header* larger = pic_header_alloc(current->memory_mode, current->line_width);
  if (larger == nullptr) return RC_HEADER_REALLOC_FAILED;
  const ret_code rc = pic_header_copy(larger, current);
  if (rc != 0) {
    pic_header_free(larger);
    return rc;
  }
  pic_header_free(current);
  *record = larger;
  return 0;
}

// Packet progression 0 of the RDD35 family: each precinct line in two
// packets, positions 0 to NLx - 1 (level 0 for line 0, else 1), then position
// NLx (level 1); within a packet, band by band, the components in turn.
ret_code fill_rdd35_resolution_progression(pic_header& h, packet_filler& filler) {
  const u32 nlx = h.nlx();
  ret_code rc = 0;
  for (u32 y = 0; y < 2 && rc == 0; ++y) {
    for (u32 part = 0; part < 2 && rc == 0; ++part) {
      const u8 level = y == 0 && part == 0 ? 0 : 1;
      const u32 first = part == 0 ? 0 : nlx;
      const u32 last = part == 0 ? nlx - 1 : nlx;
      for (u32 t = first; t <= last && rc == 0; ++t) {
        for (u32 c = 0; c < h.Nc && rc == 0; ++c) rc = filler.add({c, y, t, 0, y, t, level});
      }
      if (rc == 0) rc = filler.close(level);
    }
  }
  return rc;
}

// Packet progression 0: packet 0 holds positions 0 to NLx - NLy of the
// lowpass line; each resolution level r then holds, per band line q, the
// next lowpass-line band and positions 0 and 1 of vertical level r. Within
// a packet, band by band, the components in turn.
ret_code fill_resolution_progression(pic_header& h, packet_filler& filler) {
  const u32 nlx = h.nlx();
  const u32 nly = h.nly();
  auto add_band = [&](band_line line) -> ret_code {
    for (u32 c = 0; c < h.Nc; ++c) {
      line.component = c;
      const ret_code rc = filler.add(line);
      if (rc != 0) return rc;
    }
    return 0;
  };
  ret_code rc = 0;
  for (u32 t = 0; t <= nlx - nly && rc == 0; ++t) rc = add_band({0, 0, t, 0, 0, t, 0});
  if (rc == 0) rc = filler.close(0);
  for (u32 r = 1; r <= nly && rc == 0; ++r) {
    const u8 level = static_cast<u8>(r);
    const u32 band_lines = 1u << (r - 1);
    for (u32 q = 0; q < band_lines && rc == 0; ++q) {
      const u32 t = nlx - nly + r;
      // The second line of a lowpass-line band lies at position 2 of line 1.
      rc = add_band({0, 0, t, q, q == 0 ? 0u : 1u, q == 0 ? t : 2u, level});
      if (rc == 0) rc = filler.close(level);
      for (u32 position = 0; position < 2 && rc == 0; ++position) {
        rc = add_band({0, r, position, q, band_lines + q, position, level});
        if (rc == 0) rc = filler.close(level);
      }
    }
  }
  return rc;
}

// Packet progressions 1 and 3 (one vertical level): line by line, component
// by component, the bands in position order; progression 1 closes a packet
// after each component, progression 3 after each line.
ret_code fill_line_progression(pic_header& h, packet_filler& filler) {
  const u32 nlx = h.nlx();
  ret_code rc = 0;
  for (u32 y = 0; y < 2 && rc == 0; ++y) {
    const u8 line_level = static_cast<u8>(y);
    for (u32 c = 0; c < h.Nc && rc == 0; ++c) {
      if (h.no_decomposition[c] != 0) {
        // The single band of the component has a line in both precinct lines.
        rc = filler.add({c, 0, 0, y, y, 0, 1});
      } else {
        const u32 last = y == 0 || rdd35_family(h) ? nlx : 1;
        for (u32 t = 0; t <= last && rc == 0; ++t) {
          const u8 level = (y == 1 || t == last) ? 1 : 0;
          rc = filler.add({c, y, t, 0, y, t, level});
        }
      }
      if (rc == 0 && h.Ppoc == 1) rc = filler.close(line_level);
    }
    if (rc == 0 && h.Ppoc == 3) rc = filler.close(line_level);
  }
  return rc;
}

// The two lines of a band that spans two precinct lines are partners; every
// other entry is its own partner.
void pair_entries(pic_header& h) {
  for (u32 e = 0; e < h.entry_count; ++e) {
    const i8* lines = h.band_entry[h.entry_band[e]];
    const bool two_lines = lines[0] >= 0 && lines[1] >= 0;
    const i8 other = static_cast<u32>(lines[0]) == e ? lines[1] : lines[0];
    h.entry_partner[e] = static_cast<u8>(two_lines ? static_cast<u32>(other) : e);
  }
}

// Under progression 0 the packet of a band's second line is the partner of
// the packet of its first line.
void pair_packets(pic_header& h, bool by_entries) {
  for (u32 p = 0; p < h.packet_count; ++p) {
    u32 partner = p;
    if (by_entries && h.packet_entry_count[p] > 0) {
      partner = h.entry_packet[h.entry_partner[h.packet_entries[p][0]]];
    }
    h.packet_partner[p] = partner;
  }
}

ret_code fill_entries_and_packets(pic_header& h, const band_widths& widths) {
  packet_filler filler{h, widths};
  if (h.Ppoc == 0) {
    const ret_code rc =
        rdd35_family(h) ? fill_rdd35_resolution_progression(h, filler) : fill_resolution_progression(h, filler);
    if (rc != 0) return rc;
    pair_entries(h);
    pair_packets(h, true);
    return 0;
  }
  if (h.Ppoc != 1 && h.Ppoc != 3) return RC_LAYOUT_BAD_PROGRESSION;
  if (h.nly() != 1) return RC_LAYOUT_PROGRESSION_NEEDS_NLY1;
  const ret_code rc = fill_line_progression(h, filler);
  if (rc != 0) return rc;
  pair_entries(h);
  pair_packets(h, false);
  return 0;
}

// Where the entries of one line go among the precinct's code groups.
struct line_placement {
  u32 line;
  u64 line_start;   // first code group of the precinct line
  u64 sample_base;  // sample offset of the line for the encoder-side packer
};

// Places the entries at positions first..last of a component's precinct line
// one after the other from `start`; they must end within `capacity` groups.
ret_code place_run(pic_header& h, const line_placement& where, u32 component, u32 first, u32 last, u64 start,
                   u64 capacity) {
  u64 offset = start;
  const u64 end = start + capacity;
  for (u32 position = first; position <= last; ++position) {
    const i8 entry = h.line_entry[component][where.line][position];
    if (entry < 0) continue;
    entry_position& pos = h.entry_pos[entry];
    if (offset + pos.groups > end) return RC_LAYOUT_UNSUPPORTED;
    const u64 sample_offset = 4 * (offset - where.line_start) + where.sample_base;
    if (!fits_u32(offset) || !fits_u32(sample_offset)) return RC_LAYOUT_UNSUPPORTED;
    pos.group_offset = static_cast<u32>(offset);
    pos.sample_offset = static_cast<u32>(sample_offset);
    offset += pos.groups;
  }
  return 0;
}

// Precincts of two lines lay every position of a component's line out in a
// run; precincts of four lines put all but the last position in the line's
// first half and the last position in its second half.
ret_code place_entries(pic_header& h) {
  const u32 nly = h.nly();
  u64 half_line_groups = 0;  // G: code groups of half a precinct line
  for (u32 c = 0; c < h.Nc; ++c) half_line_groups += h.half_width[c] / 4;
  for (u32 y = 0; y < h.precinct_height; ++y) {
    const u32 last = horizontal_levels(h, std::min(nly, y));
    const line_placement where{y, 2 * half_line_groups * y, 16 * half_line_groups * y};
    u64 component_start = where.line_start;
    for (u32 c = 0; c < h.Nc; ++c) {
      const u64 slot = h.half_width[c] / 4;
      ret_code rc = 0;
      if (h.precinct_height == 2) {
        rc = place_run(h, where, c, 0, last, component_start, 2 * slot);
        component_start += 2 * slot;
      } else {
        rc = place_run(h, where, c, 0, last - 1, component_start, slot);
        if (rc == 0) {
          rc = place_run(h, where, c, last, last, component_start + half_line_groups, slot);
        }
        component_start += slot;
      }
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Each byte holds the size of the significance group that ends at that code
// group (8, or what is left at the end of an entry), else 0.
ret_code fill_sig_group_sizes(pic_header& h) {
  if (h.aux_capacity != 0) std::memset(h.sig_group_size, 0, h.aux_capacity);
  for (u32 e = 0; e < h.entry_count; ++e) {
    const entry_position& pos = h.entry_pos[e];
    if (u64{pos.group_offset} + pos.groups > h.aux_capacity) return RC_LAYOUT_UNSUPPORTED;
    h.entry_sig_groups[e] = (pos.groups + kSigGroupSize - 1) / kSigGroupSize;
    u8* table = h.sig_group_size + pos.group_offset;
    for (u32 i = kSigGroupSize - 1; i < pos.groups; i += kSigGroupSize) table[i] = kSigGroupSize;
    if (pos.groups % kSigGroupSize != 0) table[pos.groups - 1] = pos.groups % kSigGroupSize;
  }
  return 0;
}

// 24-bit Lprc, 8-bit Q and R and 2 bits per band, padded to whole bytes,
// then one short (40-bit) or long (56-bit) header per packet. The RDD35
// family: S, Q, R, M and 4 reserved bits, then 16-bit L1 and 20-bit L2 per
// packet.
u32 precinct_header_bits(const pic_header& h) {
  if (rdd35_family(h)) return 40 + 36 * h.packet_count;
  const bool short_headers = u64{h.Nc} * h.Wf < 32768 && (h.flags & PIC_FLAG_LONG_HEADERS) == 0 && h.Ppoc == 0;
  const u32 per_packet = short_headers ? 40 : 56;
  return ((2 * h.Nb + 47) & ~7u) + per_packet * h.packet_count;
}

}  // namespace

ret_code pic_header_derive_layout(pic_header** record) {
  if (record == nullptr || *record == nullptr) return RC_LAYOUT_UNSUPPORTED;
  reset_layout(**record);
  ret_code rc = check_shape(**record);
  if (rc != 0) return rc;
  band_widths widths{};
  rc = derive_widths(**record, widths);
  if (rc != 0) return rc;
  rc = ensure_table_capacity(record);
  if (rc != 0) return rc;
  pic_header& h = **record;
  rc = fill_entries_and_packets(h, widths);
  if (rc != 0) return rc;
  rc = place_entries(h);
  if (rc != 0) return rc;
  rc = fill_sig_group_sizes(h);
  if (rc != 0) return rc;
  h.precinct_header_bits = precinct_header_bits(h);
  return 0;
}

}  // namespace zorvik
