// Byte-level fixtures of the RDD35 precinct and packet syntax written from
// its field table, the unit reads on worked values, the refusals that keep
// damaged headers and slices inside the decoders' buffers, and the builds
// agreeing on damaged slices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ret_codes.h"
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_packet.h"
#include "rdd35/rdd35_reads.h"
#include "slice/bitreader.h"
#include "support/rdd35_run.h"
#include "support/rdd35_writer.h"
#include "support/reference_rdd35.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct bits {
  std::vector<u8> bytes;
  size_t count = 0;
  bits& put(u64 v, u32 n) {
    for (u32 i = n; i-- > 0;) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= u8(0x80u >> (count % 8));
      ++count;
    }
    return *this;
  }
};

// A picture the fixtures below fit: one component of `width` x 2 samples
// (9: band lines of 2 and 1 code groups), one horizontal level, progression 3
// (one packet per precinct line), one precinct per slice.
rdd35_frame fixture_frame(bool prediction_flag = false, u32 width = 9) {
  const encoder_image image = make_test_image(width, 2, 10, 1, false, 3, false);
  rdd35_settings s;
  s.NLx = 1;
  s.Ppoc = 3;
  s.slice_height = 2;
  s.prediction_flag = prediction_flag;
  rdd35_frame f;
  std::string error;
  EXPECT_TRUE(rdd35_encode(image, s, &f, &error)) << error;
  return f;
}

// One packet of raw GCLIs 4, 0, 0 (T = 0): its first code group carries a
// sign and four magnitude bits per lane, the lanes holding +1, -2, +3, -4.
void put_fixture_packet(bits& b, u32 extra_gcli_units = 0, u32 extra_data_units = 0) {
  b.put(3 + extra_gcli_units, 16);
  b.put(4, 4).put(0, 4).put(0, 4);
  for (u32 i = 0; i < extra_gcli_units; ++i) b.put(0, 4);
  b.put(5 + extra_data_units, 20);
  const u32 magnitude[4] = {1, 2, 3, 4};
  const u32 negative[4] = {0, 1, 0, 1};
  for (u32 bit = 0; bit < 5; ++bit) {
    for (u32 k = 0; k < 4; ++k) b.put(bit == 0 ? negative[k] : (magnitude[k] >> (4 - bit)) & 1, 1);
  }
  for (u32 i = 0; i < extra_data_units; ++i) b.put(0, 4);
}

// The coded values the fixture packet stands for, for the reference model.
void set_fixture_values(rdd35_frame& f) {
  for (u32 p = 0; p < 2; ++p) {
    rdd35_coded_line& low = f.coded[0][p][0];
    std::fill(low.value.begin(), low.value.end(), 0);
    std::fill(low.T.begin(), low.T.end(), 0);
    std::fill(low.m.begin(), low.m.end(), 0);
    const i32 v[4] = {1, -2, 3, -4};
    for (u32 k = 0; k < 4; ++k) {
      low.value[k] = v[k];
      low.m[k] = 4;
    }
    rdd35_coded_line& high = f.coded[0][p][1];
    std::fill(high.value.begin(), high.value.end(), 0);
    std::fill(high.m.begin(), high.m.end(), 0);
    std::fill(high.T.begin(), high.T.end(), 0);
  }
}

// A precinct of two such packets: 40 + 2 x (16 + 12 + 20 + 20) = 176 bits.
std::vector<u8> fixture_precinct(u32 S, u32 extra_gcli_units = 0, u32 extra_data_units = 0) {
  bits b;
  b.put(S, 20).put(0, 4).put(0, 8).put(0, 4).put(0, 4);
  put_fixture_packet(b, extra_gcli_units, extra_data_units);
  put_fixture_packet(b, extra_gcli_units, extra_data_units);
  return b.bytes;
}

