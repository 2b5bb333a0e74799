// Decodes through the stripe callbacks into lines of exactly the size each
// begin call announces, every line ending at an inaccessible page
// (support/guard_lines.h): a writer that stores past the size it told the
// caller faults, non-temporal stores included. Every format that validation
// and the push admit for each test picture, at full and at reduced
// resolution (a proxy level for the pictures without colour-filter array,
// half resolution for the colour-filter-array picture), synchronously and
// through push and pull. The end callback must get the size and destination
// of its begin call, and every line the reference model's bytes.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/base.h"
#include "dispatch/dispatch_table.h"
#include "support/build_params.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/guard_lines.h"
#include "support/reference_cfa.h"
#include "support/reference_formats.h"
#include "support/reference_lines.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u32 kFormatCount = 16;

struct picture_case {
  const char* name;
  u32 width, height;  // of the component planes
  u32 depth;
  u32 components;
  bool chroma_422;
  bool colour_transform;  // the RGB formats need it
  bool cfa;
  u32 cfa_pad_lines;
};

// Between them the pictures admit all sixteen formats at both resolutions.
// Widths 48 and 80 halve to 24 and 40, which are not multiples of the
// 16-pixel groups of the 10-bit 4:4:4 packings; 70 halves to an odd width.
const picture_case kPictures[] = {
    {"rgb444_10bit", 48, 16, 10, 3, false, true, false, 0},
    {"yuv444_12bit_odd_half", 70, 12, 12, 3, false, false, false, 0},
    {"yuv422_10bit", 80, 16, 10, 3, true, false, false, 0},
    {"yuva444_8bit", 48, 8, 8, 4, false, false, false, 0},
    {"mono_12bit", 40, 12, 12, 1, false, false, false, 0},
    {"cfa_12bit_pad1", 24, 12, 12, 4, false, false, true, 1},
    {"cfa_10bit_pad2_odd", 13, 8, 10, 4, false, false, true, 2},
};

encoded_frame encode_picture(const picture_case& p) {
  encoder_image image = make_test_image(p.width, p.height, p.depth, p.components, p.chroma_422, 7);
  image.cfa = p.cfa;
  image.cfa_pad_lines = p.cfa_pad_lines;
  encoder_settings s;
  s.NLx = 3;
  s.NLy = 1;
  s.Ppoc = p.cfa ? 1 : 0;
  s.slice_height = 4;
  s.coding = gcli_coding::mixed;
  s.colour_transform = p.colour_transform;
  s.seed = 7;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << p.name << ": " << error;
  return frame;
}

// The full-resolution mosaic as lines of two mosaic rows each (the second
// absent below the mosaic), in plane 0 whatever the format: the whole-frame
// jobs write a colour-filter-array picture at full resolution as its mosaic.
reference_picture mosaic_lines(const encoded_frame& f) {
  const std::vector<u16> mosaic = reference_cfa_mosaic(f);
  const u32 width = 2 * f.width, height = 2 * f.height - f.cfa_pad_lines;
  reference_picture out;
  out.width = width;
  out.height = (height + 1) / 2;
  out.planes.assign(1, std::vector<std::vector<u8>>(out.height));
  for (u32 row = 0; row < height; ++row) {
    std::vector<u8>& line = out.planes[0][row / 2];
    for (u32 x = 0; x < width; ++x) {
      const u16 v = mosaic[size_t(row) * width + x];
      line.push_back(u8(v & 0xFF));
      line.push_back(u8(v >> 8));
    }
  }
  return out;
}

reference_picture expected_picture(const picture_case& p, const encoded_frame& f, u32 format, bool reduced) {
  if (!p.cfa) return reference_output_reduced(f, reduced ? 1 : 0, format, uyvy8_chain_for());
  if (reduced) return reference_cfa_half(f, format, 0, uyvy8_chain_for());
  return mosaic_lines(f);
}

// How one decode goes through the interface.
enum class road { synchronous, push_pull };

struct decode_outcome {
  bool decoded = false;  // validation and push admitted the format
  std::string failure;   // empty when all is well
};

