// SDI-mapped input end to end through the C interface: codestreams of the
// test-side encoder behind storage boxes, mapped onto V210 SDI words by the
// test-side mapper, decode on decoders created for V210 SDI mode 1 and 2 to
// the same bytes as the plain codestream on a plain decoder; also with
// progressive input, plain and mapped: pushes that return at once until the
// main header is readable, then the readable count raised in steps on the
// caller's thread or another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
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
constexpr i32 RC_TOO_FEW_READABLE = -40968;  // more readable bytes are needed to probe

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
      for (u32 y = 0; y < f.height; ++y)
        std::memcpy(want->line(c, y), &planes[c][size_t(y) * f.width], 2 * size_t(f.width));
  } else {
    const std::vector<u32> words = reference_v210(f, false);
    const size_t stride = (f.width + 47) / 48 * 32;
    for (u32 y = 0; y < f.height; ++y) std::memcpy(want->line(0, y), &words[y * stride], 4 * stride);
  }
  return want->bytes();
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
// Progressive input. A push with probe never waits for bytes (no ticket
// exists yet through which they could be announced): while the main header
// and the marker after it are not readable it returns -40968 at once and
// pushes nothing, and the caller pushes again with more bytes readable. In
// V210 SDI mode 2 the probe needs the whole buffer, where the last block
// tells the payload's end. Once pushed, the caller raises the readable count
// of its ticket in steps, on its own thread or on another, and pulls.

struct progressive_case {
  picture_case picture;
  u32 sdi_mode;        // 0: plain codestream
  bool long_header;    // COM segments make the main header 300 bytes long
  bool feeder_thread;  // the readable count is raised on another thread
};

void PrintTo(const progressive_case& c, std::ostream* os) {
  *os << c.picture.name << " mode " << c.sdi_mode << (c.long_header ? " long header" : "")
      << (c.feeder_thread ? " feeder thread" : " one thread");
}

std::vector<progressive_case> all_progressive_cases() {
  std::vector<progressive_case> out;
  for (const picture_case& p : kPictures)
    for (const u32 mode : {0u, 1u, 2u}) out.push_back({p, mode, false, true});
  for (const u32 mode : {0u, 1u, 2u}) out.push_back({kPictures[0], mode, true, false});
  return out;
}

// The frame with COM segments spliced in after its main header, so that the
// header is `length` bytes long; slice offsets move with it.
encoded_frame with_header_length(encoded_frame frame, size_t length) {
  const size_t at = frame.header_length;
  const size_t payload = length - at - 8;
  std::vector<u8> coms;
  for (const size_t size : {payload / 2, payload - payload / 2}) {
    coms.insert(coms.end(), {0xFF, 0x15, u8((size + 2) >> 8), u8(size + 2)});
    coms.insert(coms.end(), size, u8('c'));
  }
  frame.bytes.insert(frame.bytes.begin() + std::ptrdiff_t(at), coms.begin(), coms.end());
  frame.header_length = length;
  for (size_t& offset : frame.slice_offsets) offset += coms.size();
  for (size_t& offset : frame.precinct_offsets) offset += coms.size();
  return frame;
}

// Runs a decode call on a thread of its own. One that has not returned
// within the limit waits for bytes: every slot's readable count is raised
// to `total` until it returns, and the test fails rather than hangs.
template <class Call>
i32 call_without_waiting(decoder_session& s, u64 total, Call call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "the call waits for bytes that the caller has no ticket to announce";
    while (result.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
      for (u32 slot = 0; slot < kSlots; ++slot) zorvik_dec_set_readable_codestream_bytes(s.decoder(), slot, i64(total));
    }
  }
  return result.get();
}

// Readable bytes that the probe needs: the main header and the marker after
// it, and at least 232 bytes of the codestream; with SDI input the blocks
// that carry them behind the preamble and the storage boxes, and in mode 2
// the whole buffer.
u64 bytes_the_probe_needs(const progressive_case& c, const encoded_frame& frame, u64 total) {
  constexpr u64 kBoxes = 76;  // srcb 16 + jpvs 42 + colr 18
  const u64 header_bytes = std::max<u64>(frame.header_length + 2, 232);
  if (c.sdi_mode == 0) return header_bytes;
  if (c.sdi_mode == 2) return total;
  return sdi_preamble_bytes_for(0) + (kBoxes + header_bytes + 79) / 80 * 88;
}

class DecodeSdiProgressive : public ::testing::TestWithParam<progressive_case> {};