TEST(Rdd35Fixture, PrecinctOf176BitsAndItsSubPacketStarts) {
  rdd35_frame f = fixture_frame();
  set_fixture_values(f);
  const std::vector<std::vector<u8>> slices = {fixture_precinct(39)};
  ASSERT_EQ(slices[0].size(), 22u);
  for (const rdd35_build& b : rdd35_builds()) {
    if (!b.usable()) continue;
    rdd35_header header(f);
    thread_work_area* area = thread_work_area_alloc(header.record->line_width);
    const rdd35_decode got = rdd35_run(f, b.full, ZORVIK_FORMAT_MONO16, {}, &slices, area);
    EXPECT_EQ(got.first_failure(), 0) << b.name;
    EXPECT_EQ(rdd35_difference(got, rdd35_reference_output(f, {}, ZORVIK_FORMAT_MONO16)), "") << b.name;
    // Bits 56 and 88 (bytes 7 and 11, bit 0), then 124 and 156 (bytes 15 and 19, bit 4).
    const precinct_record& R = area->precincts[0];
    EXPECT_EQ(R.size, 176u);
    EXPECT_EQ(R.remaining, 0);
    struct start {
      u32 packet;
      bool gcli;
      u32 bit;
    };
    const start starts[] = {{0, true, 0}, {0, false, 0}, {1, true, 4}, {1, false, 4}};
    for (const start& s : starts) {
      const packet_record& P = R.packets[s.packet];
      // Each GCLI sub-packet starts 4 bytes before its data sub-packet.
      EXPECT_EQ(P.data_start - P.gcli_start, 4) << b.name;
      EXPECT_EQ(s.gcli ? P.gcli_bit_offset : P.data_bit_offset, s.bit) << b.name << " packet " << s.packet;
      EXPECT_EQ(P.gcli_bytes, 3u);
      EXPECT_EQ(P.data_bytes, 5u);
    }
    EXPECT_EQ(R.packets[1].gcli_start - R.packets[0].gcli_start, 8);
    thread_buffers_free(area);
  }
}

// Refusals and length checks on hand-built slices, the same in every build:
// an S one unit short stops pass 1 before any line is written; data or GCLI
// sub-packets declared one unit longer than their contents fail the data
// check first, then the GCLI check (both too long: the data check's code).
TEST(Rdd35Fixture, LengthChecksInTheirOrder) {
  struct damaged {
    const char* name;
    std::vector<u8> slice;
    i32 rc;
  };
  const damaged cases[] = {
      {"S_one_unit_short", fixture_precinct(38), RC_PRECINCT_OVERRUN},
      {"S_past_the_slice_data", fixture_precinct(39 + 64), RC_PRECINCT_OVERRUN},
      {"S_larger_than_needed_inside_the_data",
       [] {
         std::vector<u8> v = fixture_precinct(41);
         v.push_back(0xFF);
         return v;
       }(),
       0},
      {"data_declared_one_unit_longer", fixture_precinct(39 + 2, 0, 1), RC_DATA_LENGTH_MISMATCH},
      {"gcli_declared_one_unit_longer", fixture_precinct(39 + 2, 1, 0), RC_GCLI_LENGTH_MISMATCH},
      {"both_declared_one_unit_longer_data_first", fixture_precinct(39 + 4, 1, 1), RC_DATA_LENGTH_MISMATCH},
      {"truncated_slice",
       [] {
         std::vector<u8> v = fixture_precinct(39);
         v.resize(12);
         return v;
       }(),
       RC_PRECINCT_OVERRUN},
  };
  rdd35_frame f = fixture_frame();
  for (const damaged& c : cases) {
    const std::vector<std::vector<u8>> slices = {c.slice};
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      for (slice_decoder_fn decoder : {b.full, b.proxy}) {
        const rdd35_decode got = rdd35_run(f, decoder, ZORVIK_FORMAT_MONO16, {}, &slices);
        EXPECT_EQ(got.first_failure(), c.rc) << c.name << " " << b.name;
        if (c.rc == RC_PRECINCT_OVERRUN) {
          EXPECT_EQ(got.lines->calls(), 0u) << c.name << " " << b.name;
        }
      }
    }
  }
}

