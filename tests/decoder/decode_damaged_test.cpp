// Damaged codestreams end to end through the C interface: a valid codestream
// of the test-side encoder with one damage applied (sub-packet lengths of a
// packet header off by one, a precinct length too small, a cut inside a
// slice, a broken slice header, garbage or all-ones bytes in place of
// packets). Each decode returns its "Invalid codestream" code without
// crashing or hanging, and the next frame on the same decoder decodes to the
// reference output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kPrecinctOverrun = -41472;
constexpr i32 kDataLength = -49354;
constexpr i32 kSignLength = -48866;
constexpr i32 kGcliLength = -51966;
constexpr i32 kSliceHeaderBeyondEnd = -40992;
constexpr i32 kWrongSliceHeader = -40993;
constexpr i32 kPrecinctHeaderBeyondEnd = -40994;
constexpr i32 kJobBytesBeyondEnd = -41001;
constexpr i32 kPreviousSlotFailed = -4098;

// 64 x 48 pixels, 4:4:4, 4-line precincts, slices of 16 lines: three slices
// of four precinct rows. Unary GCLI coding has no significance sub-packets,
// so each packet body is GCLI, data and sign sub-packets as the header says.
encoded_frame encode_picture(bool separate_signs, u32 seed = 3) {
  const encoder_image image = make_test_image(64, 48, 8, 3, false, seed);
  encoder_settings s;
  s.NLx = 3;
  s.NLy = 2;
  s.slice_height = 16;
  s.coding = gcli_coding::unary;
  s.separate_signs = separate_signs;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << error;
  return frame;
}

const encoded_frame& inline_signs_frame() {
  static const encoded_frame frame = encode_picture(false);
  return frame;
}
const encoded_frame& separate_signs_frame() {
  static const encoded_frame frame = encode_picture(true);
  return frame;
}
// The frame decoded after every damaged one.
const encoded_frame& next_frame() {
  static const encoded_frame frame = encode_picture(false, 11);
  return frame;
}

// ---------------------------------------------------------------------------
// Packet headers: Dr, Ldat, Lcnt, Ls, most significant bit first, in the
// short (1 + 15 + 13 + 11 bits) or long (1 + 20 + 20 + 15 bits) form.

u32 get_bits(const std::vector<u8>& bytes, size_t bit, u32 n) {
  u32 v = 0;
  for (u32 i = 0; i < n; ++i, ++bit) v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

void put_bits(std::vector<u8>& bytes, size_t bit, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) {
    const size_t at = bit + i;
    const u8 mask = u8(0x80 >> (at % 8));
    if ((v >> (n - 1 - i)) & 1) {
      bytes[at / 8] |= mask;
    } else {
      bytes[at / 8] &= u8(~mask);
    }
  }
}

enum class field { ldat, lcnt, ls };

struct field_place {
  u32 first_bit, bits;
};

field_place place_of(const encoded_frame& f, field which) {
  if (f.short_headers) {
    switch (which) {
      case field::ldat: return {1, 15};
      case field::lcnt: return {16, 13};
      case field::ls: return {29, 11};
    }
  }
  switch (which) {
    case field::ldat: return {1, 20};
    case field::lcnt: return {21, 20};
    case field::ls: return {41, 15};
  }
  return {};
}

struct packet_at {
  size_t header = 0;  // byte offset of the packet header
  size_t body = 0;    // first byte after it
  u32 ldat = 0, lcnt = 0, ls = 0;
  size_t end() const { return body + lcnt + ldat + ls; }
};

// The packets of precinct row `row`, walked by their header lengths (on
// damaged bytes the walk stops at the end of the bytes).
std::vector<packet_at> packets_of(const encoded_frame& f, const std::vector<u8>& bytes, u32 row) {
  const size_t header_bytes = (2 * size_t(f.band_count) + 47) / 8;
  const size_t packet_header_bytes = f.short_headers ? 5 : 7;
  std::vector<packet_at> out;
  size_t at = f.precinct_offsets[row] + header_bytes;
  for (u32 p = 0; p < f.packets_per_precinct && at + packet_header_bytes <= bytes.size(); ++p) {
    packet_at k;
    k.header = at;
    k.body = at + packet_header_bytes;
    k.ldat = get_bits(bytes, 8 * at + place_of(f, field::ldat).first_bit, place_of(f, field::ldat).bits);
    k.lcnt = get_bits(bytes, 8 * at + place_of(f, field::lcnt).first_bit, place_of(f, field::lcnt).bits);
    k.ls = get_bits(bytes, 8 * at + place_of(f, field::ls).first_bit, place_of(f, field::ls).bits);
    out.push_back(k);
    at = k.end();
  }
  return out;
}

