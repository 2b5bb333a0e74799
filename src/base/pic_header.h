// The picture header record: one parsed main header with the band, packet and
// line layout derived from it and the decode options applied to it.
#pragma once
#include "base/base.h"

namespace zorvik {

constexpr u32 kMaxBands = 72;    // band index 18*c + 6*v + t
constexpr u32 kMaxEntries = 52;  // band lines of one precinct
constexpr u32 kMaxPackets = 10;  // packets of one precinct
constexpr u32 kMaxComponents = 4;
constexpr u32 kWgtPositions = 120;

// Bits of pic_header::flags.
enum pic_header_flag : u32 {
  PIC_FLAG_CHROMA_422 = 1u << 0,
  PIC_FLAG_S_TRANSFORM = 1u << 1,
  PIC_FLAG_VERTICAL_PREDICTION = 1u << 2,
  PIC_FLAG_QPIH = 1u << 4,
  PIC_FLAG_FS = 1u << 5,
  PIC_FLAG_RM = 1u << 6,
  PIC_FLAG_LONG_HEADERS = 1u << 12,
  PIC_FLAG_EXT_A5 = 1u << 14,
};

struct entry_position {
  u32 group_offset;   // first code group of the entry within the precinct
  u32 sample_offset;  // used by the encoder-side data packer only
  u32 groups;         // width of the entry in code groups
};

// The decode options that output validation applies to a picture, as one
// value: the record's fields proxy_w to cut_v (below), which
// pic_header_set_decode_options writes together.
struct pic_decode_options {
  u32 proxy_w;
  u32 proxy_h;
  u32 cfa_half_res;
  u32 bayer_matrix_type;
  u32 cut_h;
  u32 cut_v;
};

struct pic_header {
  u32 memory_mode;
  u32 aux_capacity;  // bytes of sig_group_size
  u32 Wf;
  u32 Hf;
  u32 cfa_pad_lines;
  u32 Bc;
  u32 Nc;
  u32 NLx_plus_1;
  u32 NLy_plus_1;
  u32 precinct_height;
  u32 Ppoc;
  u32 Bw;
  u32 Fq;
  u32 flags;
  u8 Cpih;
  u32 profile;
  // Fields set by the extension block; cleared before every parse, from
  // nlt_present through cfa.
  u8 nlt_present;
  i32 nlt_type;
  u32 nlt_param_bits;
  u32 nlt_bw;
  double nlt_gamma;
  u32 nlt_param[7];
  u32 cfa_flag1;
  u32 cfa_flag2;
  u32 cfa_flag3;
  u32 cfa;  // 2 for a colour-filter-array picture, else 0
  u64 Lcod;
  u32 precinct_header_bits;
  u32 slice_height;
  u32 Nb;
  u8 G[kMaxBands];
  u8 P[kMaxBands];
  u8 band_of_priority[kMaxBands];
  i8 band_entry[kMaxBands][2];
  u32 entry_count;
  u32 packet_count;
  u8 entry_packet[kMaxEntries];
  u8 entry_band[kMaxEntries];
  u8 entry_partner[kMaxEntries];
  i8 line_entry[kMaxComponents][4][6];
  entry_position entry_pos[kMaxEntries];
  u32 packet_groups[kMaxPackets];
  u32 packet_entries[kMaxPackets][kMaxEntries];
  u32 packet_entry_count[kMaxPackets];
  u32 wgt_band[kWgtPositions];
  u32 packet_partner[kMaxPackets];
  u32 half_width[kMaxComponents];
  u32 line_width;
  u32 no_decomposition[kMaxComponents];
  u32 level_length[kMaxComponents][3][6];
  u32 entry_sig_groups[kMaxEntries];
  u8* sig_group_size;  // owned, aux_capacity bytes
  // Decode options, written by output validation (pic_decode_options).
  u32 proxy_w;
  u32 proxy_h;
  u32 cfa_half_res;
  u32 bayer_matrix_type;
  u32 cut_h;
  u32 cut_v;
  u8 entry_level[kMaxEntries];
  u8 packet_level[kMaxPackets];

  u32 nlx() const { return NLx_plus_1 - 1; }
  u32 nly() const { return NLy_plus_1 - 1; }
  bool chroma_422() const { return (flags & PIC_FLAG_CHROMA_422) != 0; }
};

// A record with every field zero but memory_mode and aux_capacity, owning a
// table of `capacity` bytes (contents undefined). NULL when memory runs out.
pic_header* pic_header_alloc(u32 memory_mode, u32 capacity);

// Copies every field of src into dst but dst's own aux_capacity and table
// pointer, then src's table contents; -74 when they do not fit.
ret_code pic_header_copy(pic_header* dst, const pic_header* src);

// Copies src into *dst, replacing *dst by a record of the right capacity when
// the memory management mode asks for it; 0, -72 or -73.
ret_code pic_header_assign(pic_header** dst, const pic_header* src);

// Frees the table and the record; NULL is accepted.
void pic_header_free(pic_header* record);

// Clears the fields that only the extension block and the CDT set, as done
// before every parse.
void pic_header_clear_extension_fields(pic_header* record);

// Writes the six decode-option fields of the record.
void pic_header_set_decode_options(pic_header* record, const pic_decode_options& options);

}  // namespace zorvik