// A GCLI more than 15 above T2 is refused before its data is read: mode 2
// from the start value 0 climbs +15 and +15 to 30 in a band line of three
// code groups. The data length is checked first, so with a data sub-packet
// of one unit that the refusal leaves unread the job ends with the data
// check's code instead.
TEST(Rdd35Fixture, GcliAboveTruncationPlusFifteenIsRefused) {
  const rdd35_frame f = fixture_frame(false, 17);
  ASSERT_FALSE(f.slices.empty());
  struct refusal_case {
    u32 data_units;
    i32 rc;
  };
  for (const refusal_case& c :
       {refusal_case{0, RC_UNKNOWN_BAND_CODING_MODE}, refusal_case{1, RC_DATA_LENGTH_MISMATCH}}) {
    bits b;
    b.put(0, 20).put(0, 4).put(0, 8).put(2, 4).put(0, 4);
    b.put(8, 16);
    for (u32 i = 0; i < 2; ++i) b.put(0xFFFF, 15).put(0, 1);  // +15 twice
    b.put(c.data_units, 20);
    for (u32 i = 0; i < c.data_units; ++i) b.put(0xF, 4);
    b.put(0, 16).put(0, 20);  // second packet
    std::vector<u8> slice = b.bytes;
    const u32 S = u32((b.count - 20) / 4);
    slice[0] = u8(S >> 12);
    slice[1] = u8(S >> 4);
    slice[2] = u8((S & 15) << 4 | (slice[2] & 15));
    const std::vector<std::vector<u8>> slices = {slice};
    for (const rdd35_build& bb : rdd35_builds()) {
      if (!bb.usable()) continue;
      EXPECT_EQ(rdd35_run(f, bb.full, ZORVIK_FORMAT_MONO16, {}, &slices).first_failure(), c.rc)
          << bb.name << " " << c.data_units;
      EXPECT_EQ(rdd35_run(f, bb.proxy, ZORVIK_FORMAT_MONO16, {}, &slices).first_failure(), c.rc)
          << bb.name << " " << c.data_units;
    }
  }
}

// Picture headers the decoders cannot read are refused before any line.
TEST(Rdd35Refusals, HeadersOutsideTheDecoders) {
  rdd35_frame f = fixture_frame();
  struct refusal {
    const char* name;
    void (*change)(pic_header*);
    i32 rc;
  };
  const refusal cases[] = {
      {"separate_sign_sub_packet", [](pic_header* h) { h->flags |= PIC_FLAG_FS; }, RC_UNKNOWN_BAND_CODING_MODE},
      {"four_line_precincts", [](pic_header* h) { h->precinct_height = 4; }, RC_LOCATE_INVALID_2},
      {"two_vertical_levels", [](pic_header* h) { h->NLy_plus_1 = 3; }, RC_LOCATE_INVALID_2},
  };
  for (const refusal& c : cases) {
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      for (slice_decoder_fn decoder : {b.full, b.proxy}) {
        rdd35_header header(f);
        c.change(header.record);
        thread_work_area* area = thread_work_area_alloc(header.record->line_width);
        const slice_data_row row{f.slices[0].data(), u32(f.slices[0].size()), 0, 2};
        guard_lines lines(1, 2);
        slice_job_args args{};
        args.output = {header.record, ZORVIK_FORMAT_MONO16, nullptr, guard_lines::begin, guard_lines::end, &lines, 0};
        args.area = area;
        args.area_line_width = header.record->line_width;
        args.row = &row;
        args.first_line = 0;
        args.line_count = 2;
        EXPECT_EQ(decoder(0, 0, &args), c.rc) << c.name << " " << b.name;
        EXPECT_EQ(lines.calls(), 0u) << c.name;
        thread_buffers_free(area);
      }
    }
  }
}

u8* null_line(u32, u32, i32, u64, void* user) {
  ++*static_cast<u32*>(user);
  return nullptr;
}

