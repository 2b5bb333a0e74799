// Reduced-resolution decodes of pictures with 2-line precincts (NLy = 1) end
// to end through the C interface: every packet order the header allows, 4:2:2
// and 4:4:4, heights that are and are not a multiple of the slice height,
// slices of one precinct row, one and several threads, at proxy level 1 (the
// deepest one vertical level allows) and with the finest level cut, against
// the whole-frame reference model run the same way. Each decode goes through
// a counting callback, so a line written twice or never (by two jobs, or at
// the proxy height) fails as well as a wrong sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "dispatch/dispatch_table.h"
#include "support/build_params.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/reference_formats.h"
#include "support/reference_lines.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kTooManyHorizontalDrops = -41025;
constexpr i32 kTooManyHorizontalCuts = -41027;

struct picture_case {
  const char* name;
  u32 width, height, depth;
  bool chroma_422;
  u32 NLx, slice_height, Ppoc;
  gcli_coding coding;
  u8 Q;
  u32 threads;
  // Output formats besides YUV16 planar (and V210 for 4:2:2 pictures).
  std::vector<u32> formats;
};

const picture_case kPictures[] = {
    // 20 lines in slices of 8: the last slice holds two precinct rows.
    {"yuv422_ppoc0", 64, 20, 10, true, 3, 8, 0, gcli_coding::mixed, 0, 3, {ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_S210}},
    // Slices of one precinct row: every job primes on its first precinct.
    {"yuv444_ppoc1_single_precinct_slices",
     48,
     16,
     8,
     false,
     4,
     2,
     1,
     gcli_coding::unary,
     0,
     4,
     {ZORVIK_FORMAT_YUV10_444, ZORVIK_FORMAT_S410, ZORVIK_FORMAT_MONO8}},
    {"yuv422_ppoc3", 96, 18, 12, true, 2, 4, 3, gcli_coding::significance_vertical, 1, 2, {ZORVIK_FORMAT_UYVY8}},
    // One thread, an odd reduced width, a last slice of 6 lines.
    {"yuv444_ppoc3_one_thread", 70, 22, 10, false, 3, 16, 3, gcli_coding::raw, 2, 1, {ZORVIK_FORMAT_UYVY8}},
    {"yuv444_ppoc0_tall_slices", 40, 26, 12, false, 5, 64, 0, gcli_coding::significance, 0, 3, {ZORVIK_FORMAT_MONO8}},
};

encoded_frame encode_picture(const picture_case& p, u32 seed = 7) {
  const encoder_image image = make_test_image(p.width, p.height, p.depth, 3, p.chroma_422, seed);
  encoder_settings s;
  s.NLx = p.NLx;
  s.NLy = 1;
  s.Ppoc = p.Ppoc;
  s.slice_height = p.slice_height;
  s.coding = p.coding;
  s.Q = p.Q;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << p.name << ": " << error;
  return frame;
}

struct resolution {
  const char* name;
  u32 proxy, cut;
};

const resolution kResolutions[] = {{"proxy1", 1, 0}, {"cut1", 0, 1}, {"proxy1_cut1", 1, 1}};

struct reduced_case {
  picture_case picture;
  resolution res;
};

void PrintTo(const reduced_case& c, std::ostream* os) { *os << c.picture.name << " " << c.res.name; }

std::vector<reduced_case> all_cases() {
  std::vector<reduced_case> out;
  for (const picture_case& p : kPictures)
    for (const resolution& r : kResolutions) out.push_back({p, r});
  return out;
}

u32 reduced(u32 size, u32 levels) { return (size + (1u << levels) - 1) >> levels; }

std::vector<u32> formats_of(const picture_case& p) {
  std::vector<u32> out{ZORVIK_FORMAT_YUV16_PLANAR};
  if (p.chroma_422) out.insert(out.end(), {ZORVIK_FORMAT_V210_FULL_SCALE, ZORVIK_FORMAT_V210_CLIPPED});
  out.insert(out.end(), p.formats.begin(), p.formats.end());
  return out;
}

