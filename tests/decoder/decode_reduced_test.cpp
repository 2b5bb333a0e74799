// Reduced-resolution decodes end to end through the C interface: pictures
// with 4-line precincts from the test-side encoder, decoded at proxy levels
// 1 and 2 (the low band of that level is the picture, its size rounded up)
// and with cut levels (the finest levels left out, the picture at full size),
// against the whole-frame reference model run the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_formats.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr i32 kUnequalProxyLevels = -41036;

struct decoder_deleter {
  void operator()(zorvik_decoder* d) const { zorvik_release_decoder(d); }
};
using decoder_ptr = std::unique_ptr<zorvik_decoder, decoder_deleter>;
struct geometry_deleter {
  void operator()(zorvik_image_geometry* g) const { zorvik_release_image_geometry(g); }
};
using geometry_ptr = std::unique_ptr<zorvik_image_geometry, geometry_deleter>;

decoder_ptr make_decoder(u32 threads, u32 slots = 3) {
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  zorvik_set_thread_count(ctx, threads);
  zorvik_set_slot_count(ctx, slots);
  decoder_ptr d(zorvik_init_decoder(ctx));
  zorvik_release_ctx_options(ctx);
  return d;
}

// Decode options and format configuration of one decode.
struct request {
  u32 format = ZORVIK_FORMAT_YUV16_PLANAR;
  u32 proxy = 0;  // both levels
  u32 cut = 0;    // decoder mode
  u32 proxy_h = ~0u;  // when set: a different height level
};

struct request_objects {
  request_objects(const request& r) : options(zorvik_init_decode_options()), cfg(zorvik_init_image_format_cfg()) {
    zorvik_set_format(cfg, r.format);
    zorvik_dec_set_proxy(options, r.proxy, r.proxy_h == ~0u ? r.proxy : r.proxy_h);
    zorvik_dec_set_decoder_mode(options, r.cut);
  }
  ~request_objects() {
    zorvik_release_decode_options(options);
    zorvik_release_image_format_cfg(cfg);
  }
  zorvik_decode_options* options;
  zorvik_image_format_cfg* cfg;
};

// Output lines handed out by the begin-stripe callback, one buffer per
// plane; every announced line is checked to lie inside the picture and its
// size inside the room of a line, and counted.
class line_capture {
 public:
  line_capture(u32 planes, u32 lines, u64 room)
      : planes_(planes), lines_(lines), room_(room), bytes_(size_t(planes) * lines * room, 0),
        writes_(new std::atomic<u32>[size_t(planes) * lines]) {
    for (size_t i = 0; i < size_t(planes) * lines; ++i) writes_[i] = 0;
  }

  static u8* begin(u32, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<line_capture*>(user);
    if (plane >= self->planes_ || line < 0 || u32(line) >= self->lines_ || size > self->room_) {
      self->bad_calls_++;
      return nullptr;
    }
    self->writes_[size_t(plane) * self->lines_ + u32(line)]++;
    return self->line(plane, u32(line));
  }

  u8* line(u32 plane, u32 y) { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }
  const u8* line(u32 plane, u32 y) const { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }

  // Empty when every line of every plane was handed out exactly once.
  std::string coverage() const {
    std::ostringstream why;
    if (bad_calls_) why << bad_calls_ << " calls outside the picture; ";
    for (u32 p = 0; p < planes_; ++p)
      for (u32 y = 0; y < lines_; ++y)
        if (const u32 n = writes_[size_t(p) * lines_ + y]; n != 1) why << "plane " << p << " line " << y << ": " << n << " writes; ";
    return why.str();
  }

  u32 total_calls() const {
    u32 n = bad_calls_;
    for (size_t i = 0; i < size_t(planes_) * lines_; ++i) n += writes_[i];
    return n;
  }

 private:
  u32 planes_, lines_;
  u64 room_;
  std::vector<u8> bytes_;
  std::unique_ptr<std::atomic<u32>[]> writes_;
  std::atomic<u32> bad_calls_{0};
};

u32 planes_of(u32 format) { return format == ZORVIK_FORMAT_YUV16_PLANAR ? 3 : 1; }

// The reduced output size as validation reports it.
u32 reduced(u32 size, u32 levels) { return (size + (1u << levels) - 1) >> levels; }

i32 decode_lines(zorvik_decoder* d, const encoded_frame& frame, const request& r, line_capture* capture,
                 zorvik_image_geometry* output) {
  const request_objects objects(r);
  return zorvik_decode_with_callback(d, objects.options, objects.cfg, frame.bytes.size(), frame.bytes.data(),
                                     line_capture::begin, nullptr, capture, nullptr, output);
}