TEST(Rdd35Refusals, NullLineFromTheBeginCallbackEndsTheJobAtOnce) {
  rdd35_frame f = fixture_frame();
  for (const rdd35_build& b : rdd35_builds()) {
    if (!b.usable()) continue;
    for (slice_decoder_fn decoder : {b.full, b.proxy}) {
      rdd35_header header(f);
      thread_work_area* area = thread_work_area_alloc(header.record->line_width);
      const slice_data_row row{f.slices[0].data(), u32(f.slices[0].size()), 0, 2};
      u32 calls = 0;
      slice_job_args args{};
      args.output = {header.record, ZORVIK_FORMAT_MONO16, nullptr, null_line, nullptr, &calls, 0};
      args.area = area;
      args.area_line_width = header.record->line_width;
      args.row = &row;
      args.line_count = 2;
      EXPECT_EQ(decoder(0, 0, &args), RC_BEGIN_STRIPE_RETURNED_NULL) << b.name;
      EXPECT_EQ(calls, 1u) << b.name;
      thread_buffers_free(area);
    }
  }
}

// ---------------------------------------------------------------------------
// Unit reads and precinct header values.

struct unary_case {
  std::vector<u8> bits;
  i32 value;
  u32 consumed;
};

TEST(Rdd35Reads, SignedUnaryCodes) {
  auto ones = [](u32 n) { return std::vector<u8>(n, 1); };
  auto cat = [](std::vector<u8> a, std::initializer_list<u8> b) {
    a.insert(a.end(), b);
    return a;
  };
  const unary_case cases[] = {
      {{0}, 0, 1},
      {{1, 0, 1}, -1, 3},
      {{1, 1, 1, 0, 0}, 3, 5},
      {cat(ones(6), {0, 1}), -6, 8},
      {cat(ones(7), {0, 0}), 7, 9},
      {cat(ones(14), {0, 1}), -14, 16},
      {cat(ones(15), {0}), 15, 16},
  };
  for (const unary_case& c : cases) {
    bits b;
    for (u8 bit : c.bits) b.put(bit, 1);
    b.put(0x5A5A5A5A, 32);
    const auto check = [&](auto read, const char* build) {
      bitreader r;
      bitreader_init_range_t<build_base>(&r, b.bytes.data(), b.bytes.size());
      EXPECT_EQ(read(&r), c.value) << build;
      EXPECT_EQ(bitreader_position_t<build_base>(&r, b.bytes.data()), i64(c.consumed)) << build;
    };
    check(rdd35_detail::read_signed_unary<build_base, rdd35_unit::full>, "full");
    check(rdd35_detail::read_signed_unary<build_base, rdd35_unit::proxy>, "proxy");
  }
}

TEST(Rdd35Reads, UniformDequantiser) {
  struct uniform_case {
    u32 v;
    i32 m, T, shift;
    u32 want;
  };
  const uniform_case cases[] = {
      {1, 1, 0, 0, 1}, {1, 1, 4, 0, 21}, {1, 1, 4, 2, 84}, {0, 3, 2, 0, 0}, {5, 16, 3, 0, 0}, {1, 1, 0, 32, 0},
  };
  for (const uniform_case& c : cases) {
    alignas(16) u32 out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), rdd35_detail::uniform_values<build_base, rdd35_unit::full>(
                                                         _mm_set1_epi32(i32(c.v)), c.m, c.T, c.shift));
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.want) << c.v << " " << c.m << " " << c.T;
  }
}

TEST(Rdd35Reads, InverseSTransformExamples) {
  i32 first[2] = {5, -2}, second[2] = {3, 1};
  dispatch_call(kernel_dispatch_table::inv_s_transform_lines, first, second, 2);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(second[0], 4);
  EXPECT_EQ(first[1], -1);
  EXPECT_EQ(second[1], -2);
  i32 s = 5, d = 3;
  rdd35_reference_inverse_s(s, d);
  EXPECT_EQ(s, 7);
  EXPECT_EQ(d, 4);
}

