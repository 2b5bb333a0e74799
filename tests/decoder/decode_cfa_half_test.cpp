// Colour-filter-array pictures decoded at half resolution (decode options
// proxy 1 in both directions) end to end through the C interface: the
// components of each component row go through the colour-filter-array
// writer as two rows of the 16-bit mosaic (MONO16) or through the writers of
// the colour formats that validation admits, against a test-side reference
// built from the reference model's components with the writers' formulas.
// The cases cover every number of padding lines (0 to 3), no transform and
// the quadratic non-linear transform, both packet orders the encoder writes
// for these pictures, slices of one precinct row and taller ones, one and
// several threads, and internal precisions of 10, 12 and 16 bits: the mosaic
// sites are centred on the mid-level of the internal precision, so a 10- or
// 12-bit picture coded at its own depth lands in the middle of its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/ret_codes.h"
#include "dispatch/dispatch_table.h"
#include "support/build_params.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/header_writer.h"
#include "support/reference_cfa.h"
#include "support/reference_formats.h"
#include "support/reference_lines.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kOutput444NotForCodestream = -40971;
constexpr i32 kOutput444NotForFormat = -40969;
constexpr i32 kUnequalProxyLevels = -41036;

// The transform the header signals: none (the picture coded at Bw 16), the
// quadratic form (the encoder's own setting, coded at 16 bits, with a lower
// threshold written into the header) or the extended form of the encoder's
// parameters (the header rewritten with another mode field).
enum class nlt_kind { none, quadratic, extended };

struct cfa_case {
  const char* name;
  u32 width, height;  // of the component planes; the mosaic is 2 width x (2
                      // height - pad)
  u32 depth;
  u32 pad_lines;
  u32 slice_height;
  nlt_kind nlt;
  u32 Ppoc = 1;
  u32 threads = 3;
  u32 Bw = 16;  // internal precision the picture is coded at
};

const cfa_case kCases[] = {
    {"pad0", 24, 12, 12, 0, 4, nlt_kind::none},
    {"pad1", 24, 12, 12, 1, 4, nlt_kind::none},
    {"pad2_ppoc3", 24, 12, 10, 2, 8, nlt_kind::none, 3},
    {"pad3_single_precinct_slices", 16, 10, 12, 3, 2, nlt_kind::none, 1, 4},
    {"quadratic_pad0_one_thread", 24, 12, 12, 0, 4, nlt_kind::quadratic, 1, 1},
    {"quadratic_pad1_ppoc3", 32, 14, 12, 1, 4, nlt_kind::quadratic, 3},
    {"extended_pad2_tall_slices", 16, 10, 10, 2, 64, nlt_kind::extended},
    {"extended_pad3", 24, 12, 12, 3, 2, nlt_kind::extended, 3, 2},
    // Odd component widths: the formats that take any even mosaic width.
    {"odd_width_pad1", 21, 8, 12, 1, 4, nlt_kind::none},
    {"quadratic_odd_width_pad3", 13, 8, 12, 3, 4, nlt_kind::quadratic, 1, 2},
    // Coded at the picture's own depth, and with two bits more.
    {"depth10_pad1", 24, 12, 10, 1, 4, nlt_kind::none, 1, 3, 10},
    {"depth12_pad2", 24, 12, 12, 2, 4, nlt_kind::none, 3, 2, 12},
    {"depth16_pad0", 16, 8, 16, 0, 4, nlt_kind::none, 1, 3, 16},
    {"depth10_bw12_odd_width_pad3", 13, 8, 10, 3, 4, nlt_kind::none, 1, 2, 12},
};

const cfa_case& case_named(const std::string& name) {
  for (const cfa_case& c : kCases)
    if (name == c.name) return c;
  std::abort();
}

std::ostream& operator<<(std::ostream& os, const cfa_case& c) { return os << c.name; }

// The header of `frame` rewritten with other transform parameters; the group
// keeps its size, so nothing moves.
void rewrite_transform(encoded_frame& frame, nlt_kind kind) {
  header_spec spec = frame.spec;
  if (kind == nlt_kind::extended) {
    spec.ext.nlt.m = 2;
  } else {
    // A threshold low in the range: the sites around mid-level fall on the
    // rising branch of the quadratic inverse rather than below zero.
    spec.ext.nlt.p3 = 0x2000;
  }
  const written_header header = write_main_header(spec);
  ASSERT_EQ(header.header_length, frame.header_length);
  std::copy(header.bytes.begin(), header.bytes.begin() + static_cast<i64>(header.header_length), frame.bytes.begin());
  frame.spec = spec;
}