// ---------------------------------------------------------------------------
// The damages.

struct damaged_input {
  std::vector<u8> bytes;
  u64 total = 0;  // the size passed to the decode
};

using damage_fn = std::function<void(const encoded_frame&, damaged_input&)>;

struct damage {
  const char* name;
  bool separate_signs;  // damage the frame with a sign sub-packet per packet
  damage_fn apply;
  std::vector<i32> expected;  // the codes it may give; empty: any "Invalid codestream" code
};

// Precinct row 2 lies inside slice 0 after its first two rows: no other
// slice job reads it, so the code is the one its own job finds.
constexpr u32 kInnerRow = 2;

damage_fn change_field(field which, u32 packet, i32 delta) {
  return [=](const encoded_frame& f, damaged_input& in) {
    const packet_at k = packets_of(f, in.bytes, kInnerRow)[packet == ~0u ? f.packets_per_precinct - 1 : packet];
    const u32 now = which == field::ldat ? k.ldat : which == field::lcnt ? k.lcnt : k.ls;
    ASSERT_GT(now, 0u) << "the chosen packet must have the sub-packet";
    const field_place place = place_of(f, which);
    put_bits(in.bytes, 8 * k.header + place.first_bit, place.bits, u32(i32(now) + delta));
  };
}

// Lprc of a precinct row, one smaller.
damage_fn shorten_precinct(u32 row_from_end) {
  return [=](const encoded_frame& f, damaged_input& in) {
    const size_t at = f.precinct_offsets[f.precinct_offsets.size() - 1 - row_from_end];
    const u32 lprc = u32(in.bytes[at]) << 16 | u32(in.bytes[at + 1]) << 8 | in.bytes[at + 2];
    put_bits(in.bytes, 8 * at, 24, lprc - 1);
  };
}

damage_fn cut_at(std::function<size_t(const encoded_frame&)> where) {
  return [=](const encoded_frame& f, damaged_input& in) {
    const size_t cut = where(f);
    ASSERT_GE(cut, 232u) << "the probe needs 232 bytes";
    in.bytes.resize(cut);
    in.total = cut;
  };
}

damage_fn slice_header_byte(u32 slice, u32 byte, u8 value) {
  return [=](const encoded_frame& f, damaged_input& in) { in.bytes[f.slice_offsets[slice] + byte] = value; };
}

// Every packet body of a precinct row (the headers kept) overwritten.
damage_fn fill_packet_bodies(u32 row, bool all_ones) {
  return [=](const encoded_frame& f, damaged_input& in) {
    u32 state = 0x1234567u + row;
    for (const packet_at& k : packets_of(f, in.bytes, row)) {
      for (size_t i = k.body; i < k.end(); ++i) {
        state = state * 1664525u + 1013904223u;
        in.bytes[i] = all_ones ? 0xFF : u8(state >> 24);
      }
    }
  };
}

damage_fn fill_range_with_ones(std::function<std::pair<size_t, size_t>(const encoded_frame&)> range) {
  return [=](const encoded_frame& f, damaged_input& in) {
    const auto [from, to] = range(f);
    std::fill(in.bytes.begin() + std::ptrdiff_t(from), in.bytes.begin() + std::ptrdiff_t(to), 0xFF);
  };
}