// The GCLIs of one band line of four code groups under each prediction mode,
// from hand-written signed unary codes: the worked values of modes 18 and 19,
// wrapping modulo 256, and the vertical modes refused at a slice's first
// precinct, where nothing lies above.
TEST(Rdd35Reads, PredictedGclis) {
  struct gcli_case {
    const char* name;
    u32 mode;
    bool slice_start;
    u8 T1;
    std::vector<u8> above;  // the band line's GCLIs in the precinct above
    const char* codes;      // the signed unary codes' bits, a space after each code
    std::vector<u8> want;
    i32 rc = 0;
  };
  const gcli_case cases[] = {
      {"mode18_from_0", 18, true, 3, {}, "0 100 1101", {3, 3, 4, 2}},
      {"mode19_above_T1", 19, false, 4, {2, 6, 9, 0}, "100 101 0 1101", {5, 5, 9, 2}},
      {"mode2_from_0", 2, true, 5, {}, "111100 101 1111111111111110", {0, 4, 3, 18}},
      {"mode2_wraps_below_0", 2, false, 0, {}, "101 100 11101", {0, 255, 0, 253}},
      {"mode3_above", 3, false, 7, {1, 2, 3, 4}, "0 100 1101 11100", {1, 3, 1, 7}},
      {"mode3_at_slice_start", 3, true, 0, {}, "", {}, RC_UNKNOWN_BAND_CODING_MODE},
      {"mode19_at_slice_start", 19, true, 0, {}, "", {}, RC_UNKNOWN_BAND_CODING_MODE},
      {"mode_without_rule", 5, false, 0, {}, "", {}, RC_UNKNOWN_BAND_CODING_MODE},
  };
  // 32 samples: band line 0 has four code groups.
  const rdd35_frame f = fixture_frame(false, 32);
  rdd35_header header(f);
  const pic_header& h = *header.record;
  const u32 e = h.packet_entries[0][0];
  const entry_position& pos = h.entry_pos[e];
  ASSERT_EQ(pos.groups, 4u);
  for (const gcli_case& c : cases) {
    bits in;
    for (char bit : std::string(c.codes)) {
      if (bit != ' ') in.put(bit == '1' ? 1 : 0, 1);
    }
    in.put(0, 32);
    precinct_record R{};
    const u32 band = h.entry_band[e];
    R.truncation_base[band] = c.T1;
    R.truncation[band] = c.T1;
    std::vector<u8> gclis(h.line_width, 0xEE);
    for (size_t k = 0; k < c.above.size(); ++k) gclis[pos.group_offset + k] = c.above[k];
    rdd35_detail::rdd35_packet_job job{};
    job.h = &h;
    job.precinct = &R;
    job.gclis = gclis.data();
    job.slice_start = c.slice_start;
    bitreader r;
    bitreader_init_range_t<build_base>(&r, in.bytes.data(), in.bytes.size());
    const i32 rc = rdd35_detail::decode_entry_gclis<build_base, rdd35_unit::full>(job, &r, e, c.mode);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.rc != 0) continue;
    EXPECT_EQ(bitreader_position_t<build_base>(&r, in.bytes.data()), i64(in.count - 32)) << c.name;
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(gclis[pos.group_offset + k], c.want[k]) << c.name << " group " << k;
  }
}

// M of the precinct header: 0 stays 0; 3 becomes 19 under flag bit 2.
TEST(Rdd35Fixture, CodingModeUnderFlagBitTwo) {
  struct mode_case {
    u32 M;
    bool flag;
    u8 stored;
  };
  const mode_case cases[] = {{0, true, 0}, {0, false, 0}, {3, true, 19}, {3, false, 3}, {2, true, 18}};
  for (const mode_case& c : cases) {
    rdd35_frame f = fixture_frame(c.flag);
    std::vector<u8> slice = fixture_precinct(39);
    slice[4] = u8((c.M << 4) | (slice[4] & 15));  // M sits at bits 32 to 35
    const std::vector<std::vector<u8>> slices = {slice};
    rdd35_header header(f);
    thread_work_area* area = thread_work_area_alloc(header.record->line_width);
    rdd35_run(f, slice_decoder_rdd35_full, ZORVIK_FORMAT_MONO16, {}, &slices, area);
    for (u32 b = 0; b < kMaxBands; ++b) EXPECT_EQ(area->precincts[0].band_mode[b], c.stored) << c.M << c.flag;
    thread_buffers_free(area);
  }
}

