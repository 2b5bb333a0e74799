// Calls that a stripe callback makes into its own decoder. The callback runs
// on one of the decoder's worker threads inside the frame it writes, so a
// call that waits (for the interface mutex a synchronous decode holds, for a
// free slot, or for a frame to end) could only wait for ever: every such call
// is refused with -13 at once, the frame that called goes on to its normal
// end, and release from a callback leaves the decoder as it is. Calls that
// never wait (the readable-bytes count) still work from a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_call.h"
#include "support/decoder_session.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

constexpr u32 kWidth = 64, kHeight = 32;
constexpr i32 kRefused = -13;

std::vector<u8> small_codestream() {
  const encoder_image image = make_test_image(kWidth, kHeight, 10, 3, false, 4, true);
  encoder_settings s;
  s.NLx = 3;
  s.NLy = 1;
  s.slice_height = 8;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, s, &frame, &error)) << error;
  return frame.bytes;
}

// What a nested call needs: the decoder whose callback makes it, and what a
// decode of its own would use.
struct nested_context {
  decoder_session* session;
  const std::vector<u8>* codestream;
  std::vector<u8>* scratch;       // an output buffer for the nested decodes
  line_capture* lines = nullptr;  // the lines of a nested decode that runs
};

u8* scratch_line(u32, u32, i32, u64, void* user) { return static_cast<std::vector<u8>*>(user)->data(); }

struct nested_call {
  const char* name;
  i32 (*call)(const nested_context& c);
};

i32 nested_decode(const nested_context& c) {
  decoder_session& s = *c.session;
  return zorvik_decode(s.decoder(), s.options(), s.cfg(), c.codestream->size(), c.codestream->data(), c.scratch->size(),
                       c.scratch->data(), nullptr, nullptr);
}
i32 nested_decode2(const nested_context& c) {
  decoder_session& s = *c.session;
  const u64 sizes[4] = {c.scratch->size(), 0, 0, 0};
  u8* const planes[4] = {c.scratch->data(), nullptr, nullptr, nullptr};
  return zorvik_decode2(s.decoder(), s.options(), s.cfg(), c.codestream->size(), c.codestream->data(), sizes, planes,
                        nullptr, nullptr);
}
i32 nested_decode_with_callback(const nested_context& c) {
  decoder_session& s = *c.session;
  return zorvik_decode_with_callback(s.decoder(), s.options(), s.cfg(), c.codestream->size(), c.codestream->data(),
                                     scratch_line, nullptr, c.scratch, nullptr, nullptr);
}
i32 nested_decode_partial(const nested_context& c) {
  decoder_session& s = *c.session;
  return zorvik_decode_partial_with_callback(s.decoder(), s.options(), s.cfg(), c.codestream->size(),
                                             c.codestream->size(), c.codestream->data(), scratch_line, nullptr,
                                             c.scratch, nullptr, nullptr);
}
i32 nested_decode_no_probe(const nested_context& c) {
  return zorvik_decode_partial_with_callback_no_probe(c.session->decoder(), c.session->cfg(), scratch_line, nullptr,
                                                      c.scratch);
}
i32 nested_push(const nested_context& c) {
  decoder_session& s = *c.session;
  u32 ticket = 0;
  return zorvik_decode_push_with_callback(s.decoder(), s.options(), s.cfg(), c.codestream->size(), c.codestream->data(),
                                          scratch_line, nullptr, c.scratch, nullptr, nullptr, &ticket);
}
i32 nested_push_partial(const nested_context& c) {
  decoder_session& s = *c.session;
  u32 ticket = 0;
  return zorvik_decode_push_partial_with_callback(s.decoder(), s.options(), s.cfg(), c.codestream->size(),
                                                  c.codestream->size(), c.codestream->data(), scratch_line, nullptr,
                                                  c.scratch, nullptr, nullptr, &ticket);
}
i32 nested_push_no_probe(const nested_context& c) {
  u32 ticket = 0;
  return zorvik_decode_push_partial_with_callback_no_probe(c.session->decoder(), c.session->cfg(), scratch_line,
                                                           nullptr, c.scratch, &ticket);
}
i32 nested_pull(const nested_context& c) { return zorvik_decode_pull(c.session->decoder(), 0); }
i32 nested_probe(const nested_context& c) {
  return zorvik_dec_probe(c.session->decoder(), c.session->options(), c.codestream->size(), c.codestream->data(),
                          nullptr, nullptr);
}
i32 nested_probe2(const nested_context& c) {
  return zorvik_dec_probe2(c.session->decoder(), c.codestream->size(), c.codestream->data(), nullptr);
}
i32 nested_probe2_partial(const nested_context& c) {
  return zorvik_dec_probe2_partial(c.session->decoder(), c.codestream->size(), c.codestream->size(),
                                   c.codestream->data(), nullptr);
}
i32 nested_validate(const nested_context& c) {
  return zorvik_dec_validate_output_config(c.session->decoder(), c.session->cfg(), c.session->options(), nullptr,
                                           nullptr);
}
i32 nested_sdi_type(const nested_context& c) { return zorvik_dec_get_sdi_type(c.session->decoder()); }
i32 nested_kavo_sdi_infos(const nested_context& c) {
  return zorvik_dec_get_kavo_sdi_infos(c.session->decoder(), nullptr);
}
i32 nested_kavoxs_sdi_infos(const nested_context& c) {
  zorvik_srcb_info srcb{};
  zorvik_jpvi_info jpvi{};
  zorvik_jxpl_info jxpl{};
  zorvik_colr_info colr{};
  return zorvik_dec_get_kavoxs_sdi_infos(c.session->decoder(), &srcb, &jpvi, &jxpl, &colr);
}

