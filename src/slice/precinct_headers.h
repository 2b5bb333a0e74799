// Pass 1 of a slice job: the precinct headers and packet headers of the
// job's precincts (its own and the look-ahead precincts of the next slice),
// recorded in the precinct records of the thread's work area so that pass 2
// can open a reader directly at any sub-packet. Packet bodies are skipped,
// never read.
//
// Precinct header, at a byte boundary: Lprc (24 bits, bytes after the
// header), Q (8), R (8), then 2 bits per band in WGT order (significance
// coding, vertical prediction), padded to a byte. Then one header per packet:
// Dr (1 bit: GCLIs raw, no significance sub-packet), Ldat, Lcnt, Ls (15, 13,
// 11 bits in the short form, 20, 20, 15 in the long form), padded to a byte;
// each is followed by its body: significance, GCLI, data and sign sub-packets.
#pragma once
#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "dispatch/builds.h"
#include "slice/bitreader.h"
#include "slice/slice_records.h"

namespace zorvik {

// Writes truncation_base and truncation of every band present in the layout
// from Q, R and the band's gain and priority: with d = Q - G, base = min(d - 1,
// 15) and T = min(d - r, 15) (r = 1 when P < R) when d >= 1, else both 0.
void truncation_positions(const pic_header& h, u32 Q, u32 R, precinct_record* record);

namespace {
namespace precinct_headers_detail {

// Packet headers are 40 bits in the short form, 56 in the long one.
inline bool short_packet_headers(const pic_header& h) {
  return u64{h.Nc} * h.Wf < 32768 && h.nly() <= 3 && (h.flags & PIC_FLAG_LONG_HEADERS) == 0 && h.Ppoc == 0;
}

// Byte `offset` of a range of `size` bytes, held at the range's end when the
// offset lies past it: a sub-packet that starts beyond the slice bytes reads
// zeros wherever it is placed, and no pointer leaves the range.
inline const u8* clamped_at(const u8* data, u64 size, u64 offset) { return data + (offset < size ? offset : size); }

// Bytes from `data` to the reader's position, which is at a byte boundary.
template <class Build>
inline u64 byte_offset(const bitreader* r, const u8* data) {
  const i64 bits = bitreader_position_t<Build>(r, data);
  return bits > 0 ? static_cast<u64>(bits) / 8 : 0;
}

// Significance sub-packet bits of every packet: one bit per significance
// group of every entry whose band codes significance flags.
inline void significance_bits(const pic_header& h, const precinct_record& record, u64 (&bits)[kMaxPackets]) {
  for (u64& b : bits) b = 0;
  for (u32 e = 0; e < h.entry_count && e < kMaxEntries; ++e) {
    const u32 band = h.entry_band[e];
    const u32 packet = h.entry_packet[e];
    if (band < kMaxBands && packet < kMaxPackets && (record.band_mode[band] & 0x20) != 0) {
      bits[packet] += h.entry_sig_groups[e];
    }
  }
}

// Asks for bytes [from, to) of the range to be brought into the cache. The
// packet headers of a precinct lie between the bodies, each one's place known
// only once the lengths before it are read, so a walk that found them cold
// would wait on memory at nearly every packet; with the precinct's bytes
// requested up front the waits overlap, and the packet decoding that follows
// finds the bodies cached too. Prefetches never fault and change nothing that
// is read.
inline void prefetch_bytes(const u8* data, u64 size, u64 from, u64 to) {
  static constexpr u64 kLine = 64;
  const u64 end = to < size ? to : size;
  for (u64 at = from; at < end; at += kLine) __builtin_prefetch(data + at);
}

// One packet header and the skip over its body.
template <class Build>
inline void read_packet_header(bitreader* r, const u8* data, u64 size, bool short_form, u64 sig_bits,
                               packet_record* packet) {
  packet->raw = static_cast<u8>(bitreader_read_t<Build>(r, 1));
  packet->data_bytes = bitreader_read_t<Build>(r, short_form ? 15 : 20);
  packet->gcli_bytes = bitreader_read_t<Build>(r, short_form ? 13 : 20);
  packet->sign_bytes = bitreader_read_t<Build>(r, short_form ? 11 : 15);
  bitreader_align_t<Build>(r, 8);
  packet->lead_bytes = 0;
  packet->sig_bytes = packet->raw != 0 ? 0 : static_cast<u32>((sig_bits + 7) / 8);
  const u64 body = byte_offset<Build>(r, data);
  const u64 gcli = body + packet->lead_bytes + packet->sig_bytes;
  const u64 data_part = gcli + packet->gcli_bytes;
  const u64 sign = data_part + packet->data_bytes;
  packet->body = clamped_at(data, size, body);
  packet->sig_start = clamped_at(data, size, body + packet->lead_bytes);
  packet->gcli_start = clamped_at(data, size, gcli);
  packet->data_start = clamped_at(data, size, data_part);
  packet->sign_start = clamped_at(data, size, sign);
  // At most 8 * (2^20 + 2^20 + 2^15 + sig) bits: fits the skip's 32 bits.
  const u64 body_bytes =
      u64{packet->lead_bytes} + packet->sig_bytes + packet->gcli_bytes + packet->data_bytes + packet->sign_bytes;
  bitreader_skip_t<Build>(r, static_cast<i32>(8 * body_bytes));
}

}  // namespace precinct_headers_detail
}  // namespace

// Parses one precinct at the reader's position (a byte boundary) into
// `record` and leaves the reader at the next precinct. 0, or -41472 when the
// headers and bodies walked exceed the precinct's size.
template <class Build>
i32 parse_precinct_t(const pic_header& h, bitreader* r, const u8* data, u64 size, u32 index, precinct_record* record) {
  using namespace precinct_headers_detail;
  const u64 start = byte_offset<Build>(r, data);
  const u32 lprc = bitreader_read_t<Build>(r, 24);
  const u32 Q = bitreader_read_t<Build>(r, 8);
  const u32 R = bitreader_read_t<Build>(r, 8);
  record->index = index;
  record->size = (2 * h.Nb + 47) / 8 + lprc;
  prefetch_bytes(data, size, start, start + record->size);
  record->q = static_cast<u8>(Q);
  record->r = static_cast<u8>(R);
  truncation_positions(h, Q, R, record);
  for (u32 i = 0; i < h.Nb && i < kMaxBands; ++i) {
    const u32 mode_bits = bitreader_read_t<Build>(r, 2);
    const u32 band = h.wgt_band[i];
    if (band >= kMaxBands) continue;
    record->band_mode[band] =
        static_cast<u8>(0x51 + ((mode_bits & 2) != 0 ? 0x20 : 0) + ((mode_bits & 1) != 0 ? 0x02 : 0));
  }
  u64 sig_bits[kMaxPackets];
  significance_bits(h, *record, sig_bits);
  bitreader_align_t<Build>(r, 8);
  const bool short_form = short_packet_headers(h);
  for (u32 p = 0; p < h.packet_count && p < kMaxPackets; ++p) {
    read_packet_header<Build>(r, data, size, short_form, sig_bits[p], &record->packets[p]);
  }
  const i64 walked = static_cast<i64>(byte_offset<Build>(r, data)) - static_cast<i64>(start);
  const i64 remaining = static_cast<i64>(record->size) - walked;
  record->remaining = static_cast<i32>(remaining < INT32_MIN ? INT32_MIN : remaining);
  if (remaining < 0) return RC_PRECINCT_OVERRUN;
  bitreader_skip_t<Build>(r, static_cast<i32>(8 * remaining));
  return 0;
}

}  // namespace zorvik
