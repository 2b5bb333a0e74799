// SDI-mapped input end to end through the C interface: codestreams of the
// test-side encoder behind storage boxes, mapped onto V210 SDI words by the
// test-side mapper, decode on decoders created for V210 SDI mode 1 and 2 to
// the same bytes as the plain codestream on a plain decoder; also when the
// readable byte count is raised in steps from another thread, and the same
// for plain progressive input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_model.h"
#include "support/sdi_mapper.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u32 kSlots = 3;

// The decoder of input in V210 SDI mode `sdi_mode` (0: plain codestreams).
decoder_settings decoder_for(u32 sdi_mode) { return {.threads = 3, .slots = kSlots, .sdi_mode = sdi_mode}; }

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
  std::span<const u8> bytes() const { return {reinterpret_cast<const u8*>(storage_.data()), size_}; }

 private:
  std::vector<u64> storage_;
  u64 size_ = 0;
};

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
  decoder_session plain(decoder_for(0), {.format = c.picture.format});
  decoder_session sdi(decoder_for(c.sdi_mode), {.format = c.picture.format});
  ASSERT_TRUE(plain.ready() && sdi.ready());

  const std::unique_ptr<line_capture> from_plain = capture_for(c.picture);
  ASSERT_EQ(plain.decode(frame.bytes, from_plain->sink()), 0);
  const std::vector<u8> want = reference_capture(c.picture, frame);
  EXPECT_EQ(first_differing_byte(from_plain->bytes(), want), want.size()) << "plain decode against the reference";

  const mapped_input input(frame.bytes, c.sdi_mode, c.extra_words);
  // Twice: the second frame reuses the plan and the slot's unmapper is replaced.
  for (int round = 0; round < 2; ++round) {
    const std::unique_ptr<line_capture> from_sdi = capture_for(c.picture);
    ASSERT_EQ(sdi.decode(input.bytes(), from_sdi->sink()), 0);
    EXPECT_EQ(from_sdi->bad_calls(), 0u);
    EXPECT_EQ(first_differing_byte(from_sdi->bytes(), from_plain->bytes()), want.size()) << "round " << round;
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
    decoder_session sdi(decoder_for(mode), {.format = p.format});
    ASSERT_TRUE(sdi.ready());
    const std::unique_ptr<line_capture> capture = capture_for(p);
    const i32 rc = sdi.decode(frame.bytes, capture->sink());
    EXPECT_TRUE(is_invalid_codestream(rc)) << rc;

    const mapped_input input(frame.bytes, mode, 0);
    const std::unique_ptr<line_capture> again = capture_for(p);
    ASSERT_EQ(sdi.decode(input.bytes(), again->sink()), 0);
    const std::vector<u8> want = reference_capture(p, frame);
    EXPECT_EQ(first_differing_byte(again->bytes(), want), want.size());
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
  decoder_session s(decoder_for(c.sdi_mode), {.format = c.picture.format});
  ASSERT_TRUE(s.ready());
  std::unique_ptr<mapped_input> mapped;
  if (c.sdi_mode != 0) mapped = std::make_unique<mapped_input>(frame.bytes, c.sdi_mode, 0);
  const std::span<const u8> bytes = mapped ? mapped->bytes() : std::span<const u8>(frame.bytes);
  const u64 total = bytes.size();
  const u64 initial = mapped ? sdi_preamble_bytes_for(0) + 4 * 88 : 232;
  ASSERT_LT(initial, total);

  // More frames than slots, so that slots and their unmappers are reused.
  for (u32 frame_index = 0; frame_index < kSlots + 1; ++frame_index) {
    const u32 expected_ticket = frame_index % kSlots;
    std::atomic<bool> pulled{false};
    std::thread feeder([&] {
      constexpr u32 kSteps = 12;
      for (u32 i = 1; i <= kSteps; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        zorvik_dec_set_readable_codestream_bytes(s.decoder(), expected_ticket,
                                                 i64(initial + (total - initial) * i / kSteps));
      }
      while (!pulled) {
        zorvik_dec_set_readable_codestream_bytes(s.decoder(), expected_ticket, i64(total));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const std::unique_ptr<line_capture> capture = capture_for(c.picture);
    u32 ticket = ~0u;
    const i32 rc = s.push_partial(bytes, initial, capture->sink(), &ticket);
    EXPECT_EQ(rc, 0) << "frame " << frame_index;
    if (rc == 0) {
      EXPECT_EQ(ticket, expected_ticket);
      EXPECT_EQ(s.pull(ticket), 0) << "frame " << frame_index;
    }
    pulled = true;
    feeder.join();
    if (rc != 0) return;
    EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(s.decoder(), ticket), i64(total));
    EXPECT_EQ(first_differing_byte(capture->bytes(), want), want.size()) << "frame " << frame_index;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeSdiProgressive, ::testing::ValuesIn(all_progressive_cases()),
                         [](const auto& info) {
                           return std::string(info.param.picture.name) + "_mode" +
                                  std::to_string(info.param.sdi_mode);
                         });

}  // namespace
}  // namespace zorvik::test