i32 nested_decode_into_lines(const nested_context& c) { return c.session->decode(*c.codestream, c.lines->sink()); }

const nested_call kNestedCalls[] = {
    {"decode", nested_decode},
    {"decode2", nested_decode2},
    {"decode_with_callback", nested_decode_with_callback},
    {"decode_partial_with_callback", nested_decode_partial},
    {"decode_partial_with_callback_no_probe", nested_decode_no_probe},
    {"decode_push_with_callback", nested_push},
    {"decode_push_partial_with_callback", nested_push_partial},
    {"decode_push_partial_with_callback_no_probe", nested_push_no_probe},
    {"decode_pull", nested_pull},
    {"dec_probe", nested_probe},
    {"dec_probe2", nested_probe2},
    {"dec_probe2_partial", nested_probe2_partial},
    {"dec_validate_output_config", nested_validate},
    {"dec_get_sdi_type", nested_sdi_type},
    {"dec_get_kavo_sdi_infos", nested_kavo_sdi_infos},
    {"dec_get_kavoxs_sdi_infos", nested_kavoxs_sdi_infos},
};

void PrintTo(const nested_call& c, std::ostream* os) { *os << c.name; }

// The begin callback of the outer frame: its first call makes the nested
// call, every call hands out the line from the capture.
struct outer_sink {
  line_capture* lines;
  nested_context context;
  i32 (*call)(const nested_context&);
  std::atomic<bool> called{false};
  std::atomic<i32> nested_rc{0};

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<outer_sink*>(user);
    if (!self->called.exchange(true)) self->nested_rc = self->call(self->context);
    return line_capture::begin(slot, plane, line, size, self->lines);
  }
};

enum class outer_kind { synchronous, pushed };

void PrintTo(outer_kind k, std::ostream* os) { *os << (k == outer_kind::synchronous ? "in a decode" : "in a push"); }

class CallsFromOwnCallback : public ::testing::TestWithParam<std::tuple<nested_call, outer_kind>> {};

// Everything a frame with a nested call uses, on the heap: when the frame
// never ends (the fault this file is about), it is left behind with the
// thread that waits in it, and the test fails instead of hanging on release.
struct nested_frame {
  decoder_session session{{.threads = 2}};
  std::vector<u8> scratch = std::vector<u8>(1 << 16);
  line_capture lines = line_capture::yuv16_444(kWidth, kHeight);
  outer_sink sink;

  nested_frame(const std::vector<u8>* codestream, i32 (*call)(const nested_context&))
      : sink{&lines, {&session, codestream, &scratch}, call} {}
};

// What the frame gives on a decoder of its own, without a nested call.
void decode_plainly(const std::vector<u8>& codestream, line_capture* plain) {
  decoder_session s({.threads = 2});
  ASSERT_TRUE(s.ready());
  ASSERT_EQ(s.decode(codestream, plain->sink()), 0);
}

