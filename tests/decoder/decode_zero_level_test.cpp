// Reduced-resolution decodes in which no horizontal level is left to
// synthesise: pictures with as many horizontal levels as vertical ones (NLx =
// NLy, 1 or 2), decoded at a proxy width level or with a cut equal to NLx.
// The coarse band line of each component is then the output line itself (a
// proxy) or the low half of one zero-high step (a cut), with no multi-level
// synthesis before it. End to end through the C interface against the
// whole-frame reference model run the same way, with 4-line and 2-line
// precincts, 4:4:4 and 4:2:2 (whose chroma lines are half as wide).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct picture_case {
  const char* name;
  u32 width, height, depth;
  bool chroma_422;
  u32 levels;  // NLx = NLy
  u32 slice_height;
  gcli_coding coding;
};

const picture_case kPictures[] = {
    // 11 samples a line at proxy level 2.
    {"nly2_yuv444_8bit", 44, 28, 8, false, 2, 8, gcli_coding::mixed},
    {"nly2_yuv422_10bit", 80, 24, 10, true, 2, 16, gcli_coding::significance_vertical},
    // 19 samples a line at proxy level 1.
    {"nly1_yuv444_12bit", 38, 18, 12, false, 1, 4, gcli_coding::unary},
    {"nly1_yuv422_10bit", 48, 20, 10, true, 1, 8, gcli_coding::significance},
};

// Proxy level (both directions) and cut levels, relative to the picture's
// levels: `proxy_all` and `cut_all` ask for all of them.
struct resolution {
  const char* name;
  bool proxy_all, cut_all;
  u32 proxy_one;  // a proxy level of 1 beside a full cut, for the 4-line pictures
};

const resolution kResolutions[] = {
    {"proxy_all_levels", true, false, 0},
    {"cut_all_levels", false, true, 0},
    {"proxy1_cut_all_levels", false, true, 1},
};

struct zero_level_case {
  picture_case picture;
  resolution res;
  u32 proxy, cut;
};

void PrintTo(const zero_level_case& c, std::ostream* os) {
  *os << c.picture.name << " proxy " << c.proxy << " cut " << c.cut;
}

std::vector<zero_level_case> all_cases() {
  std::vector<zero_level_case> out;
  for (const picture_case& p : kPictures) {
    for (const resolution& r : kResolutions) {
      const u32 proxy = r.proxy_all ? p.levels : r.proxy_one;
      const u32 cut = r.cut_all ? p.levels : 0;
      // A cut no deeper than the proxy changes nothing; that row is the
      // proxy row again.
      if (r.proxy_one != 0 && proxy >= cut) continue;
      out.push_back({p, r, proxy, cut});
    }
  }
  return out;
}

encoded_frame encode_picture(const picture_case& p, u32 seed = 11) {
  const encoder_image image = make_test_image(p.width, p.height, p.depth, 3, p.chroma_422, seed);
  encoder_settings s;
  s.NLx = p.levels;
  s.NLy = p.levels;
  s.slice_height = p.slice_height;
  s.coding = p.coding;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << p.name << ": " << error;
  return frame;
}

u32 reduced(u32 size, u32 levels) { return (size + (1u << levels) - 1) >> levels; }

class DecodeZeroLevel : public ::testing::TestWithParam<zero_level_case> {};

TEST_P(DecodeZeroLevel, MatchesTheReference) {
  const zero_level_case& c = GetParam();
  const encoded_frame frame = encode_picture(c.picture);
  ASSERT_FALSE(frame.bytes.empty());
  const u32 width = reduced(frame.width, c.proxy);
  const u32 height = reduced(frame.height, c.proxy);
  const encoded_frame cut_frame = reference_cut_levels(frame, c.cut);

  decoder_session s({.threads = 3, .slots = 2});
  ASSERT_TRUE(s.ready());
  std::vector<u32> formats{ZORVIK_FORMAT_YUV16_PLANAR};
  if (c.picture.chroma_422) formats.push_back(ZORVIK_FORMAT_V210_FULL_SCALE);
  for (const u32 format : formats) {
    SCOPED_TRACE(format_to_str(format));
    const bool planar = format == ZORVIK_FORMAT_YUV16_PLANAR;
    const u64 room = 4 * u64(zorvik_get_default_line_stride_private(format, width));
    line_capture capture(planar ? 3 : 1, height, room);
    ASSERT_EQ(s.configure({.format = format, .proxy_w = c.proxy, .proxy_h = c.proxy, .cut = c.cut}), 0);
    ASSERT_EQ(s.decode(frame.bytes, capture.sink()), 0);
    EXPECT_EQ(zorvik_get_image_width(s.output_geometry()), width);
    EXPECT_EQ(zorvik_get_image_height(s.output_geometry()), height);
    const std::string coverage = capture.coverage();
    EXPECT_TRUE(coverage.empty()) << coverage;
    if (planar) {
      const std::string diff = yuv16_difference(capture, reference_yuv16_planar_reduced(cut_frame, c.proxy), width,
                                                height, c.picture.chroma_422);
      EXPECT_TRUE(diff.empty()) << diff;
    } else {
      const std::vector<u32> want = reference_v210_reduced(cut_frame, c.proxy, false);
      const u32 stride = (width + 47) / 48 * 32;
      for (u32 y = 0; y < height; ++y) {
        const std::vector<u8> line(capture.line(0, y), capture.line(0, y) + 4 * size_t(stride));
        const std::vector<u8> want_line(reinterpret_cast<const u8*>(&want[size_t(y) * stride]),
                                        reinterpret_cast<const u8*>(&want[size_t(y + 1) * stride]));
        ASSERT_EQ(first_differing_byte(line, want_line), want_line.size()) << "line " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeZeroLevel, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  return std::string(info.param.picture.name) + "_" + info.param.res.name;
});

}  // namespace
}  // namespace zorvik::test
