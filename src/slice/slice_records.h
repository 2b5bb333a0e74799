// Records a slice decoder keeps between precincts: the per-thread work area
// and the precinct and packet records of one slice job.
#pragma once
#include "base/base.h"
#include "base/pic_header.h"

namespace zorvik {

// Precinct records per work area. A job of n lines with 4-line precincts
// indexes (n + 8 + 3) / 4 of them, so one job holds at most 10,360 lines.
inline constexpr u32 kPrecinctRecordCapacity = 2592;
inline constexpr u32 kAuxBufferBytes = 40;
inline constexpr u32 kCoeffLineCount = 5;

// Sizes and starts of the sub-packets of one packet. The pointers point into
// the slot's codestream bytes (or its SDI payload); the record owns nothing.
struct packet_record {
  u32 lead_bytes;  // ahead of the significance sub-packet; 0 in this syntax
  u32 sig_bytes;   // 0 for a raw packet
  u32 gcli_bytes;  // Lcnt
  u32 data_bytes;  // Ldat
  u32 sign_bytes;  // Ls
  const u8* body;  // first byte after the packet header
  const u8* sig_start;
  const u8* gcli_start;
  const u8* data_start;
  const u8* sign_start;
  u8 raw;  // Dr: GCLIs coded raw, no significance sub-packet
  // RDD35 packets only: where their GCLI and data sub-packets begin within
  // their first bytes (bit 0 or 4).
  u8 gcli_bit_offset;
  u8 data_bit_offset;
};

// One precinct of a slice job, filled by pass 1 and read by pass 2.
struct precinct_record {
  u32 index;      // within the job
  u32 size;       // precinct header bytes plus Lprc
  i32 remaining;  // bytes left after the walk of pass 1 (normally 0)
  u8 q;
  u8 r;
  packet_record packets[kMaxPackets];
  u8 band_mode[kMaxBands];        // 0x51, 0x53, 0x71 or 0x73
  u8 truncation_base[kMaxBands];  // min(Q - G - 1, 15), 0 when Q <= G
  u8 truncation[kMaxBands];       // T[b] = min(Q - G - r, 15), 0 when Q <= G
};

// Everything one worker thread needs to decode slices. Line width L is the
// worker's allocated line width in 32-bit samples. The area owns its buffers.
struct thread_work_area {
  u8* aux_buffers[2];          // 40 bytes each; unused by the 4-line decoders
  u8* hpred_start;             // u8[52], only read
  u8* gcli_buffer;             // u8[L]: one GCLI per code group of four precinct lines
  precinct_record* precincts;  // kPrecinctRecordCapacity records
  u8 all_zero[kMaxEntries];    // per band-line entry of the last precinct
  i32* coeff_lines;            // 5 lines of L samples, 32-byte aligned
  i32 coarse_state[kMaxComponents];
  i32* coarse_line_a;  // L samples each, 32-byte aligned
  i32* coarse_line_b;
  i32 fine_state[kMaxComponents];
  i32* fine_line_a;  // L samples each, 32-byte aligned
  i32* fine_line_b;
};

// Start of coefficient line `index` (0 to 4) of a work area of line width L.
// (Unnamed namespace: every build's source file keeps its own copy.)
namespace {
inline i32* coeff_line(thread_work_area* area, u32 line_width, u32 index) {
  return area->coeff_lines + static_cast<u64>(line_width) * index;
}
}  // namespace

// A work area for line width `line_width`, or nullptr when any part cannot
// be allocated (nothing stays allocated then).
thread_work_area* thread_work_area_alloc(u32 line_width);

// Frees the buffers of one work area and the area; nullptr is accepted.
void thread_buffers_free(thread_work_area* area);

}  // namespace zorvik
