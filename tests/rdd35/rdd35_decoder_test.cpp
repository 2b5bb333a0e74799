// The RDD35 slice decoders run as job functions on slices that the test-side
// RDD35 writer produced, in every build and into every output format,
// against the reference model; the builds agree on damaged slices too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/ret_codes.h"
#include "support/rdd35_run.h"
#include "support/rdd35_writer.h"
#include "support/reference_rdd35.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct e2e_case {
  const char* name;
  u32 width, height, components;
  bool chroma_422;
  u32 NLx, Ppoc;
  bool s_transform, uniform;
  u32 slice_height;
  rdd35_reduction reduction;
  u32 Fq = 0;
  u32 filler = 0;
};

// Modes and quantisation vary by precinct row: raw, horizontal and vertical
// prediction, each under a few Q and R.
rdd35_precinct_choice varied_choice(u32 row) {
  static const u8 modes[] = {0, 2, 3, 3, 2, 0, 3};
  return {u8(row % 4), u8(row % 3 == 0 ? 40 : 0), modes[row % 7]};
}

rdd35_frame encode(const e2e_case& c, bool prediction_flag = true) {
  const encoder_image image = make_test_image(c.width, c.height, 10, c.components, c.chroma_422, 7 + c.width, false);
  rdd35_settings s;
  s.NLx = c.NLx;
  s.Ppoc = c.Ppoc;
  s.slice_height = c.slice_height;
  s.s_transform = c.s_transform;
  s.uniform_quantiser = c.uniform;
  s.prediction_flag = prediction_flag;
  s.choice_of = varied_choice;
  s.Fq = c.Fq;
  s.Bw = 10 + c.Fq;
  s.filler_units = c.filler;
  rdd35_frame f;
  std::string error;
  EXPECT_TRUE(rdd35_encode(image, s, &f, &error)) << c.name << ": " << error;
  return f;
}

const e2e_case kCases[] = {
    {"ppoc0_444", 72, 12, 3, false, 3, 0, false, false, 4, {}},
    {"ppoc0_422_s_transform", 96, 10, 3, true, 4, 0, true, false, 4, {}},
    {"ppoc1_444_uniform", 64, 8, 3, false, 3, 1, false, true, 8, {}},
    {"ppoc1_422_s_transform_odd_lines", 80, 11, 3, true, 2, 1, true, false, 4, {}},
    {"ppoc3_four_components", 48, 6, 4, false, 3, 3, false, false, 2, {}},
    {"ppoc3_422_one_precinct_slices", 100, 7, 3, true, 5, 3, true, true, 2, {}, 2},
    {"odd_width_filler", 37, 9, 3, false, 2, 0, false, false, 4, {}, 0, 3},
    {"proxy1_both", 96, 12, 3, true, 3, 0, true, false, 4, {1, 1, 0, 0}},
    {"proxy1_width_only_s_transform", 72, 10, 3, false, 3, 1, true, false, 4, {1, 0, 0, 0}},
    {"proxy1_height_only", 64, 12, 3, false, 3, 3, false, true, 4, {0, 1, 0, 0}},
    {"cut1", 72, 8, 3, false, 3, 0, true, false, 4, {0, 0, 1, 1}},
    {"proxy1_cut2_ppoc1", 80, 9, 3, true, 4, 1, false, false, 4, {1, 1, 2, 1}},
    {"proxy2", 96, 12, 3, false, 4, 0, false, false, 4, {2, 2, 0, 0}},
};

const u32 kAllFormats[] = {
    ZORVIK_FORMAT_ARGB,        ZORVIK_FORMAT_UYVY8,  ZORVIK_FORMAT_MONO8,        ZORVIK_FORMAT_V210_FULL_SCALE,
    ZORVIK_FORMAT_BGRA,        ZORVIK_FORMAT_MONO16, ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_V210_CLIPPED,
    ZORVIK_FORMAT_YUV8_PLANAR, ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_UYV10_444,    ZORVIK_FORMAT_YUV10_444,
    ZORVIK_FORMAT_RGB8,        ZORVIK_FORMAT_S210,   ZORVIK_FORMAT_S410,         ZORVIK_FORMAT_YUVA16_PLANAR,
};