const damage kDamages[] = {
    // A longer sub-packet runs the last packet past its precinct.
    {"ldat_one_too_large", false, change_field(field::ldat, ~0u, +1), {kPrecinctOverrun}},
    {"lcnt_one_too_large", false, change_field(field::lcnt, ~0u, +1), {kPrecinctOverrun}},
    {"ls_one_too_large", true, change_field(field::ls, ~0u, +1), {kPrecinctOverrun}},
    // A shorter one leaves the decoder consuming more than announced.
    {"ldat_one_too_small", false, change_field(field::ldat, ~0u, -1), {kDataLength}},
    {"ldat_one_too_small_with_signs", true, change_field(field::ldat, ~0u, -1), {kDataLength}},
    {"lcnt_one_too_small", false, change_field(field::lcnt, ~0u, -1), {kGcliLength}},
    {"ls_one_too_small", true, change_field(field::ls, ~0u, -1), {kSignLength}},
    // In the first packet every later header of the precinct is misread.
    {"ldat_of_first_packet_one_too_small", false, change_field(field::ldat, 0, -1), {}},
    {"lcnt_of_first_packet_one_too_large", false, change_field(field::lcnt, 0, +1), {}},
    // The picture's last precinct: nothing behind it, its own job finds it.
    {"lprc_too_small_in_last_precinct", false, shorten_precinct(0), {kPrecinctOverrun}},
    // The last precinct of slice 0: the walk meets the next slice header a
    // byte early.
    {"lprc_too_small_before_slice_header",
     false,
     [](const encoded_frame& f, damaged_input& in) {
       const size_t at = f.precinct_offsets[3];
       const u32 lprc = u32(in.bytes[at]) << 16 | u32(in.bytes[at + 1]) << 8 | in.bytes[at + 2];
       put_bits(in.bytes, 8 * at, 24, lprc - 1);
     },
     {kWrongSliceHeader}},
    {"cut_inside_last_precinct",
     false,
     cut_at([](const encoded_frame& f) { return f.precinct_offsets.back() + 20; }),
     {kJobBytesBeyondEnd}},
    {"cut_inside_second_precinct",
     false,
     cut_at([](const encoded_frame& f) { return f.precinct_offsets[1] + 20; }),
     {kPrecinctHeaderBeyondEnd}},
    {"cut_inside_slice_header",
     false,
     cut_at([](const encoded_frame& f) { return f.slice_offsets[1] + 3; }),
     {kSliceHeaderBeyondEnd}},
    {"wrong_slice_index", false, slice_header_byte(1, 5, 2), {kWrongSliceHeader}},
    {"wrong_slice_marker", false, slice_header_byte(2, 1, 0x21), {kWrongSliceHeader}},
    {"wrong_slice_header_length", false, slice_header_byte(1, 3, 5), {kWrongSliceHeader}},
    {"garbage_packet_bodies", false, fill_packet_bodies(kInnerRow, false), {}},
    {"garbage_packet_bodies_at_slice_start", true, fill_packet_bodies(4, false), {}},
    {"all_ones_packet_bodies", false, fill_packet_bodies(5, true), {}},
    {"all_ones_precinct",
     false,
     fill_range_with_ones([](const encoded_frame& f) {
       return std::pair{f.precinct_offsets[6], f.precinct_offsets[7]};
     }),
     {}},
    {"all_ones_after_main_header",
     false,
     fill_range_with_ones([](const encoded_frame& f) {
       return std::pair{f.header_length, f.bytes.size()};
     }),
     {kWrongSliceHeader}},
};

struct damage_case {
  const damage* d;
  u32 threads;
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.d->name << " with " << c.threads << " threads"; }

std::vector<damage_case> all_damage_cases() {
  std::vector<damage_case> out;
  for (const u32 threads : {1u, 4u})
    for (const damage& d : kDamages) out.push_back({&d, threads});
  return out;
}

damaged_input damaged(const damage& d) {
  const encoded_frame& f = d.separate_signs ? separate_signs_frame() : inline_signs_frame();
  damaged_input in{f.bytes, f.bytes.size()};
  d.apply(f, in);
  return in;
}

void expect_code(i32 rc, const std::vector<i32>& expected) {
  EXPECT_TRUE(is_invalid_codestream(rc)) << "got " << rc;
  if (!expected.empty()) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), rc), expected.end()) << "got " << rc;
  }
}

