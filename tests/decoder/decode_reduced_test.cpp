// Reduced-resolution decodes end to end through the C interface: pictures
// with 4-line precincts from the test-side encoder, decoded at proxy levels
// 1 and 2 (the low band of that level is the picture, its size rounded up)
// and with cut levels (the finest levels left out, the picture at full size),
// against the whole-frame reference model run the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_formats.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kUnequalProxyLevels = -41036;

// The output settings of a decode at proxy level `proxy` (both directions)
// with `cut` levels cut.
output_settings at(u32 format, u32 proxy, u32 cut = 0) {
  return {.format = format, .proxy_w = proxy, .proxy_h = proxy, .cut = cut};
}

u32 planes_of(u32 format) { return format == ZORVIK_FORMAT_YUV16_PLANAR ? 3 : 1; }

// The reduced output size as validation reports it.
u32 reduced(u32 size, u32 levels) { return (size + (1u << levels) - 1) >> levels; }

std::string v210_difference(const line_capture& got, const std::vector<u32>& want, u32 width, u32 lines) {
  const u32 stride = (width + 47) / 48 * 32;
  for (u32 y = 0; y < lines; ++y) {
    for (u32 i = 0; i < stride; ++i) {
      u32 v;
      std::memcpy(&v, got.line(0, y) + 4 * size_t(i), 4);
      if (v != want[size_t(y) * stride + i]) {
        std::ostringstream why;
        why << "line " << y << " word " << i << ": got " << std::hex << v << ", want " << want[size_t(y) * stride + i];
        return why.str();
      }
    }
  }
  return {};
}

struct picture_case {
  const char* name;
  u32 width, height, depth;
  bool chroma_422;
  u32 NLx, slice_height;
  gcli_coding coding;
  u8 Q;
  u32 Bw;
  // Formats of the buffer decode at full size: ones the push takes at this
  // width (the 10-bit 4:4:4 packings need a multiple of 16, MONO8 of 4).
  std::vector<u32> buffer_formats;
};

const picture_case kPictures[] = {
    {"yuv444_8bit",
     64,
     48,
     8,
     false,
     3,
     16,
     gcli_coding::mixed,
     0,
     0,
     {ZORVIK_FORMAT_YUV10_444, ZORVIK_FORMAT_S410, ZORVIK_FORMAT_MONO8}},
    {"yuv422_10bit",
     96,
     40,
     10,
     true,
     4,
     8,
     gcli_coding::significance_vertical,
     1,
     0,
     {ZORVIK_FORMAT_S210, ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_YUV8_PLANAR}},
    {"yuv444_12bit_odd_sizes",
     70,
     44,
     12,
     false,
     3,
     16,
     gcli_coding::unary,
     2,
     14,
     {ZORVIK_FORMAT_YUV16_PLANAR, ZORVIK_FORMAT_MONO16}},
};

encoded_frame encode_picture(const picture_case& p, u32 seed = 5) {
  const encoder_image image = make_test_image(p.width, p.height, p.depth, 3, p.chroma_422, seed);
  encoder_settings s;
  s.NLx = p.NLx;
  s.NLy = 2;
  s.slice_height = p.slice_height;
  s.coding = p.coding;
  s.Q = p.Q;
  s.Bw = p.Bw;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << error;
  return frame;
}

// Proxy level (both directions) and cut levels of one decode.
struct resolution {
  const char* name;
  u32 proxy, cut;
};

const resolution kResolutions[] = {
    {"full", 0, 0}, {"proxy1", 1, 0}, {"proxy2", 2, 0}, {"cut1", 0, 1}, {"cut2", 0, 2}, {"proxy1_cut2", 1, 2},
};

struct reduced_case {
  picture_case picture;
  resolution res;
};

void PrintTo(const reduced_case& c, std::ostream* os) { *os << c.picture.name << " " << c.res.name; }

// The pictures and resolutions that pass `keep`.
template <class Keep>
std::vector<reduced_case> reduced_cases(Keep keep) {
  std::vector<reduced_case> out;
  for (const picture_case& p : kPictures)
    for (const resolution& r : kResolutions)
      if (keep(p, r)) out.push_back({p, r});
  return out;
}