encoded_frame encode_case(const cfa_case& c, u32 seed = 3) {
  encoder_image image = make_test_image(c.width, c.height, c.depth, 4, false, seed);
  image.cfa = true;
  image.cfa_pad_lines = c.pad_lines;
  encoder_settings s;
  s.NLx = 3;
  s.NLy = 1;
  s.Ppoc = c.Ppoc;
  s.slice_height = c.slice_height;
  s.coding = gcli_coding::mixed;
  s.seed = seed;
  // The transform cases are coded at 16 bits. Coded at 16 bits, a little
  // quantisation keeps every code group within 15 bit-planes.
  s.Bw = c.Bw;
  s.Q = 2;
  s.cfa_quadratic_nlt = c.nlt != nlt_kind::none;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << c.name << ": " << error;
  if (c.nlt != nlt_kind::none) rewrite_transform(frame, c.nlt);
  return frame;
}

// The formats validation admits for a colour-filter-array picture at half
// resolution that the push takes at this width (the mosaic width must be a
// multiple of 4 for the 8-bit planes, of 16 for the 10-bit 4:4:4 packings).
std::vector<u32> admitted_formats(const cfa_case& c) {
  std::vector<u32> out{ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_UYVY8};
  if (c.width % 2 == 0) out.insert(out.end(), {ZORVIK_FORMAT_MONO8, ZORVIK_FORMAT_YUV8_PLANAR});
  if (c.width % 8 == 0) out.insert(out.end(), {ZORVIK_FORMAT_UYV10_444, ZORVIK_FORMAT_YUV10_444, ZORVIK_FORMAT_S410});
  return out;
}

output_settings half(u32 format) { return {.format = format, .proxy_w = 1, .proxy_h = 1}; }

// Bytes the begin callback hands out per line: two mosaic rows in MONO16,
// else the format's default line.
u64 room_of(const encoded_frame& f, u32 format) {
  if (format == ZORVIK_FORMAT_MONO16) return 8 * u64{f.width};
  return 4 * u64(zorvik_get_default_line_stride_private(format, f.width));
}

// The output geometry validation reports: the mosaic for MONO16, else the
// half-resolution colour picture.
std::string geometry_difference(const decoder_session& s, const encoded_frame& f, u32 format) {
  const zorvik_image_geometry* g = s.output_geometry();
  const bool mosaic = format == ZORVIK_FORMAT_MONO16;
  const u32 w = mosaic ? 2 * f.width : f.width;
  const u32 h = mosaic ? 2 * f.height - f.cfa_pad_lines : cfa_half_lines(f);
  const u32 components = mosaic ? 1 : 3;
  if (zorvik_get_image_width(g) == w && zorvik_get_image_height(g) == h &&
      u32(zorvik_get_image_num_components(g)) == components && zorvik_get_is_bayer(g) == (mosaic ? 1 : 0))
    return {};
  return "output geometry " + std::to_string(zorvik_get_image_width(g)) + " x " +
         std::to_string(zorvik_get_image_height(g)) + ", " + std::to_string(zorvik_get_image_num_components(g)) +
         " components, is_bayer " + std::to_string(zorvik_get_is_bayer(g));
}

// Decodes through the counting callback and compares every line; empty
// when all is well.
// `vector_extensions` is the option the session's decoder was created with;
// the dispatch table is reset before the decode, so that the writers resolve
// under it.
std::string decode_and_compare(decoder_session& s, const encoded_frame& f, u32 format, u32 bayer = 0,
                               u32 vector_extensions = ZORVIK_VECTOR_UP_TO_AVX512) {
  const std::string name = std::string(format_to_str(format)) + ": ";
  if (const i32 rc = s.configure(half(format)); rc != 0) return name + "configure gave " + std::to_string(rc);
  if (const i32 rc = zorvik_dec_set_bayer_matrix_type(s.options(), bayer); rc != 0)
    return name + "bayer matrix type refused: " + std::to_string(rc);
  const u32 lines = cfa_half_lines(f);
  const u64 room = room_of(f, format);
  line_capture capture(reference_plane_count(format), lines, room);
  dispatch_reset_table();
  if (const i32 rc = s.decode(f.bytes, capture.sink()); rc != 0) return name + "decode gave " + std::to_string(rc);
  if (const std::string g = geometry_difference(s, f, format); !g.empty()) return name + g;
  if (const std::string coverage = capture.coverage(); !coverage.empty()) return name + coverage;
  const reference_picture want = reference_cfa_half(f, format, bayer, uyvy8_chain_for(vector_extensions));
  if (const std::string diff = reference_difference(want, [&](u32 p, u32 y) { return capture.line(p, y); });
      !diff.empty())
    return name + diff;
  if (format == ZORVIK_FORMAT_MONO16 && f.cfa_pad_lines % 2 == 1) {
    // The last line's second row lies below the mosaic: never written.
    const u8* last = capture.line(0, lines - 1);
    for (u64 i = 4 * u64{f.width}; i < room; ++i)
      if (last[i] != 0) return name + "the row below the mosaic was written";
  }
  return {};
}