// The frame after a damaged one decodes to its reference on the same
// decoder, at full resolution.
void expect_next_frame_decodes(decoder_session& s) {
  const encoded_frame& f = next_frame();
  ASSERT_EQ(s.configure({}), 0);
  line_capture capture = line_capture::yuv16_444(f.width, f.height);
  ASSERT_EQ(s.decode(f.bytes, capture.sink()), 0);
  EXPECT_EQ(capture.bad_calls(), 0u);
  const std::string diff = yuv16_difference(capture, reference_yuv16_planar(f), f.width, f.height, false);
  EXPECT_TRUE(diff.empty()) << diff;
}

// The bytes a damaged input passes to the decode.
std::span<const u8> passed(const damaged_input& in) { return {in.bytes.data(), in.total}; }

class DecodeDamaged : public ::testing::TestWithParam<damage_case> {};

TEST_P(DecodeDamaged, ReturnsItsCodeAndTheDecoderDecodesOn) {
  watchdog guard(std::chrono::seconds(60));
  const damage& d = *GetParam().d;
  decoder_session s({.threads = GetParam().threads, .slots = 3});
  ASSERT_TRUE(s.ready());
  const damaged_input in = damaged(d);
  if (::testing::Test::HasFatalFailure()) return;
  line_capture capture = line_capture::yuv16_444(64, 48);
  expect_code(s.decode(passed(in), capture.sink()), d.expected);
  EXPECT_EQ(capture.bad_calls(), 0u);
  expect_next_frame_decodes(s);
  // And the same damage once more, now on a decoder with a plan in place.
  expect_code(s.decode(passed(in), capture.sink()), d.expected);
  expect_next_frame_decodes(s);
}

INSTANTIATE_TEST_SUITE_P(Damages, DecodeDamaged, ::testing::ValuesIn(all_damage_cases()), [](const auto& info) {
  return std::string(info.param.d->name) + "_threads" + std::to_string(info.param.threads);
});

// The boundary between the GCLI and data sub-packets of one packet moved by
// a byte (Lcnt one larger, Ldat one smaller): the packet headers still add
// up, so only the packet's own decode can tell.
damage_fn move_data_start(u32 packet) {
  return [=](const encoded_frame& f, damaged_input& in) {
    const packet_at k = packets_of(f, in.bytes, kInnerRow)[packet];
    ASSERT_GT(k.ldat, 0u);
    const field_place lcnt = place_of(f, field::lcnt), ldat = place_of(f, field::ldat);
    put_bits(in.bytes, 8 * k.header + lcnt.first_bit, lcnt.bits, k.lcnt + 1);
    put_bits(in.bytes, 8 * k.header + ldat.first_bit, ldat.bits, k.ldat - 1);
  };
}

// At a reduced resolution the packets above the kept levels are not
// decoded, so a damage inside one of them goes unnoticed and the reduced
// picture is still right; a damage in a kept packet is found as at full
// resolution. Packets 0 to 3 are levels 0 and 1, packets 4 to 9 level 2.
constexpr i32 kAnyInvalid = 1;

struct reduced_damage {
  const char* name;
  u32 proxy;
  damage_fn apply;
  i32 expected;  // 0: decodes to the reduced reference; kAnyInvalid
};

const reduced_damage kReducedDamages[] = {
    {"full_resolution_level2_packet", 0, move_data_start(5), kDataLength},
    {"proxy1_level2_packet", 1, move_data_start(5), 0},
    {"proxy1_level1_packet", 1, move_data_start(1), kDataLength},
    {"proxy2_level1_packet", 2, move_data_start(1), 0},
    {"proxy2_level0_packet", 2, move_data_start(0), kDataLength},
    {"proxy1_dropped_last_packet_data_too_small", 1, change_field(field::ldat, ~0u, -1), 0},
    // Pass 1 still walks every packet header.
    {"proxy1_dropped_last_packet_data_too_large", 1, change_field(field::ldat, ~0u, +1), kPrecinctOverrun},
    {"proxy2_garbage_packet_bodies", 2, fill_packet_bodies(kInnerRow, false), kAnyInvalid},
};

void PrintTo(const reduced_damage& d, std::ostream* os) { *os << d.name; }