std::string case_name(const ::testing::TestParamInfo<reduced_case>& info) {
  return std::string(info.param.picture.name) + "_" + info.param.res.name;
}

class DecodeReduced : public ::testing::TestWithParam<reduced_case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ready());
    frame_ = encode_picture(GetParam().picture);
    ASSERT_FALSE(frame_.bytes.empty());
    const resolution& r = GetParam().res;
    width_ = reduced(frame_.width, r.proxy);
    height_ = reduced(frame_.height, r.proxy);
    cut_frame_ = reference_cut_levels(frame_, r.cut);
  }

  // Decodes in `format` through the callbacks, checking the reported size
  // and that every line comes exactly once.
  std::unique_ptr<line_capture> decode(u32 format) {
    const resolution& r = GetParam().res;
    const u64 room = 4 * u64(zorvik_get_default_line_stride_private(format, width_));
    auto capture = std::make_unique<line_capture>(planes_of(format), height_, room);
    session_.configure(at(format, r.proxy, r.cut));
    const i32 rc = session_.decode(frame_.bytes, capture->sink());
    EXPECT_EQ(rc, 0) << format_to_str(format);
    if (rc != 0) return nullptr;
    EXPECT_EQ(zorvik_get_image_width(session_.output_geometry()), width_);
    EXPECT_EQ(zorvik_get_image_height(session_.output_geometry()), height_);
    const std::string coverage = capture->coverage();
    EXPECT_TRUE(coverage.empty()) << coverage;
    return capture;
  }

  decoder_session session_{{.threads = 3, .slots = 3}};
  encoded_frame frame_, cut_frame_;
  u32 width_ = 0, height_ = 0;
};

TEST_P(DecodeReduced, Yuv16PlanarMatchesTheReference) {
  const auto capture = decode(ZORVIK_FORMAT_YUV16_PLANAR);
  if (!capture) return;
  const std::vector<std::vector<u16>> want = reference_yuv16_planar_reduced(cut_frame_, GetParam().res.proxy);
  if (GetParam().res.cut > GetParam().res.proxy) {
    ASSERT_NE(want, reference_yuv16_planar_reduced(frame_, GetParam().res.proxy)) << "the cut must change the picture";
  }
  const std::string diff = yuv16_difference(*capture, want, width_, height_, frame_.chroma_422);
  EXPECT_TRUE(diff.empty()) << diff;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeReduced,
    ::testing::ValuesIn(reduced_cases([](const picture_case&, const resolution&) { return true; })), case_name);

// V210 needs a 4:2:2 picture.
class DecodeReducedV210 : public DecodeReduced {};

