// SDI-mapped input end to end through the C interface: codestreams of the
// test-side encoder behind storage boxes, mapped onto V210 SDI words by the
// test-side mapper, decode on decoders created for V210 SDI mode 1 and 2 to
// the same bytes as the plain codestream on a plain decoder; also when the
// readable byte count is raised in steps from another thread, and the same
// for plain progressive input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_model.h"
#include "support/sdi_mapper.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

struct decoder_deleter {
  void operator()(zorvik_decoder* d) const { zorvik_release_decoder(d); }
};
using decoder_ptr = std::unique_ptr<zorvik_decoder, decoder_deleter>;

constexpr u32 kSlots = 3;

// Aborts the test binary when a frame never retires: a wait for bytes that
// the feeder cannot satisfy would otherwise stall the whole run.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: a decode did not return within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

decoder_ptr make_decoder(u32 sdi_mode, u32 threads = 3) {
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  zorvik_set_thread_count(ctx, threads);
  zorvik_set_slot_count(ctx, kSlots);
  zorvik_set_v210_sdi_mode(ctx, sdi_mode);
  decoder_ptr d(zorvik_init_decoder(ctx));
  zorvik_release_ctx_options(ctx);
  return d;
}

struct request_objects {
  explicit request_objects(u32 format) : options(zorvik_init_decode_options()), cfg(zorvik_init_image_format_cfg()) {
    zorvik_set_format(cfg, format);
  }
  ~request_objects() {
    zorvik_release_decode_options(options);
    zorvik_release_image_format_cfg(cfg);
  }
  zorvik_decode_options* options;
  zorvik_image_format_cfg* cfg;
};

// Output lines through the begin-stripe callback, one zeroed buffer per
// plane of `lines` lines of `room` bytes; calls outside the picture are
// refused and counted.
class line_capture {
 public:
  line_capture(u32 planes, u32 lines, u64 room)
      : planes_(planes), lines_(lines), room_(room), bytes_(size_t(planes) * lines * room, 0) {}

  static u8* begin(u32, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<line_capture*>(user);
    if (plane >= self->planes_ || line < 0 || u32(line) >= self->lines_ || size > self->room_) {
      self->bad_calls++;
      return nullptr;
    }
    return self->line(plane, u32(line));
  }

  u8* line(u32 plane, u32 y) { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }
  const u8* line(u32 plane, u32 y) const { return bytes_.data() + (size_t(plane) * lines_ + y) * room_; }
  const std::vector<u8>& bytes() const { return bytes_; }

  std::atomic<u32> bad_calls{0};

 private:
  u32 planes_, lines_;
  u64 room_;
  std::vector<u8> bytes_;
};

struct picture_case {
  const char* name;
  u32 width, height, depth;
  bool chroma_422;
  u32 NLx, slice_height;
  gcli_coding coding;
  u32 format;  // V210 for 4:2:2, YUV16 planar otherwise
};

const picture_case kPictures[] = {
    {"yuv422_10bit_v210", 96, 40, 10, true, 4, 8, gcli_coding::mixed, ZORVIK_FORMAT_V210_FULL_SCALE},
    {"yuv444_8bit_yuv16", 64, 48, 8, false, 3, 16, gcli_coding::significance, ZORVIK_FORMAT_YUV16_PLANAR},
};

encoded_frame encode_picture(const picture_case& p, u32 seed = 4) {
  const encoder_image image = make_test_image(p.width, p.height, p.depth, 3, p.chroma_422, seed);
  encoder_settings s;
  s.NLx = p.NLx;
  s.NLy = 2;
  s.slice_height = p.slice_height;
  s.coding = p.coding;
  s.separate_signs = p.chroma_422;
  s.seed = seed;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << error;
  return frame;
}

std::unique_ptr<line_capture> capture_for(const picture_case& p) {
  const u32 planes = p.format == ZORVIK_FORMAT_YUV16_PLANAR ? 3 : 1;
  return std::make_unique<line_capture>(planes, p.height,
                                        4 * u64(zorvik_get_default_line_stride_private(p.format, p.width)));
}

// The expected bytes of a capture: the reference model's output, each line
// at the start of its room.
std::vector<u8> reference_capture(const picture_case& p, const encoded_frame& f) {
  const std::unique_ptr<line_capture> want = capture_for(p);
  if (p.format == ZORVIK_FORMAT_YUV16_PLANAR) {
    const std::vector<std::vector<u16>> planes = reference_yuv16_planar(f);
    for (u32 c = 0; c < 3; ++c)
      for (u32 y = 0; y < f.height; ++y) std::memcpy(want->line(c, y), &planes[c][size_t(y) * f.width], 2 * size_t(f.width));
  } else {
    const std::vector<u32> words = reference_v210(f, false);
    const size_t stride = (f.width + 47) / 48 * 32;
    for (u32 y = 0; y < f.height; ++y) std::memcpy(want->line(0, y), &words[y * stride], 4 * stride);
  }
  return want->bytes();
}