class DecodeDamagedReduced : public ::testing::TestWithParam<reduced_damage> {};

TEST_P(DecodeDamagedReduced, OnlyDecodedPacketsAreChecked) {
  watchdog guard(std::chrono::seconds(60));
  const reduced_damage& d = GetParam();
  const encoded_frame& f = inline_signs_frame();
  damaged_input in{f.bytes, f.bytes.size()};
  d.apply(f, in);
  if (::testing::Test::HasFatalFailure()) return;
  decoder_session s({.threads = 2, .slots = 3}, {.proxy_w = d.proxy, .proxy_h = d.proxy});
  ASSERT_TRUE(s.ready());
  const u32 width = (f.width + (1u << d.proxy) - 1) >> d.proxy, height = (f.height + (1u << d.proxy) - 1) >> d.proxy;
  line_capture capture = line_capture::yuv16_444(width, height);
  const i32 rc = s.decode(passed(in), capture.sink());
  EXPECT_EQ(capture.bad_calls(), 0u);
  if (d.expected == 0) {
    ASSERT_EQ(rc, 0);
    const std::string diff =
        yuv16_difference(capture, reference_yuv16_planar_reduced(f, d.proxy), width, height, false);
    EXPECT_TRUE(diff.empty()) << diff;
  } else {
    expect_code(rc, d.expected == kAnyInvalid ? std::vector<i32>{} : std::vector<i32>{d.expected});
  }
  expect_next_frame_decodes(s);
}