class DecodeCfaHalf : public ::testing::TestWithParam<cfa_case> {};

TEST_P(DecodeCfaHalf, EveryAdmittedFormatMatchesTheReference) {
  const cfa_case& c = GetParam();
  const encoded_frame frame = encode_case(c);
  ASSERT_FALSE(frame.bytes.empty());
  decoder_session s({.threads = c.threads, .slots = 2});
  ASSERT_TRUE(s.ready());
  for (const u32 format : admitted_formats(c)) EXPECT_EQ(decode_and_compare(s, frame, format), "");
}

// The buffer decode lays out two mosaic rows per announced line in MONO16
// and the half-resolution planes one behind the other in YUV16 planar.
TEST_P(DecodeCfaHalf, BufferDecodeMatchesTheReference) {
  const cfa_case& c = GetParam();
  const encoded_frame frame = encode_case(c, 4);
  decoder_session s({.threads = c.threads, .slots = 2});
  ASSERT_TRUE(s.ready());
  constexpr u8 kFill = 0xA5;
  for (const u32 format : {ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR}) {
    SCOPED_TRACE(format_to_str(format));
    ASSERT_EQ(s.configure(half(format)), 0);
    ASSERT_EQ(s.probe(frame.bytes), 0);
    ASSERT_EQ(s.validate(), 0);
    const reference_picture want = reference_cfa_half(frame, format);
    // Line y of plane p: MONO16 lines are two mosaic rows of 2 width
    // samples; YUV16 planes hold their lines at the default stride, one
    // plane behind the other.
    const size_t line_bytes = format == ZORVIK_FORMAT_MONO16
                                  ? 8 * size_t{frame.width}
                                  : 4 * size_t{zorvik_get_default_line_stride_private(format, frame.width)};
    const size_t plane_bytes = format == ZORVIK_FORMAT_MONO16 ? 0 : line_bytes * want.height;
    const size_t need =
        format == ZORVIK_FORMAT_MONO16 ? 4 * size_t{frame.width} * (2 * frame.height - c.pad_lines) : 3 * plane_bytes;
    ASSERT_EQ(s.output_size(), need);
    std::vector<u8> buffer(need + 64, kFill);
    ASSERT_EQ(s.decode_into(frame.bytes, need, buffer.data()), 0);
    EXPECT_EQ(
        reference_difference(want, [&](u32 p, u32 y) { return buffer.data() + p * plane_bytes + y * line_bytes; }), "");
    for (size_t i = need; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kFill) << "written past the buffer at " << i;
  }
}

// The references compare real values: the transform cases have a table, and
// most mosaic samples of every case lie inside the output range, not on its
// clamps.
TEST(DecodeCfaHalfReference, MosaicSamplesAreMostlyInsideTheRange) {
  for (const cfa_case& c : kCases) {
    const encoded_frame frame = encode_case(c);
    EXPECT_EQ(reference_nlt_inverse_table(frame).empty(), c.nlt == nlt_kind::none) << c.name;
    size_t samples = 0, clamped = 0;
    const reference_picture mosaic = reference_cfa_half(frame, ZORVIK_FORMAT_MONO16);
    for (const std::vector<u8>& line : mosaic.planes[0]) {
      for (size_t i = 0; i + 1 < line.size(); i += 2) {
        const u32 v = line[i] | u32{line[i + 1]} << 8;
        ++samples;
        clamped += v == 0 || v == (1u << c.depth) - 1;
      }
    }
    EXPECT_LT(clamped, samples / 2) << c.name << ": " << clamped << " of " << samples << " samples clamped";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeCfaHalf, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<cfa_case>& info) { return std::string(info.param.name); });