TEST_P(DecodeReducedV210, MatchesTheReference) {
  for (const bool clipped : {false, true}) {
    const auto capture = decode(clipped ? ZORVIK_FORMAT_V210_CLIPPED : ZORVIK_FORMAT_V210_FULL_SCALE);
    if (!capture) return;
    const std::vector<u32> want = reference_v210_reduced(cut_frame_, GetParam().res.proxy, clipped);
    const std::string diff = v210_difference(*capture, want, width_, height_);
    EXPECT_TRUE(diff.empty()) << (clipped ? "clipped: " : "full scale: ") << diff;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeReducedV210,
                         ::testing::ValuesIn(reduced_cases([](const picture_case& p, const resolution&) {
                           return p.chroma_422;
                         })),
                         case_name);

// At full size the buffer decode of further formats is compared with the
// whole-frame format references on the frame with its cut bands zeroed.
class DecodeReducedFormats : public DecodeReduced {};

TEST_P(DecodeReducedFormats, BufferDecodeMatchesTheReference) {
  const resolution& r = GetParam().res;
  constexpr u8 kFill = 0xA5;
  for (const u32 format : GetParam().picture.buffer_formats) {
    session_.configure(at(format, 0, r.cut));
    ASSERT_EQ(session_.probe(frame_.bytes), 0);
    ASSERT_EQ(session_.validate(), 0);
    const std::vector<u8> want = reference_output(cut_frame_, format, writer_model::chain::base, 0, kFill);
    ASSERT_EQ(session_.output_size(), want.size()) << format_to_str(format);
    std::vector<u8> got(want.size(), kFill);
    EXPECT_EQ(session_.decode_into(frame_.bytes, got.size(), got.data()), 0) << format_to_str(format);
    const size_t first = first_differing_byte(got, want);
    EXPECT_EQ(first, got.size()) << format_to_str(format) << ": first difference at byte " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeReducedFormats,
                         ::testing::ValuesIn(reduced_cases([](const picture_case&, const resolution& r) {
                           return r.proxy == 0;
                         })),
                         case_name);

// Frames at different resolutions follow each other on one decoder, pushed
// before any is pulled: each push that changes the resolution rebuilds the
// plan, and each frame still decodes to its own reference.
TEST(DecodeReducedSequence, ResolutionsChangeFromFrameToFrame) {
  decoder_session s({.threads = 2, .slots = 3});
  ASSERT_TRUE(s.ready());
  const encoded_frame frame = encode_picture(kPictures[0], 9);
  const u32 levels[] = {1, 0, 2, 2, 0};
  std::vector<std::unique_ptr<line_capture>> captures;
  std::deque<u32> in_flight;  // tickets, oldest first
  for (const u32 level : levels) {
    if (in_flight.size() == 3) {  // a fourth push would reuse the oldest slot
      EXPECT_EQ(s.pull(in_flight.front()), 0);
      in_flight.pop_front();
    }
    const u32 w = reduced(frame.width, level);
    const u64 room = 4 * u64(zorvik_get_default_line_stride_private(ZORVIK_FORMAT_YUV16_PLANAR, w));
    captures.push_back(std::make_unique<line_capture>(3, reduced(frame.height, level), room));
    s.configure(at(ZORVIK_FORMAT_YUV16_PLANAR, level));
    u32 ticket = 0;
    ASSERT_EQ(s.push(frame.bytes, captures.back()->sink(), &ticket), 0);
    in_flight.push_back(ticket);
  }
  for (const u32 ticket : in_flight) EXPECT_EQ(s.pull(ticket), 0) << "ticket " << ticket;
  for (size_t i = 0; i < captures.size(); ++i) {
    const u32 level = levels[i];
    const std::string diff = yuv16_difference(*captures[i], reference_yuv16_planar_reduced(frame, level),
                                              reduced(frame.width, level), reduced(frame.height, level), false);
    EXPECT_TRUE(diff.empty()) << "frame " << i << " at level " << level << ": " << diff;
  }
}

// Proxy width and height levels must be equal: the other combinations are
// refused before anything is written, and the decoder decodes on.
TEST(DecodeReducedSequence, UnequalProxyLevelsAreRefused) {
  decoder_session s({.threads = 2, .slots = 3});
  ASSERT_TRUE(s.ready());
  const encoded_frame frame = encode_picture(kPictures[0]);
  const std::pair<u32, u32> unequal[] = {{1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 0}};
  for (const auto& [w, h] : unequal) {
    line_capture capture(3, frame.height, 1024);
    s.configure({.format = ZORVIK_FORMAT_YUV16_PLANAR, .proxy_w = w, .proxy_h = h});
    EXPECT_EQ(s.decode(frame.bytes, capture.sink()), kUnequalProxyLevels) << w << ", " << h;
    EXPECT_EQ(capture.total_calls(), 0u);
  }
  line_capture capture(3, reduced(frame.height, 1), 1024);
  s.configure(at(ZORVIK_FORMAT_YUV16_PLANAR, 1));
  ASSERT_EQ(s.decode(frame.bytes, capture.sink()), 0);
  const std::string diff = yuv16_difference(capture, reference_yuv16_planar_reduced(frame, 1), reduced(frame.width, 1),
                                            reduced(frame.height, 1), false);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace zorvik::test