// One decode of `frame` in `format` into guard lines; a format refused by
// validation or by the push must refuse before any callback.
decode_outcome decode_into_guard_lines(decoder_session& s, const picture_case& p, const encoded_frame& f, u32 format,
                                       bool reduced, road how) {
  const std::string name = std::string(format_to_str(format)) + (reduced ? " reduced" : " full") +
                           (how == road::synchronous ? " synchronous: " : " push: ");
  output_settings settings{.format = format, .proxy_w = reduced ? 1u : 0u, .proxy_h = reduced ? 1u : 0u};
  if (s.configure(settings) != 0) return {false, name + "configure refused"};
  if (s.probe(f.bytes) != 0) return {false, name + "probe failed"};
  if (s.validate() != 0) return {};
  const reference_picture want = expected_picture(p, f, format, reduced);
  guard_lines lines(static_cast<u32>(want.planes.size()), want.height);
  i32 rc = 0;
  if (how == road::synchronous) {
    rc = s.decode(f.bytes, lines.sink());
  } else {
    u32 ticket = 0;
    rc = s.push(f.bytes, lines.sink(), &ticket);
    if (rc == 0) rc = s.pull(ticket);
  }
  if (rc != 0) {
    if (lines.calls() != 0) return {false, name + "refused with " + std::to_string(rc) + " after callbacks"};
    return {};
  }
  if (const std::string problems = lines.problems(); !problems.empty()) return {true, name + problems};
  if (lines.null_ends() != 0 && (reduced || !p.cfa)) return {true, name + "end calls without a line"};
  const std::string diff = reference_difference(want, [&](u32 plane, u32 y) { return lines.line(plane, y); });
  return {true, diff.empty() ? "" : name + diff};
}

// The lines themselves: a non-temporal store just past a line faults, and
// where the alignment leaves bytes between a line and its page, a store
// there is reported.
TEST(DecodeCallbackGuardLines, StoresPastTheLineAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        guard_lines lines(1, 1);
        u8* line = guard_lines::begin(0, 0, 0, 24, &lines);
        _mm_stream_si64(reinterpret_cast<long long*>(line + 20), 1);
        _mm_sfence();
      },
      "");
  guard_lines aligned(1, 2, 8);
  u8* short_line = guard_lines::begin(0, 0, 0, 12, &aligned);
  u8* whole_line = guard_lines::begin(0, 0, 1, 16, &aligned);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(short_line) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(whole_line) % 8, 0u);
  guard_lines::end(0, 0, 0, 12, short_line, &aligned);
  guard_lines::end(0, 0, 1, 16, whole_line, &aligned);
  EXPECT_EQ(aligned.problems(), "");
  _mm_stream_si32(reinterpret_cast<int*>(short_line + 12), 1);
  _mm_sfence();
  EXPECT_NE(aligned.problems(), "");
}

TEST(DecodeCallbackGuard, LinesOfTheAnnouncedSizeHoldEveryWrite) {
  std::set<u32> decoded_full, decoded_reduced;
  decoder_session s({.threads = 3, .slots = 2});
  ASSERT_TRUE(s.ready());
  dispatch_reset_table();  // the writers resolve under this decoder's option
  for (const picture_case& p : kPictures) {
    SCOPED_TRACE(p.name);
    const encoded_frame frame = encode_picture(p);
    ASSERT_FALSE(frame.bytes.empty());
    for (bool reduced : {false, true}) {
      for (u32 format = 0; format < kFormatCount; ++format) {
        for (road how : {road::synchronous, road::push_pull}) {
          const decode_outcome out = decode_into_guard_lines(s, p, frame, format, reduced, how);
          EXPECT_EQ(out.failure, "");
          if (out.decoded) (reduced ? decoded_reduced : decoded_full).insert(format);
        }
      }
    }
  }
  EXPECT_EQ(decoded_full.size(), kFormatCount) << "formats decoded at full resolution";
  EXPECT_EQ(decoded_reduced.size(), kFormatCount) << "formats decoded at reduced resolution";
}

// The half-resolution mosaic on each build: the vector groups and the scalar
// ends of the line alike stay inside the line.
class DecodeCallbackGuardBuilds : public ::testing::TestWithParam<build_param> {
 protected:
  void SetUp() override { ZORVIK_SKIP_UNLESS_CPU_HAS(GetParam()); }
  void TearDown() override { dispatch_reset_table(); }  // later tests resolve afresh
};

TEST_P(DecodeCallbackGuardBuilds, HalfResolutionMosaicStaysInsideTheLine) {
  const build_param& b = GetParam();
  dispatch_reset_table();
  decoder_session s({.threads = 2, .slots = 2, .vector_extensions = b.vector_extensions});
  ASSERT_TRUE(s.ready());
  for (const picture_case& p : kPictures) {
    if (!p.cfa) continue;
    const encoded_frame frame = encode_picture(p);
    const decode_outcome out = decode_into_guard_lines(s, p, frame, ZORVIK_FORMAT_MONO16, true, road::synchronous);
    EXPECT_TRUE(out.decoded) << b.name << " " << p.name;
    EXPECT_EQ(out.failure, "") << b.name << " " << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecodeCallbackGuardBuilds, ::testing::ValuesIn(kBuildParams), build_param_name);

}  // namespace
}  // namespace zorvik::test
