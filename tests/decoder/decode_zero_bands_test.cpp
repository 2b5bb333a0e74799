// Pictures whose band lines are all zero in places, end to end against the
// whole-frame reference model. A band line whose GCLIs say it is all zero is
// not written by the full-resolution decoders; the synthesis of its line
// takes the zero band from its flag. These pictures make every kind of such
// line: the lowpass band too (a flat picture at mid-level, whose every band
// is zero), only the highpass bands (a flat picture off mid-level), the
// horizontal highpass bands alone (horizontal stripes: every line flat) or
// the vertical ones alone (vertical stripes), and pictures flat in one half
// with detail in the other, so that zero band lines follow coded ones (and
// the other way round) between precincts and slices in one job. With 2-line and 4-line precincts,
// 4:4:4 and 4:2:2, one and three threads, and at a reduced resolution, where
// the zero band lines are still written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

enum class content { mid_level, flat_dark, horizontal_stripes, vertical_stripes, flat_top_half, flat_bottom_half };

struct zero_band_case {
  const char* name;
  content what;
  u32 NLy;
  bool chroma_422;
  u32 threads;
  u32 proxy;  // proxy level in both directions
};

void PrintTo(const zero_band_case& c, std::ostream* os) { *os << c.name; }

const zero_band_case kCases[] = {
    {"mid_level_nly1", content::mid_level, 1, false, 1, 0},
    {"mid_level_nly2_422", content::mid_level, 2, true, 3, 0},
    {"flat_dark_nly1_422", content::flat_dark, 1, true, 3, 0},
    {"flat_dark_nly2", content::flat_dark, 2, false, 1, 0},
    {"horizontal_stripes_nly1", content::horizontal_stripes, 1, false, 3, 0},
    {"horizontal_stripes_nly2_422", content::horizontal_stripes, 2, true, 1, 0},
    {"vertical_stripes_nly1_422", content::vertical_stripes, 1, true, 1, 0},
    {"vertical_stripes_nly2", content::vertical_stripes, 2, false, 3, 0},
    {"flat_top_half_nly1", content::flat_top_half, 1, false, 1, 0},
    {"flat_top_half_nly2_422", content::flat_top_half, 2, true, 3, 0},
    {"flat_top_half_nly2_proxy1", content::flat_top_half, 2, false, 3, 1},
    {"mid_level_nly1_proxy1", content::mid_level, 1, false, 1, 1},
    {"flat_bottom_half_nly1_422", content::flat_bottom_half, 1, true, 1, 0},
    {"flat_bottom_half_nly2", content::flat_bottom_half, 2, false, 1, 0},
};

constexpr u32 kWidth = 80, kHeight = 48, kDepth = 10;  // 4:2:2 decodes widths of whole sixteens

encoder_image picture_of(const zero_band_case& c) {
  encoder_image image = make_test_image(kWidth, kHeight, kDepth, 3, c.chroma_422, 5);
  const u16 mid = 1u << (kDepth - 1);
  for (u32 comp = 0; comp < 3; ++comp) {
    for (u32 y = 0; y < kHeight; ++y) {
      for (u32 x = 0; x < image.component_width(comp); ++x) {
        u16& v = image.at(comp, x, y);
        switch (c.what) {
          case content::mid_level: v = mid; break;
          case content::flat_dark: v = 40; break;
          case content::horizontal_stripes: v = (y / 3) % 2 != 0 ? 900 : 100; break;
          case content::vertical_stripes: v = (x / 3) % 2 != 0 ? 900 : 100; break;
          case content::flat_top_half:
            if (y < kHeight / 2) v = 300;
            break;
          case content::flat_bottom_half:
            if (y >= kHeight / 2) v = 300;
            break;
        }
      }
    }
  }
  return image;
}

class DecodeZeroBands : public ::testing::TestWithParam<zero_band_case> {};

TEST_P(DecodeZeroBands, MatchesTheReference) {
  const zero_band_case& c = GetParam();
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = c.NLy;
  settings.slice_height = 8;
  settings.coding = gcli_coding::significance_vertical;
  settings.seed = 5;
  encoded_frame frame;
  std::string error;
  ASSERT_TRUE(encode_image(picture_of(c), settings, &frame, &error)) << error;

  decoder_session s({.threads = c.threads}, {.proxy_w = c.proxy, .proxy_h = c.proxy});
  ASSERT_TRUE(s.ready());
  const u32 width = (kWidth + (1u << c.proxy) - 1) >> c.proxy, height = (kHeight + (1u << c.proxy) - 1) >> c.proxy;
  // Line room for the luma plane; the chroma planes of 4:2:2 use half.
  line_capture capture = line_capture::yuv16_444(width, height);
  ASSERT_EQ(s.decode(frame.bytes, capture.sink()), 0);
  EXPECT_EQ(capture.coverage(), "");
  const auto want = c.proxy == 0 ? reference_yuv16_planar(frame) : reference_yuv16_planar_reduced(frame, c.proxy);
  EXPECT_EQ(yuv16_difference(capture, want, width, height, c.chroma_422), "");
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeZeroBands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik::test