INSTANTIATE_TEST_SUITE_P(Damages, DecodeDamagedReduced, ::testing::ValuesIn(kReducedDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The finer vertical level lags one pair of its input rows: the low row of
// pair k finishes picture line 2k - 2, which does not depend on the pair's
// high row. A damaged high-row packet (the last packet of precinct row r:
// with 2-line precincts the row's high line, pair k = r; with 4-line ones
// its second level-1 high row, pair k = 2r + 1) stops the job (one job, one
// thread) there, and every picture line before it, line 2k - 2 included, is
// the undamaged picture's: 2r - 1 lines with 2-line precincts, 4r + 1 with
// 4-line ones.
struct damaged_high_row {
  u32 NLy;
  u32 row;
  u32 lines_before;
};

TEST(DecodeDamagedInputs, EveryLineBeforeADamagedHighRowIsWritten) {
  watchdog guard(std::chrono::seconds(60));
  const damaged_high_row cases[] = {{1, 2, 3}, {1, 5, 9}, {2, 2, 9}, {2, 5, 21}};
  const encoder_image image = make_test_image(64, 48, 10, 3, false, 5);
  for (const damaged_high_row& c : cases) {
    encoder_settings settings;
    settings.NLx = 3;
    settings.NLy = c.NLy;
    settings.slice_height = 16;
    settings.coding = gcli_coding::unary;
    settings.seed = 5;
    encoded_frame f;
    std::string error;
    ASSERT_TRUE(encode_image(image, settings, &f, &error)) << error;
    damaged_input in{f.bytes, f.bytes.size()};
    const packet_at last = packets_of(f, in.bytes, c.row).back();
    ASSERT_GT(last.ldat, 0u);
    const field_place ldat = place_of(f, field::ldat);
    put_bits(in.bytes, 8 * last.header + ldat.first_bit, ldat.bits, last.ldat - 1);
    decoder_session s({.threads = 1});
    ASSERT_TRUE(s.ready());
    line_capture capture = line_capture::yuv16_444(f.width, f.height);
    const std::string where = "NLy " + std::to_string(c.NLy) + ", row " + std::to_string(c.row);
    EXPECT_EQ(s.decode(passed(in), capture.sink()), kDataLength) << where;
    const std::string diff = yuv16_difference(capture, reference_yuv16_planar(f), f.width, c.lines_before, false);
    EXPECT_TRUE(diff.empty()) << where << ": " << diff;
  }
}

// The undamaged frames decode: the damages above start from good input.
TEST(DecodeDamagedInputs, UndamagedFramesDecodeToTheReference) {
  decoder_session s({.threads = 2, .slots = 3});
  ASSERT_TRUE(s.ready());
  for (const encoded_frame* f : {&inline_signs_frame(), &separate_signs_frame(), &next_frame()}) {
    line_capture capture = line_capture::yuv16_444(f->width, f->height);
    ASSERT_EQ(s.decode(f->bytes, capture.sink()), 0);
    const std::string diff = yuv16_difference(capture, reference_yuv16_planar(*f), f->width, f->height, false);
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

// The cut codestreams with the whole size announced and only the bytes
// before the cut readable: the frame waits, and once another thread raises
// the readable count (in one step, or in many) it decodes completely.
TEST(DecodeDamagedInputs, ShortReadableCountWaitsForTheRestOfTheCodestream) {
  watchdog guard(std::chrono::seconds(60));
  const encoded_frame& f = inline_signs_frame();
  const size_t cuts[] = {f.precinct_offsets[1] + 20, f.slice_offsets[1] + 3, f.precinct_offsets.back() + 20};
  decoder_session s({.threads = 3, .slots = 3});
  ASSERT_TRUE(s.ready());
  const std::vector<std::vector<u16>> want = reference_yuv16_planar(f);
  for (const size_t cut : cuts) {
    for (const u32 steps : {1u, 7u}) {
      line_capture capture = line_capture::yuv16_444(f.width, f.height);
      u32 ticket = 0;
      ASSERT_EQ(s.push_partial(f.bytes, cut, capture.sink(), &ticket), 0);
      std::thread feeder([&] {
        for (u32 i = 1; i <= steps; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          const i64 readable = i64(cut + (f.bytes.size() - cut) * i / steps);
          zorvik_dec_set_readable_codestream_bytes(s.decoder(), ticket, readable);
        }
      });
      EXPECT_EQ(s.pull(ticket), 0) << "cut at " << cut;
      feeder.join();
      const std::string diff = yuv16_difference(capture, want, f.width, f.height, false);
      EXPECT_TRUE(diff.empty()) << "cut at " << cut << ": " << diff;
    }
  }
}

// Good, damaged and good frames pushed into a ring of three slots before
// any is pulled: the first decodes, the second fails with its code, the
// third either decodes or, having been in flight behind the failure, ends
// with -4098; the frame pushed after them decodes again.
TEST(DecodeDamagedInputs, GoodBadGoodThroughTheSlotRing) {
  watchdog guard(std::chrono::seconds(60));
  decoder_session s({.threads = 2, .slots = 3});
  ASSERT_TRUE(s.ready());
  const encoded_frame& good = next_frame();
  const damage& bad = kDamages[3];  // ldat_one_too_small
  ASSERT_EQ(std::string(bad.name), "ldat_one_too_small");
  const damaged_input in = damaged(bad);
  const std::vector<std::vector<u16>> want = reference_yuv16_planar(good);
  auto difference = [&](const line_capture& got) { return yuv16_difference(got, want, 64, 48, false); };

  line_capture first = line_capture::yuv16_444(64, 48), second = line_capture::yuv16_444(64, 48),
               third = line_capture::yuv16_444(64, 48), fourth = line_capture::yuv16_444(64, 48);
  u32 tickets[3] = {};
  ASSERT_EQ(s.push(good.bytes, first.sink(), &tickets[0]), 0);
  ASSERT_EQ(s.push(passed(in), second.sink(), &tickets[1]), 0);
  ASSERT_EQ(s.push(good.bytes, third.sink(), &tickets[2]), 0);

  EXPECT_EQ(s.pull(tickets[0]), 0);
  EXPECT_EQ(difference(first), "");
  EXPECT_EQ(s.pull(tickets[1]), kDataLength);
  const i32 third_result = s.pull(tickets[2]);
  EXPECT_TRUE(third_result == 0 || third_result == kPreviousSlotFailed) << third_result;
  if (third_result == 0) {
    EXPECT_EQ(difference(third), "");
  }

  u32 ticket = 0;
  ASSERT_EQ(s.push(good.bytes, fourth.sink(), &ticket), 0);
  EXPECT_EQ(s.pull(ticket), 0);
  EXPECT_EQ(difference(fourth), "");
}

}  // namespace
}  // namespace zorvik::test