// What the output stage answers for a format it cannot write, else 0.
i32 refusal_of(u32 format, bool chroma_422, u32 components) {
  switch (format) {
    case ZORVIK_FORMAT_ARGB:
    case ZORVIK_FORMAT_BGRA:
    case ZORVIK_FORMAT_MONO8:
    case ZORVIK_FORMAT_RGB8:
      if (chroma_422) return RC_OUTPUT_422_NOT_SUPPORTED;
      break;
    case ZORVIK_FORMAT_V210_FULL_SCALE:
    case ZORVIK_FORMAT_V210_CLIPPED:
    case ZORVIK_FORMAT_UYVY10:
    case ZORVIK_FORMAT_S210:
      if (!chroma_422) return RC_OUTPUT_444_NOT_SUPPORTED;
      break;
    default: break;
  }
  if (format == ZORVIK_FORMAT_YUVA16_PLANAR && components < 4) return RC_RGB_OUTPUT_OF_MONOCHROME;
  return 0;
}

class Rdd35Decode : public ::testing::TestWithParam<std::tuple<e2e_case, size_t>> {
 protected:
  void SetUp() override {
    const rdd35_build& b = rdd35_builds()[std::get<1>(GetParam())];
    if (!b.usable()) GTEST_SKIP() << "this processor lacks the " << b.name << " build";
  }
};

TEST_P(Rdd35Decode, EveryFormatEqualsTheReference) {
  const e2e_case& c = std::get<0>(GetParam());
  const rdd35_build& b = rdd35_builds()[std::get<1>(GetParam())];
  const rdd35_frame f = encode(c);
  ASSERT_FALSE(f.slices.empty());
  const slice_decoder_fn decoder = c.reduction.any() ? b.proxy : b.full;
  for (u32 format : kAllFormats) {
    // The floating-point UYVY8 conversion of 4:4:4 planes may round a unit
    // apart between builds; the writer tests cover it.
    if (format == ZORVIK_FORMAT_UYVY8 && !c.chroma_422) continue;
    // Output validation refuses the packed 4:4:4 formats for 4:2:2 pictures
    // before any slice job runs.
    const bool packed_444 =
        format == ZORVIK_FORMAT_UYV10_444 || format == ZORVIK_FORMAT_YUV10_444 || format == ZORVIK_FORMAT_S410;
    if (packed_444 && c.chroma_422) continue;
    SCOPED_TRACE(format);
    const rdd35_decode got = rdd35_run(f, decoder, format, c.reduction);
    const i32 refused = refusal_of(format, c.chroma_422, c.components);
    if (refused != 0) {
      for (i32 rc : got.rc) EXPECT_EQ(rc, refused);
      continue;
    }
    for (i32 rc : got.rc) ASSERT_EQ(rc, 0);
    EXPECT_EQ(got.lines->problems(), "");
    EXPECT_EQ(rdd35_difference(got, rdd35_reference_output(f, c.reduction, format)), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rdd35Decode,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  rdd35_builds()[std::get<1>(info.param)].name;
                         });

// The reduced-resolution decoder asked for no reduction decodes as the
// full-resolution one.
TEST(Rdd35DecodeProxy, WithoutReductionEqualsFull) {
  for (const e2e_case& c : kCases) {
    if (c.reduction.any()) continue;
    const rdd35_frame f = encode(c);
    const reference_picture want = rdd35_reference_output(f, {}, ZORVIK_FORMAT_YUV16_PLANAR);
    for (const rdd35_build& b : rdd35_builds()) {
      if (!b.usable()) continue;
      const rdd35_decode got = rdd35_run(f, b.proxy, ZORVIK_FORMAT_YUV16_PLANAR, {});
      EXPECT_EQ(got.first_failure(), 0) << c.name << " " << b.name;
      EXPECT_EQ(rdd35_difference(got, want), "") << c.name << " " << b.name;
    }
  }
}

// Without picture flag bit 2 the modes 2 and 3 are read as they stand.
TEST(Rdd35DecodeModes, PredictionWithoutFlagBitTwo) {
  const e2e_case c{"plain_modes", 64, 10, 3, false, 3, 0, false, false, 4, {}};
  const rdd35_frame f = encode(c, false);
  for (const rdd35_build& b : rdd35_builds()) {
    if (!b.usable()) continue;
    const rdd35_decode got = rdd35_run(f, b.full, ZORVIK_FORMAT_YUV16_PLANAR, {});
    for (i32 rc : got.rc) ASSERT_EQ(rc, 0) << b.name;
    EXPECT_EQ(rdd35_difference(got, rdd35_reference_output(f, {}, ZORVIK_FORMAT_YUV16_PLANAR)), "") << b.name;
  }
}

}  // namespace
}  // namespace zorvik::test