TEST_P(CallsFromOwnCallback, AreRefusedAndTheFrameEndsNormally) {
  const auto& [nested, kind] = GetParam();
  static const std::vector<u8> codestream = small_codestream();
  ASSERT_FALSE(codestream.empty());
  line_capture plain = line_capture::yuv16_444(kWidth, kHeight);
  ASSERT_NO_FATAL_FAILURE(decode_plainly(codestream, &plain));

  auto f = std::make_unique<nested_frame>(&codestream, nested.call);
  ASSERT_TRUE(f->session.ready());
  const stripe_sink outer{outer_sink::begin, nullptr, &f->sink};
  bounded_call frame([s = &f->session, outer, k = kind]() -> i32 {
    if (k == outer_kind::synchronous) return s->decode(codestream, outer);
    u32 ticket = 0;
    const i32 rc = s->push(codestream, outer, &ticket);
    return rc != 0 ? rc : s->pull(ticket);
  });
  const std::optional<i32> rc = frame.result_within(std::chrono::seconds(20));
  if (!rc.has_value()) {
    f.release();  // still in use by the frame that never ended
    FAIL() << nested.name << " from a callback: the frame never ended";
  }
  EXPECT_EQ(*rc, 0) << nested.name;
  EXPECT_TRUE(f->sink.called);
  EXPECT_EQ(f->sink.nested_rc.load(), kRefused) << nested.name;
  EXPECT_TRUE(f->lines.bytes() == plain.bytes()) << nested.name << ": the frame wrote other lines";
  // The decoder still decodes.
  line_capture again = line_capture::yuv16_444(kWidth, kHeight);
  EXPECT_EQ(f->session.decode(codestream, again.sink()), 0);
  EXPECT_TRUE(again.bytes() == plain.bytes());
}

INSTANTIATE_TEST_SUITE_P(Calls, CallsFromOwnCallback,
                         ::testing::Combine(::testing::ValuesIn(kNestedCalls),
                                            ::testing::Values(outer_kind::synchronous, outer_kind::pushed)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == outer_kind::synchronous ? "_in_decode" : "_in_push");
                         });

struct release_sink {
  line_capture* lines;
  zorvik_decoder* decoder;
  std::atomic<bool> called{false};
  std::atomic<i64> readable{0};

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<release_sink*>(user);
    if (!self->called.exchange(true)) {
      zorvik_release_decoder(self->decoder);
      // A call that never waits still answers.
      self->readable = zorvik_dec_get_readable_codestream_bytes(self->decoder, slot);
    }
    return line_capture::begin(slot, plane, line, size, self->lines);
  }
};

struct release_frame {
  decoder_session session{{.threads = 2}};
  line_capture lines = line_capture::yuv16_444(kWidth, kHeight);
  release_sink sink{&lines, session.decoder()};
};

// Release from a callback returns at once and leaves the decoder whole: the
// frame ends, the decoder decodes the next one and its owner releases it.
TEST(CallsFromOwnCallbackRelease, LeavesTheDecoderAlone) {
  static const std::vector<u8> codestream = small_codestream();
  ASSERT_FALSE(codestream.empty());
  auto f = std::make_unique<release_frame>();
  ASSERT_TRUE(f->session.ready());
  bounded_call frame([s = &f->session, sink = &f->sink] {
    return s->decode(codestream, {release_sink::begin, nullptr, sink});
  });
  const std::optional<i32> rc = frame.result_within(std::chrono::seconds(20));
  if (!rc.has_value()) {
    f.release();  // still in use by the frame that never ended
    FAIL() << "release from a callback: the frame never ended";
  }
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(f->sink.called);
  EXPECT_EQ(f->sink.readable.load(), i64(codestream.size()));
  line_capture again = line_capture::yuv16_444(kWidth, kHeight);
  EXPECT_EQ(f->session.decode(codestream, again.sink()), 0);
  EXPECT_TRUE(again.bytes() == f->lines.bytes());
}

// A callback may decode with another decoder: only calls into its own
// decoder are refused.
TEST(CallsFromOwnCallbackOtherDecoder, DecodesNormally) {
  static const std::vector<u8> codestream = small_codestream();
  ASSERT_FALSE(codestream.empty());
  line_capture plain = line_capture::yuv16_444(kWidth, kHeight);
  ASSERT_NO_FATAL_FAILURE(decode_plainly(codestream, &plain));
  auto f = std::make_unique<nested_frame>(&codestream, nested_decode_into_lines);
  auto other = std::make_unique<decoder_session>(decoder_settings{.threads = 2});
  auto other_lines = std::make_unique<line_capture>(3, kHeight, 2 * u64{kWidth});
  ASSERT_TRUE(f->session.ready() && other->ready());
  // The nested decode goes to the other decoder.
  f->sink.context.session = other.get();
  f->sink.context.lines = other_lines.get();
  const stripe_sink outer{outer_sink::begin, nullptr, &f->sink};
  bounded_call frame([s = &f->session, outer] { return s->decode(codestream, outer); });
  const std::optional<i32> rc = frame.result_within(std::chrono::seconds(20));
  if (!rc.has_value()) {
    f.release();  // still in use by the frame that never ended
    other.release();
    other_lines.release();
    FAIL() << "a decode with another decoder from a callback: the frame never ended";
  }
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(f->sink.nested_rc.load(), 0);
  EXPECT_TRUE(f->lines.bytes() == plain.bytes());
  EXPECT_TRUE(other_lines->bytes() == plain.bytes());
}

}  // namespace
}  // namespace zorvik::test