// Bayer matrix type 1 keeps the component order of the colour formats;
// MONO16 exchanges components 1 and 2 whatever the type.
TEST(DecodeCfaHalfBayer, MatrixTypeOneKeepsTheColourOrderAndLeavesTheMosaic) {
  const cfa_case c = case_named("pad1");
  const encoded_frame frame = encode_case(c, 8);
  decoder_session s({.threads = 2, .slots = 2});
  ASSERT_TRUE(s.ready());
  for (const u32 format : {ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_S410, ZORVIK_FORMAT_MONO16}) {
    EXPECT_EQ(decode_and_compare(s, frame, format, 1), "") << "bayer matrix type 1";
  }
  EXPECT_NE(reference_cfa_half(frame, ZORVIK_FORMAT_YUV16_PLANAR, 1).planes,
            reference_cfa_half(frame, ZORVIK_FORMAT_YUV16_PLANAR, 0).planes)
      << "the two orders must differ for the test to mean anything";
}

// The RGB formats need a colour transformation the codestream does not
// signal, the 4:2:2 packings a 4:2:2 codestream; the proxy levels of a
// colour-filter-array picture must be equal. Each is refused before any
// line is written, and the decoder decodes on.
TEST(DecodeCfaHalfRefusals, FormatsAndLevelsValidationRefuses) {
  const cfa_case c = case_named("pad0");
  const encoded_frame frame = encode_case(c);
  decoder_session s({.threads = 2, .slots = 2});
  ASSERT_TRUE(s.ready());
  struct refused {
    output_settings settings;
    i32 code;
  };
  const refused cases[] = {
      {half(ZORVIK_FORMAT_ARGB), kOutput444NotForCodestream},
      {half(ZORVIK_FORMAT_BGRA), kOutput444NotForCodestream},
      {half(ZORVIK_FORMAT_RGB8), kOutput444NotForCodestream},
      {half(ZORVIK_FORMAT_V210_FULL_SCALE), kOutput444NotForFormat},
      {half(ZORVIK_FORMAT_V210_CLIPPED), kOutput444NotForFormat},
      {half(ZORVIK_FORMAT_UYVY10), kOutput444NotForFormat},
      {half(ZORVIK_FORMAT_S210), kOutput444NotForFormat},
      {{.format = ZORVIK_FORMAT_MONO16, .proxy_w = 1, .proxy_h = 0}, kUnequalProxyLevels},
      // Written in colour the picture has three components: no fourth plane.
      {half(ZORVIK_FORMAT_YUVA16_PLANAR), RC_RGB_OUTPUT_OF_MONOCHROME},
      // The component coded without decomposition has no band below its own
      // size: no level beyond half resolution.
      {{.format = ZORVIK_FORMAT_MONO16, .proxy_w = 2, .proxy_h = 2}, RC_INVALID_DECODING_OPTIONS_1},
      {{.format = ZORVIK_FORMAT_YUV16_PLANAR, .proxy_w = 2, .proxy_h = 2}, RC_INVALID_DECODING_OPTIONS_1},
  };
  for (const refused& r : cases) {
    line_capture capture(1, frame.height, 1 << 12);
    ASSERT_EQ(s.configure(r.settings), 0);
    EXPECT_EQ(s.decode(frame.bytes, capture.sink()), r.code) << format_to_str(r.settings.format);
    EXPECT_EQ(capture.total_calls(), 0u) << format_to_str(r.settings.format);
  }
  EXPECT_EQ(decode_and_compare(s, frame, ZORVIK_FORMAT_MONO16), "");
}

// The colour-filter-array writer and the half-resolution road of each build,
// on the same inputs.
class DecodeCfaHalfBuilds : public ::testing::TestWithParam<build_param> {
 protected:
  void SetUp() override { ZORVIK_SKIP_UNLESS_CPU_HAS(GetParam()); }
  void TearDown() override { dispatch_reset_table(); }  // later tests resolve afresh
};

TEST_P(DecodeCfaHalfBuilds, EqualsTheReference) {
  const build_param& b = GetParam();
  // Widths of 24 and 13 samples: whole groups of every build with tails, and
  // tails only; coded at 16 bits and below.
  const cfa_case rows[] = {case_named("quadratic_pad0_one_thread"), case_named("quadratic_odd_width_pad3"),
                           case_named("depth12_pad2"), case_named("depth10_bw12_odd_width_pad3")};
  for (const cfa_case& c : rows) {
    const encoded_frame frame = encode_case(c, 12);
    decoder_session s({.threads = 2, .slots = 2, .vector_extensions = b.vector_extensions});
    ASSERT_TRUE(s.ready());
    for (const u32 format : {ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_UYVY8}) {
      EXPECT_EQ(decode_and_compare(s, frame, format, 0, b.vector_extensions), "") << c.name << " on " << b.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecodeCfaHalfBuilds, ::testing::ValuesIn(kBuildParams), build_param_name);

}  // namespace
}  // namespace zorvik::test