// Storage boxes in front of the codestream: srcb, jpvs holding jpvi and
// jxpl, colr.
std::vector<u8> box(const char* type, const std::vector<u8>& payload) {
  const u32 length = u32(payload.size() + 8);
  std::vector<u8> out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(u8(length >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<u8> boxed_payload(const std::vector<u8>& codestream) {
  std::vector<u8> jpvs_inner = box("jpvi", std::vector<u8>(14, 1));
  const std::vector<u8> jxpl = box("jxpl", {0, 2, 0, 3});
  jpvs_inner.insert(jpvs_inner.end(), jxpl.begin(), jxpl.end());
  std::vector<u8> p = box("srcb", {0x00, 0xFC, 0x3F, 0x10, 0, 0, 0, 0});
  for (const std::vector<u8>& b : {box("jpvs", jpvs_inner), box("colr", {1, 2, 3, 0, 1, 0, 1, 0, 1, 0})})
    p.insert(p.end(), b.begin(), b.end());
  p.insert(p.end(), codestream.begin(), codestream.end());
  return p;
}

// A mapped buffer in 8-byte-aligned storage, as a caller's frame buffer is.
class mapped_input {
 public:
  mapped_input(const std::vector<u8>& codestream, u32 sdi_mode, u32 extra_words) {
    const std::vector<u8> mapped = sdi_map_buffer(boxed_payload(codestream), sdi_mode == 2, extra_words);
    size_ = mapped.size();
    storage_.resize((size_ + 7) / 8);
    std::memcpy(storage_.data(), mapped.data(), size_);
  }
  const u8* data() const { return reinterpret_cast<const u8*>(storage_.data()); }
  u64 size() const { return size_; }

 private:
  std::vector<u64> storage_;
  u64 size_ = 0;
};

i32 decode_lines(zorvik_decoder* d, u32 format, const u8* bytes, u64 size, line_capture* capture) {
  const request_objects objects(format);
  return zorvik_decode_with_callback(d, objects.options, objects.cfg, size, bytes, line_capture::begin, nullptr,
                                     capture, nullptr, nullptr);
}

size_t first_difference(const std::vector<u8>& got, const std::vector<u8>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return i;
}

// ---------------------------------------------------------------------------

struct sdi_case {
  picture_case picture;
  u32 sdi_mode;
  u32 extra_words;  // even, so the blocks behind the preamble stay 8-byte aligned
};

void PrintTo(const sdi_case& c, std::ostream* os) {
  *os << c.picture.name << " mode " << c.sdi_mode << " extra " << c.extra_words;
}

std::vector<sdi_case> all_sdi_cases() {
  std::vector<sdi_case> out;
  for (const picture_case& p : kPictures)
    for (const u32 mode : {1u, 2u})
      for (const u32 extra : {0u, 8u}) out.push_back({p, mode, extra});
  return out;
}

class DecodeSdi : public ::testing::TestWithParam<sdi_case> {};

TEST_P(DecodeSdi, MappedInputDecodesLikeThePlainCodestream) {
  const sdi_case& c = GetParam();
  const encoded_frame frame = encode_picture(c.picture);
  const decoder_ptr plain = make_decoder(0), sdi = make_decoder(c.sdi_mode);
  ASSERT_TRUE(plain && sdi);

  const std::unique_ptr<line_capture> from_plain = capture_for(c.picture);
  ASSERT_EQ(decode_lines(plain.get(), c.picture.format, frame.bytes.data(), frame.bytes.size(), from_plain.get()), 0);
  const std::vector<u8> want = reference_capture(c.picture, frame);
  EXPECT_EQ(first_difference(from_plain->bytes(), want), want.size()) << "plain decode against the reference";

  const mapped_input input(frame.bytes, c.sdi_mode, c.extra_words);
  // Twice: the second frame reuses the plan and the slot's unmapper is replaced.
  for (int round = 0; round < 2; ++round) {
    const std::unique_ptr<line_capture> from_sdi = capture_for(c.picture);
    ASSERT_EQ(decode_lines(sdi.get(), c.picture.format, input.data(), input.size(), from_sdi.get()), 0);
    EXPECT_EQ(from_sdi->bad_calls, 0u);
    EXPECT_EQ(first_difference(from_sdi->bytes(), from_plain->bytes()), want.size()) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeSdi, ::testing::ValuesIn(all_sdi_cases()), [](const auto& info) {
  return std::string(info.param.picture.name) + "_mode" + std::to_string(info.param.sdi_mode) + "_extra" +
         std::to_string(info.param.extra_words);
});

// A plain codestream handed to a decoder for SDI-mapped input carries no
// SDI preamble: the probe refuses it with an "Invalid codestream" code, and
// the decoder then decodes mapped input.
TEST(DecodeSdiInput, PlainCodestreamOnAnSdiDecoderIsRefused) {
  const picture_case& p = kPictures[0];
  const encoded_frame frame = encode_picture(p);
  for (const u32 mode : {1u, 2u}) {
    const decoder_ptr sdi = make_decoder(mode);
    ASSERT_TRUE(sdi);
    const std::unique_ptr<line_capture> capture = capture_for(p);
    const i32 rc = decode_lines(sdi.get(), p.format, frame.bytes.data(), frame.bytes.size(), capture.get());
    char text[ZORVIK_RET_CODE_STR_MAX];
    ASSERT_GT(zorvik_ret_code_to_str(rc, text), 0);
    EXPECT_NE(std::strstr(text, "Invalid codestream"), nullptr) << rc << " " << text;

    const mapped_input input(frame.bytes, mode, 0);
    const std::unique_ptr<line_capture> again = capture_for(p);
    ASSERT_EQ(decode_lines(sdi.get(), p.format, input.data(), input.size(), again.get()), 0);
    const std::vector<u8> want = reference_capture(p, frame);
    EXPECT_EQ(first_difference(again->bytes(), want), want.size());
  }
}

// ---------------------------------------------------------------------------
// Progressive input: the push announces the whole size with only a few bytes
// readable; a feeder thread raises the readable count in steps. In V210 SDI
// mode 2 the probe itself waits for the end marker, so the feeder starts
// before the push, with the ticket the push is going to return (tickets
// follow the ring), and keeps raising to the whole size until the frame is
// pulled (a probe storing its initial count after an early raise would
// otherwise wait for ever).

struct progressive_case {
  picture_case picture;
  u32 sdi_mode;  // 0: plain codestream
};

void PrintTo(const progressive_case& c, std::ostream* os) { *os << c.picture.name << " mode " << c.sdi_mode; }

std::vector<progressive_case> all_progressive_cases() {
  std::vector<progressive_case> out;
  for (const picture_case& p : kPictures)
    for (const u32 mode : {0u, 1u, 2u}) out.push_back({p, mode});
  return out;
}

class DecodeSdiProgressive : public ::testing::TestWithParam<progressive_case> {};

TEST_P(DecodeSdiProgressive, ReadableBytesRaisedFromAnotherThread) {
  watchdog guard(std::chrono::seconds(60));
  const progressive_case& c = GetParam();
  const encoded_frame frame = encode_picture(c.picture);
  const std::vector<u8> want = reference_capture(c.picture, frame);
  const decoder_ptr d = make_decoder(c.sdi_mode);
  ASSERT_TRUE(d);
  std::unique_ptr<mapped_input> mapped;
  if (c.sdi_mode != 0) mapped = std::make_unique<mapped_input>(frame.bytes, c.sdi_mode, 0);
  const u8* bytes = mapped ? mapped->data() : frame.bytes.data();
  const u64 total = mapped ? mapped->size() : frame.bytes.size();
  const u64 initial = mapped ? sdi_preamble_bytes_for(0) + 4 * 88 : 232;
  ASSERT_LT(initial, total);
  const request_objects objects(c.picture.format);

  // More frames than slots, so that slots and their unmappers are reused.
  for (u32 frame_index = 0; frame_index < kSlots + 1; ++frame_index) {
    const u32 expected_ticket = frame_index % kSlots;
    std::atomic<bool> pulled{false};
    std::thread feeder([&] {
      constexpr u32 kSteps = 12;
      for (u32 i = 1; i <= kSteps; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        zorvik_dec_set_readable_codestream_bytes(d.get(), expected_ticket, i64(initial + (total - initial) * i / kSteps));
      }
      while (!pulled) {
        zorvik_dec_set_readable_codestream_bytes(d.get(), expected_ticket, i64(total));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const std::unique_ptr<line_capture> capture = capture_for(c.picture);
    u32 ticket = ~0u;
    const i32 rc = zorvik_decode_push_partial_with_callback(d.get(), objects.options, objects.cfg, total, initial,
                                                            bytes, line_capture::begin, nullptr, capture.get(),
                                                            nullptr, nullptr, &ticket);
    EXPECT_EQ(rc, 0) << "frame " << frame_index;
    if (rc == 0) {
      EXPECT_EQ(ticket, expected_ticket);
      EXPECT_EQ(zorvik_decode_pull(d.get(), ticket), 0) << "frame " << frame_index;
    }
    pulled = true;
    feeder.join();
    if (rc != 0) return;
    EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(d.get(), ticket), i64(total));
    EXPECT_EQ(first_difference(capture->bytes(), want), want.size()) << "frame " << frame_index;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeSdiProgressive, ::testing::ValuesIn(all_progressive_cases()),
                         [](const auto& info) {
                           return std::string(info.param.picture.name) + "_mode" +
                                  std::to_string(info.param.sdi_mode);
                         });

}  // namespace
}  // namespace zorvik::test