// ---------------------------------------------------------------------------
// Damaged slices: every build gives the same return codes and lines.

bool same_lines(const rdd35_decode& a, const rdd35_decode& b, u32 planes) {
  for (u32 p = 0; p < planes; ++p) {
    for (u32 y = 0; y < a.height; ++y) {
      const u8* x = a.lines->line(p, y);
      const u8* z = b.lines->line(p, y);
      if ((x == nullptr) != (z == nullptr)) return false;
      if (x != nullptr && (a.lines->size(p, y) != b.lines->size(p, y) || std::memcmp(x, z, a.lines->size(p, y)) != 0))
        return false;
    }
  }
  return true;
}

TEST(Rdd35Damaged, BuildsAgreeOnMutatedSlices) {
  const encoder_image image = make_test_image(72, 12, 10, 3, true, 11, false);
  rdd35_settings s;
  s.NLx = 3;
  s.Ppoc = 0;
  s.slice_height = 4;
  s.choice_of = [](u32 row) { return rdd35_precinct_choice{u8(row % 3), 0, u8(row % 2 == 0 ? 2 : 3)}; };
  rdd35_frame f;
  std::string error;
  ASSERT_TRUE(rdd35_encode(image, s, &f, &error)) << error;
  struct mutation {
    const char* name;
    u32 slice;
    size_t bit;  // from the slice's first precinct
    u32 width;
    u64 value;
    i64 cut = -1;  // bytes kept, when >= 0
  };
  const size_t second = f.precinct_offsets[1];
  const mutation mutations[] = {
      {"S_zero", 0, 0, 20, 0},
      {"S_huge", 0, 0, 20, 0xFFFFF},
      {"S_second_precinct_short", 0, second, 20, 10},
      {"Q_changed", 1, 20, 4, 9},
      {"M_without_rule", 1, 32, 4, 5},
      {"M_one", 2, 32, 4, 1},
      {"M_vertical_at_slice_start", 2, 32, 4, 3},
      {"L1_plus_one", 0, 40, 16, 0x0001},
      {"L1_zero", 1, 40, 16, 0},
      {"L2_zero", 2, 40 + 16 + 4, 20, 0},
      {"gcli_bits_flipped", 0, 60, 8, 0xFF},
      {"data_bits_flipped", 1, 120, 12, 0xABC},
      {"truncated", 0, 0, 0, 0, 9},
      {"truncated_to_nothing", 1, 0, 0, 0, 0},
  };
  const u32 format = ZORVIK_FORMAT_YUV16_PLANAR;
  for (const mutation& m : mutations) {
    std::vector<std::vector<u8>> slices = f.slices;
    std::vector<u8>& d = slices[m.slice];
    if (m.cut >= 0) {
      d.resize(size_t(m.cut));
    } else {
      for (u32 i = 0; i < m.width; ++i) {
        const size_t at = m.bit + i;
        const bool one = ((m.value >> (m.width - 1 - i)) & 1) != 0;
        if (at / 8 >= d.size()) break;
        if (one) {
          d[at / 8] |= u8(0x80u >> (at % 8));
        } else {
          d[at / 8] &= u8(~(0x80u >> (at % 8)));
        }
      }
    }
    for (const rdd35_reduction& r : {rdd35_reduction{}, rdd35_reduction{1, 1, 0, 0}}) {
      const rdd35_build& base = rdd35_builds()[0];
      const rdd35_decode want = rdd35_run(f, r.any() ? base.proxy : base.full, format, r, &slices);
      for (size_t i = 1; i < rdd35_builds().size(); ++i) {
        const rdd35_build& b = rdd35_builds()[i];
        if (!b.usable()) continue;
        const rdd35_decode got = rdd35_run(f, r.any() ? b.proxy : b.full, format, r, &slices);
        EXPECT_EQ(got.rc, want.rc) << m.name << " " << b.name;
        EXPECT_TRUE(same_lines(got, want, 3)) << m.name << " " << b.name;
      }
    }
  }
}

}  // namespace
}  // namespace zorvik::test