TEST_P(DecodeSdiProgressive, PushedOnceTheHeaderIsReadableThenFed) {
  const progressive_case& c = GetParam();
  encoded_frame frame = encode_picture(c.picture);
  if (c.long_header) frame = with_header_length(std::move(frame), 300);
  const std::vector<u8> want = reference_capture(c.picture, frame);
  decoder_session s(decoder_for(c.sdi_mode), {.format = c.picture.format});
  ASSERT_TRUE(s.ready());
  std::unique_ptr<mapped_input> mapped;
  if (c.sdi_mode != 0) mapped = std::make_unique<mapped_input>(frame.bytes, c.sdi_mode, 0);
  const std::span<const u8> bytes = mapped ? mapped->bytes() : std::span<const u8>(frame.bytes);
  const u64 total = bytes.size();
  const u64 needed = bytes_the_probe_needs(c, frame, total);
  ASSERT_TRUE(c.sdi_mode == 2 || needed < total) << "the test needs a codestream longer than its header";

  // More frames than slots, so that slots and their unmappers are reused.
  for (u32 frame_index = 0; frame_index < kSlots + 1; ++frame_index) {
    SCOPED_TRACE("frame " + std::to_string(frame_index));
    const std::unique_ptr<line_capture> capture = capture_for(c.picture);
    u32 ticket = ~0u;
    u64 readable = 232;
    i32 rc = 0;
    for (;; readable = std::min<u64>(readable + 37, total)) {
      rc = call_without_waiting(s, total, [&] { return s.push_partial(bytes, readable, capture->sink(), &ticket); });
      if (rc != RC_TOO_FEW_READABLE || readable == total) break;
    }
    ASSERT_EQ(rc, 0) << readable << " readable bytes";
    EXPECT_GE(readable, needed);
    EXPECT_LT(readable, needed + 37) << "the push refused a codestream whose header was readable";
    EXPECT_EQ(ticket, frame_index % kSlots) << "a refused push takes no slot";

    auto feed = [&] {
      for (u64 step = readable; step < total;) {
        step = std::min<u64>(step + 113, total);
        zorvik_dec_set_readable_codestream_bytes(s.decoder(), ticket, i64(step));
        if (c.feeder_thread) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    if (c.feeder_thread) {
      std::thread feeder(feed);
      const i32 pulled = call_without_waiting(s, total, [&] { return s.pull(ticket); });
      feeder.join();
      ASSERT_EQ(pulled, 0);
    } else {
      feed();
      ASSERT_EQ(s.pull(ticket), 0);
    }
    EXPECT_EQ(zorvik_dec_get_readable_codestream_bytes(s.decoder(), ticket), i64(total));
    EXPECT_EQ(first_differing_byte(capture->bytes(), want), want.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeSdiProgressive, ::testing::ValuesIn(all_progressive_cases()),
                         [](const auto& info) {
                           return std::string(info.param.picture.name) + "_mode" + std::to_string(info.param.sdi_mode) +
                                  (info.param.long_header ? "_long_header" : "") +
                                  (info.param.feeder_thread ? "_feeder_thread" : "_one_thread");
                         });

// The synchronous partial decode probes first as well: with a main header
// past the readable bytes it returns -40968 at once, and decodes the
// codestream once the header is readable (here all of it).
TEST(DecodeSdiProgressiveSynchronous, HeaderPastTheReadableBytesIsRefusedAtOnce) {
  const picture_case& p = kPictures[1];
  const encoded_frame frame = with_header_length(encode_picture(p), 300);
  decoder_session s(decoder_for(0), {.format = p.format});
  ASSERT_TRUE(s.ready());
  const u64 total = frame.bytes.size();
  const std::unique_ptr<line_capture> capture = capture_for(p);
  const auto decode = [&](u64 readable) {
    return zorvik_decode_partial_with_callback(s.decoder(), s.options(), s.cfg(), total, readable, frame.bytes.data(),
                                               capture->sink().begin, nullptr, capture->sink().user, s.geometry(),
                                               s.output_geometry());
  };
  EXPECT_EQ(call_without_waiting(s, total, [&] { return decode(232); }), RC_TOO_FEW_READABLE);
  EXPECT_EQ(call_without_waiting(s, total, [&] { return decode(frame.header_length + 1); }), RC_TOO_FEW_READABLE);
  EXPECT_EQ(capture->total_calls(), 0u);
  ASSERT_EQ(call_without_waiting(s, total, [&] { return decode(total); }), 0);
  const std::vector<u8> want = reference_capture(p, frame);
  EXPECT_EQ(first_differing_byte(capture->bytes(), want), want.size());
}

}  // namespace
}  // namespace zorvik::test
