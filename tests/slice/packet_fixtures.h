// Byte-level fixtures for the packet syntax: precinct and packet headers,
// every GCLI coding mode, and the data and sign layouts under both
// dequantisers. Every byte below is written out by hand from the bit layout
// (and derived in the comment beside it), never produced by the test-side
// encoder, so that a misreading shared by our writer and our reader fails
// here.
//
// The tables and their checks are shared by every build's test:
// packet_fixtures_test.cpp runs them on the baseline build,
// packet_fixtures_avx2_test.cpp on the AVX2 build. The calls themselves go
// through a packet_fixture_build (support/packet_fixtures_runner.h), so that each
// build reads the bytes with its own readers and decoders. Include this file
// only from sources compiled with the baseline flags; everything here sits
// in an unnamed namespace.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "slice/packet_decoder.h"
#include "slice/slice_records.h"
#include "support/packet_fixtures_runner.h"

namespace zorvik::test {
namespace {

using bytes = std::vector<u8>;

// A header with no bands in the layout: every band_entry is -1.
std::unique_ptr<pic_header> empty_header() {
  auto h = std::make_unique<pic_header>();
  for (auto& entry : h->band_entry) entry[0] = entry[1] = -1;
  return h;
}

// Adds band-line entry e of `groups` code groups for `band` in `packet`,
// placed at `offset` code groups, predicting vertically from itself.
void add_entry(pic_header* h, u32 band, u32 packet, u32 groups, u32 offset) {
  const u32 e = h->entry_count++;
  h->entry_band[e] = static_cast<u8>(band);
  h->entry_packet[e] = static_cast<u8>(packet);
  h->entry_partner[e] = static_cast<u8>(e);
  h->entry_pos[e] = entry_position{offset, 4 * offset, groups};
  h->entry_sig_groups[e] = (groups + 7) / 8;
  h->entry_level[e] = 0;
  h->packet_entries[packet][h->packet_entry_count[packet]++] = e;
  if (h->band_entry[band][0] < 0) {
    h->band_entry[band][0] = static_cast<i8>(e);
  } else {
    h->band_entry[band][1] = static_cast<i8>(e);
  }
  if (packet + 1 > h->packet_count) h->packet_count = packet + 1;
}

// ---------------------------------------------------------------------------
// GCLI sub-packets: one band line of band 0, packet 0.

struct gcli_case {
  const char* name;
  u8 mode;              // band coding-mode byte
  u32 T;                // truncation of band 0
  bool raw;             // Dr
  bool run_mode;        // Rm
  bool slice_start;     // first precinct of its slice
  std::vector<u8> top;  // GCLIs of the precinct above (empty: none needed)
  bytes sig;            // significance sub-packet
  bytes gcli;           // GCLI sub-packet
  std::vector<u8> expected;
  u8 all_zero;
  i32 rc;
};

const gcli_case kGcliCases[] = {
    // Raw: 4 bits per code group, each raised to T = 5. Codes 3 0 7 15 5 6 1 9
    // 2 8 pack as 0x30 0x7F 0x56 0x19 0x28 (ten nibbles, 40 bits). The band's
    // own mode (significance) is ignored and no flags are read.
    {"raw", 0x71, 5, true, false, false, {}, {}, {0x30, 0x7F, 0x56, 0x19, 0x28}, {5, 5, 7, 15, 5, 6, 5, 9, 5, 8}, 0, 0},
    // Unary, T = 2: codes 0, 3, 1, 2 are "0" "1110" "10" "110" =
    // 0111 0101 10.. -> 0x75 0x80; GCLIs T + u.
    {"unary", 0x51, 2, false, false, false, {}, {}, {0x75, 0x80}, {2, 5, 3, 4}, 0, 0},
    // Unary, T = 0, four "0" codes: all GCLIs 0, so the band line is all zero.
    {"unary all zero", 0x51, 0, false, false, false, {}, {}, {0x00}, {0, 0, 0, 0}, 1, 0},
    // The same codes with T = 2 give GCLIs 2: coded planes may follow, the
    // flag stays clear.
    {"unary zero codes above T", 0x51, 2, false, false, false, {}, {}, {0x00}, {2, 2, 2, 2}, 0, 0},
    // Vertical prediction, T = 0, top 2: the order is 2, 1, 3, 0, 4, ...;
    // codes 0, 1, 2, 3 = "0" "10" "110" "1110" = 0101 1011 10.. -> 0x5B 0x80.
    {"vertical", 0x53, 0, false, false, false, {2, 2, 2, 2}, {}, {0x5B, 0x80}, {2, 1, 3, 0}, 0, 0},
    // Vertical prediction, T = 3. Top 5: order 5, 4, 6, 3, ...; top 1 is
    // below T, so p = 3 and the order is 3, 4, 5, ... (2 is left out).
    // Codes 0, 3, 0, 1 = "0" "1110" "0" "10" = 0111 0010 -> 0x72.
    {"vertical below T", 0x53, 3, false, false, false, {5, 5, 1, 1}, {}, {0x72}, {5, 3, 3, 4}, 0, 0},
    // Significance, 10 code groups, T = 1: flags "1" "0" -> 0x80; group 0
    // (8 code groups) takes T, group 1 (2 code groups) codes "110" "0" ->
    // 0xC0, GCLIs 1 + 2 and 1 + 0.
    {"significance", 0x71, 1, false, false, false, {}, {0x80}, {0xC0}, {1, 1, 1, 1, 1, 1, 1, 1, 3, 1}, 0, 0},
    // Significance with both flags set ("11" -> 0xC0): no GCLI is coded, all
    // take T and the band line is all zero.
    {"significance all set", 0x71, 1, false, false, false, {}, {0xC0}, {}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 0},
    // Significance and vertical prediction, Rm = 0, T = 1, flags "1" "0"
    // (0x80). Group 0 takes max(top, T). Group 1: top 6, order 6, 5, 7 ->
    // code 2 = "110" gives 7; top 0, p = 1, order 1, 2 (0 is below T) ->
    // code 1 = "10" gives 2. "110" "10" = 1101 0... -> 0xD0.
    {"significance vertical",
     0x73,
     1,
     false,
     false,
     false,
     {0, 4, 2, 1, 1, 1, 1, 1, 6, 0},
     {0x80},
     {0xD0},
     {1, 4, 2, 1, 1, 1, 1, 1, 7, 2},
     0,
     0},
    // The same bytes with Rm = 1: a flagged group takes T, not the top.
    {"significance vertical run mode",
     0x73,
     1,
     false,
     true,
     false,
     {0, 4, 2, 1, 1, 1, 1, 1, 6, 0},
     {0x80},
     {0xD0},
     {1, 1, 1, 1, 1, 1, 1, 1, 7, 2},
     0,
     0},
    // The same bytes in the first precinct of a slice: the band line would
    // predict from the slice above, so it is read as significance alone and
    // group 1 gives T + 2 and T + 1.
    {"significance vertical at slice start",
     0x73,
     1,
     false,
     false,
     true,
     {0, 4, 2, 1, 1, 1, 1, 1, 6, 0},
     {0x80},
     {0xD0},
     {1, 1, 1, 1, 1, 1, 1, 1, 3, 2},
     0,
     0},
    // All flags set ("11" -> 0xC0), Rm = 0: every GCLI is max(top, T), and
    // the band line may still hold coded planes.
    {"significance vertical all set",
     0x73,
     1,
     false,
     false,
     false,
     {0, 4, 2, 1, 1, 1, 1, 1, 6, 0},
     {0xC0},
     {},
     {1, 4, 2, 1, 1, 1, 1, 1, 6, 1},
     0,
     0},
    // A mode byte no precinct header can give is refused.
    {"unknown mode", 0x40, 0, false, false, false, {}, {}, {0x00}, {0, 0, 0, 0}, 0, RC_UNKNOWN_BAND_CODING_MODE},
};

void check_gcli_modes(const packet_fixture_build& build) {
  for (const gcli_case& c : kGcliCases) {
    SCOPED_TRACE(c.name);
    const u32 width = static_cast<u32>(c.expected.size());
    auto h = empty_header();
    add_entry(h.get(), 0, 0, width, 0);
    auto record = std::make_unique<precinct_record>();
    record->band_mode[0] = c.mode;
    record->truncation[0] = static_cast<u8>(c.T);
    record->truncation_base[0] = static_cast<u8>(c.T);

    // The GCLIs of the precinct above sit where this band line's go; a guard
    // byte follows them.
    std::vector<u8> gclis(width + 1, 0xAA);
    for (std::size_t i = 0; i < c.top.size(); ++i) gclis[i] = c.top[i];
    u8 all_zero[kMaxEntries];
    std::fill(std::begin(all_zero), std::end(all_zero), u8{0xEE});
    const u8 hpred[kMaxEntries] = {};

    packet_job job{};
    job.h = h.get();
    job.precinct = record.get();
    job.gcli_buffer = gclis.data();
    job.hpred_start = hpred;
    job.all_zero = all_zero;
    job.slice_start = c.slice_start;
    job.run_mode = c.run_mode;

    // Significance then GCLI sub-packet, read as the slice decoder reads
    // them.
    bytes body = c.sig;
    body.insert(body.end(), c.gcli.begin(), c.gcli.end());
    const fixture_gcli_run run = build.gclis(job, body.data(), c.sig.size(), body.size(), c.raw);
    ASSERT_EQ(run.rc, c.rc);
    if (c.rc < 0) continue;
    EXPECT_EQ(std::vector<u8>(gclis.begin(), gclis.begin() + width), c.expected);
    EXPECT_EQ(gclis[width], 0xAA) << "wrote past the band line";
    EXPECT_EQ(all_zero[0], c.all_zero);
    EXPECT_EQ(run.sig_bits, i64(8 * c.sig.size()));
    EXPECT_EQ(run.gcli_bits, i64(8 * body.size()));
  }
}

// ---------------------------------------------------------------------------
// Precinct and packet headers.
//
// Layout of the fixture picture: five bands in WGT order 2, 0, 1, 3, 4 and
// three packets of band lines of 17 code groups (3 significance flags each):
//   packet 0: band 0;  packet 1: band 1 (two lines), band 2;  packet 2: bands 3, 4.
// Gains and priorities: band 0 G 2 P 3, band 1 G 2 P 4, band 2 G 5, band 3 G 6,
// band 4 G 0 P 0. With Q = 5 and R = 4 (d = Q - G):
//   band 0: d 3, base 2, T 2 (P < R);  band 1: d 3, base 2, T 3 (P not below R);
//   band 2: d 0 and band 3: d -1, both 0;  band 4: d 5, base 4, T 4.
// Precinct header: Lprc (24 bits), Q = 0x05, R = 0x04, then the modes in WGT
// order: band 2 "10", band 0 "10", band 1 "11", band 3 "01", band 4 "00" =
// 1010 1101 00 and 6 padding bits -> 0xAD 0x00 (7 header bytes = (2 x 5 + 47) / 8).
// Mode bytes: bands 0 and 2 0x71, band 1 0x73, band 3 0x53, band 4 0x51.
// Significance bits: packet 0 is raw (none); packet 1 has 3 + 3 + 3 = 9 ->
// 2 bytes; packet 2 has none (no band with flags).
// Packets: Dr, Ldat, Lcnt, Ls = (1, 3, 2, 1), (0, 1, 4, 0), (0, 0, 1, 2); the
// bodies are 0 + 2 + 3 + 1 = 6, 2 + 4 + 1 + 0 = 7 and 0 + 1 + 0 + 2 = 3 bytes,
// and two spare bytes close the precinct.

std::unique_ptr<pic_header> header_fixture_picture() {
  auto h = empty_header();
  h->Nc = 1;
  h->Wf = 64;
  h->NLy_plus_1 = 2;
  h->Nb = 5;
  const u32 wgt[] = {2, 0, 1, 3, 4};
  for (u32 i = 0; i < 5; ++i) h->wgt_band[i] = wgt[i];
  const u8 G[] = {2, 2, 5, 6, 0};
  const u8 P[] = {3, 4, 0, 0, 0};
  for (u32 b = 0; b < 5; ++b) {
    h->G[b] = G[b];
    h->P[b] = P[b];
  }
  add_entry(h.get(), 0, 0, 17, 0);
  add_entry(h.get(), 1, 1, 17, 17);
  add_entry(h.get(), 1, 1, 17, 34);
  add_entry(h.get(), 2, 1, 17, 51);
  add_entry(h.get(), 3, 2, 17, 68);
  add_entry(h.get(), 4, 2, 17, 85);
  return h;
}

// Sub-packet bytes, skipped by the header walk: any values do.
bytes filler(std::size_t n, u8 first) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(first + i);
  return b;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Short packet headers: Dr (1), Ldat (15), Lcnt (13), Ls (11) bits.
//   (1, 3, 2, 1): 1 000000000000011 | 0000000000010 000|00000001 -> 80 03 00 10 01
//   (0, 1, 4, 0): 0 000000000000001 | 0000000000100 000|00000000 -> 00 01 00 20 00
//   (0, 0, 1, 2): 0 000000000000000 | 0000000000001 000|00000010 -> 00 00 00 08 02
// Lprc = 3 x 5 + 6 + 7 + 3 + 2 = 33 = 0x000021.
bytes short_form_precinct() {
  return concat({{0x00, 0x00, 0x21, 0x05, 0x04, 0xAD, 0x00},
                 {0x80, 0x03, 0x00, 0x10, 0x01},
                 filler(6, 0x10),
                 {0x00, 0x01, 0x00, 0x20, 0x00},
                 filler(7, 0x20),
                 {0x00, 0x00, 0x00, 0x08, 0x02},
                 filler(3, 0x30),
                 {0xFF, 0xFF}});
}

// Long packet headers: Dr (1), Ldat (20), Lcnt (20), Ls (15) bits; the fields
// start at bits 1, 21 and 41 of the 56.
//   (1, 3, 2, 1): bit 0, Ldat's 3 in bits 19-20, Lcnt's 2 in bit 39, Ls's 1 in
//                 bit 55 -> 80 00 18 00 01 00 01
//   (0, 1, 4, 0): Ldat in bit 20, Lcnt's 4 in bit 38 -> 00 00 08 00 02 00 00
//   (0, 0, 1, 2): Lcnt in bit 40, Ls's 2 in bit 54 -> 00 00 00 00 00 80 02
// Lprc = 3 x 7 + 6 + 7 + 3 + 2 = 39 = 0x000027.
bytes long_form_precinct() {
  return concat({{0x00, 0x00, 0x27, 0x05, 0x04, 0xAD, 0x00},
                 {0x80, 0x00, 0x18, 0x00, 0x01, 0x00, 0x01},
                 filler(6, 0x10),
                 {0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00},
                 filler(7, 0x20),
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02},
                 filler(3, 0x30),
                 {0xFF, 0xFF}});
}

struct packet_expect {
  u8 raw;
  u32 sig, gcli, data, sign;  // sizes in bytes
  u32 body;                   // offset of the body from the precinct's start
};

struct header_case {
  const char* name;
  void (*configure)(pic_header*);
  bytes (*precinct)();
  u32 size;
  packet_expect packets[3];
};

// Offsets: short form headers at 7, 18, 30 -> bodies at 12, 23, 35; long form
// headers at 7, 20, 34 -> bodies at 14, 27, 41.
const header_case kHeaderCases[] = {
    {"short",
     [](pic_header*) {},
     short_form_precinct,
     40,
     {{1, 0, 2, 3, 1, 12}, {0, 2, 4, 1, 0, 23}, {0, 0, 1, 0, 2, 35}}},
    // Nc x Wf = 3 x 10922 = 32766 is still below 32768.
    {"short, widest",
     [](pic_header* h) {
       h->Nc = 3;
       h->Wf = 10922;
     },
     short_form_precinct,
     40,
     {{1, 0, 2, 3, 1, 12}, {0, 2, 4, 1, 0, 23}, {0, 0, 1, 0, 2, 35}}},
    {"long, flag",
     [](pic_header* h) { h->flags |= PIC_FLAG_LONG_HEADERS; },
     long_form_precinct,
     46,
     {{1, 0, 2, 3, 1, 14}, {0, 2, 4, 1, 0, 27}, {0, 0, 1, 0, 2, 41}}},
    // 3 x 10923 = 32769.
    {"long, wide",
     [](pic_header* h) {
       h->Nc = 3;
       h->Wf = 10923;
     },
     long_form_precinct,
     46,
     {{1, 0, 2, 3, 1, 14}, {0, 2, 4, 1, 0, 27}, {0, 0, 1, 0, 2, 41}}},
    {"long, four vertical levels",
     [](pic_header* h) { h->NLy_plus_1 = 5; },
     long_form_precinct,
     46,
     {{1, 0, 2, 3, 1, 14}, {0, 2, 4, 1, 0, 27}, {0, 0, 1, 0, 2, 41}}},
    {"long, progression order",
     [](pic_header* h) { h->Ppoc = 1; },
     long_form_precinct,
     46,
     {{1, 0, 2, 3, 1, 14}, {0, 2, 4, 1, 0, 27}, {0, 0, 1, 0, 2, 41}}},
};

void check_precinct_and_packet_headers(const packet_fixture_build& build) {
  for (const header_case& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    auto h = header_fixture_picture();
    c.configure(h.get());
    // The precinct follows 3 bytes of something else, so that it starts off
    // a word boundary, and one more byte closes the range.
    const bytes precinct = c.precinct();
    bytes data = concat({{0xA5, 0xA5, 0xA5}, precinct, {0x5A}});
    const u8* base = data.data();
    const u8* start = base + 3;

    auto record = std::make_unique<precinct_record>();
    std::fill(std::begin(record->truncation), std::end(record->truncation), u8{0xEE});
    std::fill(std::begin(record->truncation_base), std::end(record->truncation_base), u8{0xEE});
    fixture_precinct_run run{};
    build.precincts(*h, base, data.size(), 24, 7, 1, record.get(), &run);
    ASSERT_EQ(run.rc, 0);

    EXPECT_EQ(record->index, 7u);
    EXPECT_EQ(record->size, c.size);
    EXPECT_EQ(record->remaining, 2);
    EXPECT_EQ(record->q, 5);
    EXPECT_EQ(record->r, 4);
    // The reader stands at the next precinct.
    EXPECT_EQ(run.position, i64(8 * (3 + c.size)));

    const u8 modes[] = {0x71, 0x73, 0x71, 0x53, 0x51};
    const u8 base_t[] = {2, 2, 0, 0, 4};
    const u8 T[] = {2, 3, 0, 0, 4};
    for (u32 b = 0; b < 5; ++b) {
      EXPECT_EQ(record->band_mode[b], modes[b]) << "band " << b;
      EXPECT_EQ(record->truncation_base[b], base_t[b]) << "band " << b;
      EXPECT_EQ(record->truncation[b], T[b]) << "band " << b;
    }
    EXPECT_EQ(record->truncation[5], 0xEE) << "a band absent from the layout was written";

    for (u32 p = 0; p < 3; ++p) {
      SCOPED_TRACE("packet " + std::to_string(p));
      const packet_expect& e = c.packets[p];
      const packet_record& P = record->packets[p];
      EXPECT_EQ(P.raw, e.raw);
      EXPECT_EQ(P.lead_bytes, 0u);
      EXPECT_EQ(P.sig_bytes, e.sig);
      EXPECT_EQ(P.gcli_bytes, e.gcli);
      EXPECT_EQ(P.data_bytes, e.data);
      EXPECT_EQ(P.sign_bytes, e.sign);
      EXPECT_EQ(P.body - start, i64(e.body));
      EXPECT_EQ(P.sig_start - start, i64(e.body));
      EXPECT_EQ(P.gcli_start - start, i64(e.body + e.sig));
      EXPECT_EQ(P.data_start - start, i64(e.body + e.sig + e.gcli));
      EXPECT_EQ(P.sign_start - start, i64(e.body + e.sig + e.gcli + e.data));
    }
  }
}

// Two precincts back to back: the first as above, the second announcing
// Lprc = 10 while its three short packet headers alone take 15 bytes. Their
// lengths are 0 and Dr is 0, so the significance sub-packets still count:
// 3 flags (1 byte) in packet 0 and 9 (2 bytes) in packet 1; the walk covers
// 7 + 15 + 1 + 2 = 25 bytes of a 17-byte precinct.
bytes overrun_precincts() {
  return concat({short_form_precinct(), {0x00, 0x00, 0x0A, 0x05, 0x04, 0xAD, 0x00}, bytes(15, 0x00), bytes(4, 0x00)});
}

void check_precinct_overruns_its_length(const packet_fixture_build& build) {
  auto h = header_fixture_picture();
  const bytes data = overrun_precincts();
  auto record = std::make_unique<precinct_record>();
  fixture_precinct_run runs[2]{};
  build.precincts(*h, data.data(), data.size(), 0, 0, 2, record.get(), runs);
  ASSERT_EQ(runs[0].rc, 0);
  ASSERT_EQ(runs[0].position, 8 * 40);
  EXPECT_EQ(runs[1].rc, RC_PRECINCT_OVERRUN);
  EXPECT_EQ(record->size, 7u + 10u);
  EXPECT_EQ(record->remaining, 17 - 25);
}

// ---------------------------------------------------------------------------
// Data and sign sub-packets: one band line of two code groups, T = 1, GCLIs
// 2 and 3 (m = 1 and 2), coded unary "10" "110" -> 0xB0.
//
// Bit i of the data sub-packet belongs to lane i mod 4, so a byte carries two
// bits of each lane: the high nibble one bit of lanes 0..3, the low nibble the
// next one. The plane reader is aligned to a byte after the packet: one bit
// per lane when each lane has used an odd number.
//
// Inline signs, 2 + 3 = 5 bits per lane, plus one alignment bit:
//   group 0, (sign, magnitude) per lane: (0,1) (1,1) (0,0) (1,0):
//     first bits 0101, second 1100 -> 0x5C
//   group 1, (sign, 2 magnitude bits): +3 (0,11), -2 (1,10), -0 (1,00), +1 (0,01):
//     0110, 1100 -> 0x6C; 1001, alignment 0000 -> 0x90
// Separate signs, 1 + 2 = 3 bits per lane, plus one alignment bit:
//   group 0 magnitudes 1 0 1 1: 1011; group 1 magnitudes 3 2 0 1: 1100, 1001;
//   alignment 0000 -> 0xBC 0x90
//   signs of the nonzero lanes in lane order: group 0 lanes 0, 2, 3: 1 0 1;
//   group 1 lanes 0, 1, 3: 0 1 1 -> 1010 1100 -> 0xAC
// Deadzone, T = 1: v << 1, plus 1 when v != 0: 1 -> 3, 2 -> 5, 3 -> 7.
// Uniform, T = 1: (v x F[m]) >> 15 with F = 87381 (m = 1), 74898 (m = 2):
//   m 1: 1 -> 2;  m 2: 1 -> 2, 2 -> 4, 3 -> 6.
// Fq shifts the result left.

struct data_case {
  const char* name;
  bool fs;
  bool uniform;
  i32 shift;
  bytes gcli;
  bytes data;
  bytes sign;
  i32 expected[8];
  u8 all_zero;
};

const data_case kDataCases[] = {
    {"inline signs, deadzone", false, false, 0, {0xB0}, {0x5C, 0x6C, 0x90}, {}, {3, -3, 0, 0, 7, -5, 0, 3}, 0},
    {"inline signs, deadzone, Fq 2",
     false,
     false,
     2,
     {0xB0},
     {0x5C, 0x6C, 0x90},
     {},
     {12, -12, 0, 0, 28, -20, 0, 12},
     0},
    {"inline signs, uniform", false, true, 0, {0xB0}, {0x5C, 0x6C, 0x90}, {}, {2, -2, 0, 0, 6, -4, 0, 2}, 0},
    {"separate signs, deadzone", true, false, 0, {0xB0}, {0xBC, 0x90}, {0xAC}, {-3, 0, 3, -3, 7, -5, 0, -3}, 0},
    {"separate signs, uniform", true, true, 0, {0xB0}, {0xBC, 0x90}, {0xAC}, {-2, 0, 2, -2, 6, -4, 0, -2}, 0},
    // GCLIs at T ("0" "0" -> 0x00): no data bit is read, the coefficients
    // are zeros and the band line is flagged.
    {"all groups at T", false, false, 0, {0x00}, {}, {}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
};

void check_data_and_signs(const packet_fixture_build& build) {
  for (const data_case& c : kDataCases) {
    SCOPED_TRACE(c.name);
    auto h = empty_header();
    add_entry(h.get(), 0, 0, 2, 0);
    auto record = std::make_unique<precinct_record>();
    record->band_mode[0] = 0x51;
    record->truncation[0] = 1;
    record->truncation_base[0] = 1;
    std::vector<u8> gclis(16, 0);
    u8 all_zero[kMaxEntries] = {};
    all_zero[0] = 0xEE;
    const u8 hpred[kMaxEntries] = {};

    packet_job job{};
    job.h = h.get();
    job.precinct = record.get();
    job.gcli_buffer = gclis.data();
    job.hpred_start = hpred;
    job.all_zero = all_zero;
    job.fs = c.fs ? 1 : 0;
    job.uniform = c.uniform ? 1 : 0;
    job.shift = c.shift;

    // The packet body: GCLI, data and sign sub-packets, then one byte that
    // belongs to nothing.
    const bytes body = concat({c.gcli, c.data, c.sign, {0xFF}});
    const u8* gcli_start = body.data();
    const u8* data_start = gcli_start + c.gcli.size();
    const u8* sign_start = data_start + c.data.size();
    const u8* end = sign_start + c.sign.size();

    // Two code groups and a guard group behind them.
    std::vector<i32> coeffs(12, 0x7777);
    const fixture_packet_run run =
        build.packet(job, gcli_start, data_start, sign_start, end, static_cast<u32>(8 * c.sign.size()), coeffs.data());
    ASSERT_EQ(run.rc, 0);

    EXPECT_EQ(std::vector<i32>(coeffs.begin(), coeffs.begin() + 8), std::vector<i32>(c.expected, c.expected + 8));
    for (int i = 8; i < 12; ++i) EXPECT_EQ(coeffs[i], 0x7777) << "wrote past the band line";
    EXPECT_EQ(gclis[0], 1 + (c.all_zero ? 0 : 1));
    EXPECT_EQ(all_zero[0], c.all_zero);
    EXPECT_EQ(run.gcli_bits, i64(8 * c.gcli.size()));
    EXPECT_EQ(run.data_bits, i64(8 * c.data.size()));
    EXPECT_EQ(run.sign_bits, i64(8 * c.sign.size()));
  }
}

}  // namespace
}  // namespace zorvik::test