// Decodes `frame` in `format` at the resolution through the counting
// callback and compares every line with the reference; empty when all is
// well, else what went wrong.
// `vector_extensions` is the option the session's decoder was created with;
// the dispatch table is reset before the decode, so that the entries resolve
// under it.
std::string decode_and_compare(decoder_session& s, const encoded_frame& frame, const resolution& r, u32 format,
                               u32 vector_extensions = ZORVIK_VECTOR_UP_TO_AVX512) {
  const std::string name = std::string(format_to_str(format)) + ": ";
  if (const i32 rc = s.configure({.format = format, .proxy_w = r.proxy, .proxy_h = r.proxy, .cut = r.cut}); rc != 0)
    return name + "configure gave " + std::to_string(rc);
  const u32 width = reduced(frame.width, r.proxy), height = reduced(frame.height, r.proxy);
  const u64 room = 4 * u64(zorvik_get_default_line_stride_private(format, width));
  line_capture capture(reference_plane_count(format), height, room);
  dispatch_reset_table();
  if (const i32 rc = s.decode(frame.bytes, capture.sink()); rc != 0) return name + "decode gave " + std::to_string(rc);
  if (zorvik_get_image_width(s.output_geometry()) != width || zorvik_get_image_height(s.output_geometry()) != height)
    return name + "output geometry " + std::to_string(zorvik_get_image_width(s.output_geometry())) + " x " +
           std::to_string(zorvik_get_image_height(s.output_geometry()));
  if (const std::string coverage = capture.coverage(); !coverage.empty()) return name + coverage;
  const encoded_frame cut = reference_cut_levels(frame, r.cut);
  const reference_picture want = reference_output_reduced(cut, r.proxy, format, uyvy8_chain_for(vector_extensions));
  if (want.width != width || want.height != height) return name + "the reference has another size";
  const std::string diff = reference_difference(want, [&](u32 p, u32 y) { return capture.line(p, y); });
  return diff.empty() ? diff : name + diff;
}

class DecodeNly1Reduced : public ::testing::TestWithParam<reduced_case> {};

TEST_P(DecodeNly1Reduced, EveryFormatMatchesTheReferenceAndEveryLineComesOnce) {
  const reduced_case& c = GetParam();
  const encoded_frame frame = encode_picture(c.picture);
  ASSERT_FALSE(frame.bytes.empty());
  decoder_session s({.threads = c.picture.threads, .slots = 2});
  ASSERT_TRUE(s.ready());
  for (const u32 format : formats_of(c.picture)) {
    EXPECT_EQ(decode_and_compare(s, frame, c.res, format), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeNly1Reduced, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<reduced_case>& info) {
                           return std::string(info.param.picture.name) + "_" + info.param.res.name;
                         });

// The cut must change the picture, or the cut decodes above prove nothing.
TEST(DecodeNly1ReducedReference, CuttingTheFinestLevelChangesThePicture) {
  for (const picture_case& p : kPictures) {
    const encoded_frame frame = encode_picture(p);
    EXPECT_NE(reference_output_reduced(reference_cut_levels(frame, 1), 0, ZORVIK_FORMAT_YUV16_PLANAR).planes,
              reference_output_reduced(frame, 0, ZORVIK_FORMAT_YUV16_PLANAR).planes)
        << p.name;
  }
}

// The reduced-resolution slice decoders and output stages of each build, on
// the same inputs: the dispatch table is reset after the decoder set the
// capability flags, so that the entries resolve anew.
class DecodeNly1ReducedBuilds : public ::testing::TestWithParam<build_param> {
 protected:
  void SetUp() override { ZORVIK_SKIP_UNLESS_CPU_HAS(GetParam()); }
  void TearDown() override { dispatch_reset_table(); }  // later tests resolve afresh
};

TEST_P(DecodeNly1ReducedBuilds, EqualsTheReference) {
  const build_param& b = GetParam();
  const picture_case& p422 = kPictures[0];
  const picture_case& p444 = kPictures[3];
  for (const picture_case* p : {&p422, &p444}) {
    const encoded_frame frame = encode_picture(*p, 11);
    decoder_session s({.threads = 2, .slots = 2, .vector_extensions = b.vector_extensions});
    ASSERT_TRUE(s.ready());
    for (const resolution& r : kResolutions) {
      for (const u32 format : formats_of(*p)) {
        EXPECT_EQ(decode_and_compare(s, frame, r, format, b.vector_extensions), "")
            << p->name << " " << r.name << " on " << b.name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecodeNly1ReducedBuilds, ::testing::ValuesIn(kBuildParams), build_param_name);

// One vertical level allows one proxy level and one cut level; deeper ones
// are refused before anything is written, and the decoder decodes on.
TEST(DecodeNly1ReducedLimits, LevelsBeyondTheOneVerticalLevelAreRefused) {
  const encoded_frame frame = encode_picture(kPictures[1]);
  decoder_session s({.threads = 2, .slots = 2});
  ASSERT_TRUE(s.ready());
  struct refused {
    output_settings settings;
    i32 code;
  };
  const refused cases[] = {
      {{.format = ZORVIK_FORMAT_YUV16_PLANAR, .proxy_w = 2, .proxy_h = 2}, kTooManyHorizontalDrops},
      {{.format = ZORVIK_FORMAT_YUV16_PLANAR, .cut = 2}, kTooManyHorizontalCuts},
  };
  for (const refused& c : cases) {
    line_capture capture(3, frame.height, 4096);
    ASSERT_EQ(s.configure(c.settings), 0);
    EXPECT_EQ(s.decode(frame.bytes, capture.sink()), c.code);
    EXPECT_EQ(capture.total_calls(), 0u);
  }
  EXPECT_EQ(decode_and_compare(s, frame, kResolutions[0], ZORVIK_FORMAT_YUV16_PLANAR), "");
}

}  // namespace
}  // namespace zorvik::test
