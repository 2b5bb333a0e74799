// The sample maker hits its bits-per-pixel target by choosing the
// quantisation, and the library's probe accepts what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/sample_codestreams.h"
#include "support/test_pictures.h"

namespace zorvik::test {
namespace {

struct small_sample_case {
  const char* name;
  sample_spec spec;
};

sample_spec small_spec(u32 components, bool chroma_422, u32 depth, double bpp, u32 NLy, bool fixed) {
  sample_spec s;
  s.width = 256;
  s.height = 128;
  s.bit_depth = depth;
  s.components = components;
  s.chroma_422 = chroma_422;
  s.target_bpp = bpp;
  s.settings.NLy = NLy;
  if (fixed) {
    s.settings.Ppoc = components == 3 ? 1 : 0;
    s.settings.Bw = 16;
    s.settings.Fq = 4;
    s.settings.uniform_quantiser = true;
    s.settings.separate_signs = true;
    s.settings.slice_height = 64;
    s.settings.long_headers = true;
  }
  return s;
}

class MakeSamplesSmall : public ::testing::TestWithParam<small_sample_case> {};

TEST_P(MakeSamplesSmall, HitsTheTargetAndProbes) {
  const sample_spec& spec = GetParam().spec;
  sample_codestream sample;
  std::string error;
  ASSERT_TRUE(make_sample(spec, &sample, &error)) << error;
  EXPECT_EQ(probe_sample(sample.bytes), 0);
  EXPECT_NEAR(sample.bpp, spec.target_bpp, 0.15 * spec.target_bpp) << "Q " << int(sample.Q) << " R " << int(sample.R);
  EXPECT_DOUBLE_EQ(sample.bpp, double(sample.bytes.size()) * 8 / (double(spec.width) * spec.height));
}

INSTANTIATE_TEST_SUITE_P(
    MakeSamples, MakeSamplesSmall,
    ::testing::Values(small_sample_case{"Yuv422_10b_3bpp_nly1", small_spec(3, true, 10, 3, 1, true)},
                      small_sample_case{"Yuv422_10b_6bpp_nly2", small_spec(3, true, 10, 6, 2, false)},
                      small_sample_case{"Rgb444_8b_6bpp_nly2", small_spec(3, false, 8, 6, 2, false)},
                      small_sample_case{"Mono_16b_3bpp_nly1", small_spec(1, false, 16, 3, 1, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// A coarser target gives a smaller codestream of the same picture.
TEST(MakeSamples, LowerTargetGivesSmallerCodestream) {
  sample_spec spec = small_spec(3, true, 10, 6, 2, false);
  sample_codestream fine, coarse;
  std::string error;
  ASSERT_TRUE(make_sample(spec, &fine, &error)) << error;
  spec.target_bpp = 3;
  ASSERT_TRUE(make_sample(spec, &coarse, &error)) << error;
  EXPECT_LT(coarse.bytes.size(), fine.bytes.size());
}

// The same seed gives the same picture and so the same codestream; another
// seed gives another picture.
TEST(MakeSamples, PicturesAreDeterministic) {
  const encoder_image a = make_natural_picture(96, 64, 10, 3, true, 7);
  const encoder_image b = make_natural_picture(96, 64, 10, 3, true, 7);
  const encoder_image c = make_natural_picture(96, 64, 10, 3, true, 8);
  EXPECT_EQ(a.planes, b.planes);
  EXPECT_NE(a.planes, c.planes);
}

// The picture is not flat: it uses much of the sample range and has both
// smooth areas and sharp changes between neighbours.
TEST(MakeSamples, PictureHasGradientsAndEdges) {
  const encoder_image image = make_natural_picture(320, 180, 10, 1, false, 1);
  u32 low = 1023, high = 0, smooth_steps = 0, sharp_steps = 0;
  for (u32 y = 0; y < image.height; ++y) {
    for (u32 x = 0; x < image.width; ++x) {
      const u32 v = image.at(0, x, y);
      low = std::min(low, v);
      high = std::max(high, v);
      if (x > 0) {
        const i32 step = std::abs(i32(v) - i32(image.at(0, x - 1, y)));
        smooth_steps += step <= 8;
        sharp_steps += step >= 100;
      }
    }
  }
  EXPECT_GT(high - low, 600u);
  EXPECT_GT(smooth_steps, image.width * image.height / 4);
  EXPECT_GT(sharp_steps, image.height / 2);
}

TEST(MakeSamples, FileNamesDescribeTheSample) {
  sample_spec spec = small_spec(3, true, 10, 3, 2, false);
  spec.width = 3840;
  spec.height = 2160;
  EXPECT_EQ(sample_file_name(spec), "3840x2160_422_10b_3bpp_nly2.jxs");
  std::vector<std::string> names;
  for (const sample_spec& s : standard_samples()) names.push_back(sample_file_name(s));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two samples share a name";
}

}  // namespace
}  // namespace zorvik::test