// First difference between captured YUV16 planes and the expected ones, or
// empty.
std::string yuv16_difference(const line_capture& got, const std::vector<std::vector<u16>>& want, u32 width,
                             u32 lines, bool chroma_422) {
  for (u32 c = 0; c < want.size(); ++c) {
    const u32 w = chroma_422 && c > 0 ? width / 2 : width;
    for (u32 y = 0; y < lines; ++y) {
      for (u32 x = 0; x < w; ++x) {
        u16 v;
        std::memcpy(&v, got.line(c, y) + 2 * size_t(x), 2);
        if (v != want[c][size_t(y) * w + x]) {
          std::ostringstream why;
          why << "plane " << c << " (" << x << ", " << y << "): got " << v << ", want " << want[c][size_t(y) * w + x];
          return why.str();
        }
      }
    }
  }
  return {};
}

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
    {"yuv444_8bit", 64, 48, 8, false, 3, 16, gcli_coding::mixed, 0, 0,
     {ZORVIK_FORMAT_YUV10_444, ZORVIK_FORMAT_S410, ZORVIK_FORMAT_MONO8}},
    {"yuv422_10bit", 96, 40, 10, true, 4, 8, gcli_coding::significance_vertical, 1, 0,
     {ZORVIK_FORMAT_S210, ZORVIK_FORMAT_UYVY10, ZORVIK_FORMAT_YUV8_PLANAR}},
    {"yuv444_12bit_odd_sizes", 70, 44, 12, false, 3, 16, gcli_coding::unary, 2, 14,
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
    {"full", 0, 0},         {"proxy1", 1, 0}, {"proxy2", 2, 0},
    {"cut1", 0, 1},         {"cut2", 0, 2},   {"proxy1_cut2", 1, 2},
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
    decoder_ = make_decoder(3);
    ASSERT_TRUE(decoder_);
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
    geometry_ptr output(zorvik_init_image_geometry());
    const i32 rc = decode_lines(decoder_.get(), frame_, {format, r.proxy, r.cut}, capture.get(), output.get());
    EXPECT_EQ(rc, 0) << format_to_str(format);
    if (rc != 0) return nullptr;
    EXPECT_EQ(zorvik_get_image_width(output.get()), width_);
    EXPECT_EQ(zorvik_get_image_height(output.get()), height_);
    const std::string coverage = capture->coverage();
    EXPECT_TRUE(coverage.empty()) << coverage;
    return capture;
  }

  decoder_ptr decoder_;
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

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeReduced,
                         ::testing::ValuesIn(reduced_cases([](const picture_case&, const resolution&) { return true; })),
                         case_name);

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
    const request_objects objects({format, 0, r.cut});
    geometry_ptr geometry(zorvik_init_image_geometry()), output(zorvik_init_image_geometry());
    ASSERT_EQ(zorvik_dec_probe2(decoder_.get(), frame_.bytes.size(), frame_.bytes.data(), geometry.get()), 0);
    ASSERT_EQ(zorvik_dec_validate_output_config(decoder_.get(), objects.cfg, objects.options, geometry.get(),
                                                output.get()),
              0);
    const std::vector<u8> want = reference_output(cut_frame_, format, writer_model::chain::base, 0, kFill);
    ASSERT_EQ(zorvik_get_uncompressed_buffer_size(output.get(), objects.cfg), want.size()) << format_to_str(format);
    std::vector<u8> got(want.size(), kFill);
    EXPECT_EQ(zorvik_decode(decoder_.get(), objects.options, objects.cfg, frame_.bytes.size(), frame_.bytes.data(),
                            got.size(), got.data(), nullptr, nullptr),
              0)
        << format_to_str(format);
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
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
  const decoder_ptr d = make_decoder(2, 3);
  ASSERT_TRUE(d);
  const encoded_frame frame = encode_picture(kPictures[0], 9);
  const u32 levels[] = {1, 0, 2, 2, 0};
  std::vector<std::unique_ptr<line_capture>> captures;
  std::deque<u32> in_flight;  // tickets, oldest first
  for (const u32 level : levels) {
    if (in_flight.size() == 3) {  // a fourth push would reuse the oldest slot
      EXPECT_EQ(zorvik_decode_pull(d.get(), in_flight.front()), 0);
      in_flight.pop_front();
    }
    const u32 w = reduced(frame.width, level);
    const u64 room = 4 * u64(zorvik_get_default_line_stride_private(ZORVIK_FORMAT_YUV16_PLANAR, w));
    captures.push_back(std::make_unique<line_capture>(3, reduced(frame.height, level), room));
    const request_objects objects({ZORVIK_FORMAT_YUV16_PLANAR, level, 0});
    u32 ticket = 0;
    ASSERT_EQ(zorvik_decode_push_with_callback(d.get(), objects.options, objects.cfg, frame.bytes.size(),
                                               frame.bytes.data(), line_capture::begin, nullptr,
                                               captures.back().get(), nullptr, nullptr, &ticket),
              0);
    in_flight.push_back(ticket);
  }
  for (const u32 ticket : in_flight) EXPECT_EQ(zorvik_decode_pull(d.get(), ticket), 0) << "ticket " << ticket;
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
  const decoder_ptr d = make_decoder(2);
  ASSERT_TRUE(d);
  const encoded_frame frame = encode_picture(kPictures[0]);
  const std::pair<u32, u32> unequal[] = {{1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 0}};
  for (const auto& [w, h] : unequal) {
    line_capture capture(3, frame.height, 1024);
    request r{ZORVIK_FORMAT_YUV16_PLANAR, w, 0, h};
    EXPECT_EQ(decode_lines(d.get(), frame, r, &capture, nullptr), kUnequalProxyLevels) << w << ", " << h;
    EXPECT_EQ(capture.total_calls(), 0u);
  }
  line_capture capture(3, reduced(frame.height, 1), 1024);
  ASSERT_EQ(decode_lines(d.get(), frame, {ZORVIK_FORMAT_YUV16_PLANAR, 1, 0}, &capture, nullptr), 0);
  const std::string diff = yuv16_difference(capture, reference_yuv16_planar_reduced(frame, 1),
                                            reduced(frame.width, 1), reduced(frame.height, 1), false);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace zorvik::test
