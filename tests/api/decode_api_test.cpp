// The decode calls through the C interface alone: a caller creates a decoder,
// probes codestreams that the test-side writers produce, validates, pushes
// and pulls frames (from another thread, with the slot ring full), decodes
// synchronously into buffers and through callbacks, and releases the decoder.
// The codestream is a real picture from the test-side encoder (4-line
// precincts), so every frame that runs decodes, and its output is compared
// with the whole-frame reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder_session.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace {

constexpr int32_t kBeginReturnedNull = -43949;
constexpr int32_t kNullArgument = -75;
constexpr int32_t kBufferTooSmall = -12;
constexpr int32_t kNotProbed = -40961;
constexpr int32_t kUnequalProxyLevels = -41036;
constexpr int32_t kNoSoc = -41234;
constexpr int32_t kSdiNotProbed = -40962;
constexpr int32_t kOutput422NotSupported = -41729;

// A 64 x 40 three-component 4:4:4 picture, 4-line precincts and slices of 8
// lines, lightly quantised.
zorvik::test::encoded_frame small_frame() {
  const zorvik::test::encoder_image image = zorvik::test::make_test_image(64, 40, 8, 3, false, 5);
  zorvik::test::encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = 2;
  settings.slice_height = 8;
  settings.Q = 1;
  settings.coding = zorvik::test::gcli_coding::mixed;
  zorvik::test::encoded_frame frame;
  std::string error;
  EXPECT_TRUE(zorvik::test::encode_image(image, settings, &frame, &error)) << error;
  return frame;
}

// The fixture's output format: no build-dependent colour conversion, so the
// reference holds for every build.
constexpr uint32_t kFormat = ZORVIK_FORMAT_YUV16_PLANAR;

// The output of one frame through the stripe callbacks, in the reference's
// layout.
struct output_capture {
  explicit output_capture(const zorvik::test::encoded_frame& frame)
      : planes(zorvik::test::reference_planes(frame, kFormat)),
        bytes(planes.back().offset + planes.back().stride_bytes * planes.back().lines, 0) {}
  std::vector<zorvik::test::output_plane> planes;
  std::vector<uint8_t> bytes;
};

uint8_t* capture_begin(uint32_t, uint32_t plane, int32_t line, uint64_t size, void* user) {
  auto* out = static_cast<output_capture*>(user);
  if (plane >= out->planes.size() || line < 0 || static_cast<uint32_t>(line) >= out->planes[plane].lines ||
      size > out->planes[plane].stride_bytes) {
    return nullptr;
  }
  return out->bytes.data() + out->planes[plane].offset + out->planes[plane].stride_bytes * line;
}

uint8_t* refusing_begin(uint32_t, uint32_t, int32_t, uint64_t, void*) { return nullptr; }
void ignoring_end(uint32_t, uint32_t, int32_t, uint64_t, uint8_t*, void*) {}

class DecodeApi : public ::testing::Test {
 protected:
  static constexpr uint32_t kSlots = 3;

  void SetUp() override {
    ASSERT_TRUE(session_.ready());
    ASSERT_EQ(session_.settings_code(), 0);
    frame_ = small_frame();
    cs_ = frame_.bytes;
    ASSERT_GT(cs_.size(), 232u);
    expected_ = zorvik::test::reference_output(frame_, kFormat);
  }

  zorvik_decoder* dec() { return session_.decoder(); }
  zorvik_image_format_cfg* format() { return session_.cfg(); }
  zorvik_decode_options* options() { return session_.options(); }
  zorvik_image_geometry* geometry() { return session_.geometry(); }
  zorvik_image_geometry* output() { return session_.output_geometry(); }

  int32_t push(uint32_t* ticket, output_capture* out) {
    return session_.push(cs_, {capture_begin, ignoring_end, out}, ticket);
  }
  // A capture of one frame, and whether a decoded one equals the reference.
  output_capture capture() const { return output_capture(frame_); }
  bool decoded(const output_capture& out) const { return out.bytes == expected_; }

  int32_t decode_into(uint64_t size, uint8_t* buffer) { return session_.decode_into(cs_, size, buffer); }

  zorvik::test::watchdog watchdog_{std::chrono::seconds(60)};
  zorvik::test::decoder_session session_{{.threads = 2, .slots = kSlots}, {.format = kFormat}};
  zorvik::test::encoded_frame frame_;
  std::vector<uint8_t> cs_;
  std::vector<uint8_t> expected_;  // the reference output in kFormat
};

TEST_F(DecodeApi, ProbeReportsTheWrittenPicture) {
  ASSERT_EQ(zorvik_dec_probe2(dec(), cs_.size(), cs_.data(), geometry()), 0);
  EXPECT_EQ(zorvik_get_image_width(geometry()), 64u);
  EXPECT_EQ(zorvik_get_image_height(geometry()), 40u);
  EXPECT_EQ(zorvik_get_image_num_components(geometry()), 3);
  EXPECT_EQ(zorvik_get_image_chroma_subsampling(geometry()), 0u);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format(), options(), geometry(), output()), 0);
  EXPECT_EQ(zorvik_get_image_width(output()), 64u);
}

TEST_F(DecodeApi, NullDecoderIsAnArgumentErrorEverywhere) {
  uint32_t ticket = 0;
  uint64_t sizes[4] = {1 << 20, 0, 0, 0};
  std::vector<uint8_t> out(1 << 20);
  uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  const auto* o = options();
  const auto* f = format();
  const uint8_t* c = cs_.data();
  const uint64_t n = cs_.size();
  EXPECT_EQ(zorvik_decode(nullptr, o, f, n, c, out.size(), out.data(), nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode2(nullptr, o, f, n, c, sizes, planes, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode_with_callback(nullptr, o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(
      zorvik_decode_partial_with_callback(nullptr, o, f, n, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
      kNullArgument);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(nullptr, f, refusing_begin, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode_push_with_callback(nullptr, o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr,
                                             &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback(nullptr, o, f, n, n, c, refusing_begin, nullptr, nullptr, nullptr,
                                                     nullptr, &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(nullptr, f, refusing_begin, nullptr, nullptr, &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_pull(nullptr, 0), kNullArgument);
}

// Objects the calls need (options, format configuration, codestream, planes,
// begin callback, ticket) are argument errors when NULL; geometries may be
// NULL.
TEST_F(DecodeApi, NullRequiredArgumentsAreArgumentErrors) {
  const auto* o = options();
  const auto* f = format();
  const uint8_t* c = cs_.data();
  const uint64_t n = cs_.size();
  uint64_t sizes[4] = {};
  uint8_t* planes[4] = {};
  EXPECT_EQ(zorvik_decode_with_callback(dec(), nullptr, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, nullptr, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, f, n, nullptr, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, f, n, c, nullptr, nullptr, nullptr, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode2(dec(), o, f, n, c, nullptr, planes, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode2(dec(), o, f, n, c, sizes, nullptr, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(
      zorvik_decode_push_with_callback(dec(), o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr, nullptr),
      kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), f, refusing_begin, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), nullptr, refusing_begin, nullptr, nullptr),
            kNullArgument);
  // Nothing was pushed: the decoder still decodes, with temporary geometries.
  output_capture out = capture();
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, f, n, c, capture_begin, nullptr, &out, nullptr, nullptr), 0);
  EXPECT_TRUE(decoded(out));
}

TEST_F(DecodeApi, SynchronousCallbackDecodesRunTheFrame) {
  output_capture first = capture();
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options(), format(), cs_.size(), cs_.data(), capture_begin, ignoring_end,
                                        &first, geometry(), output()),
            0);
  EXPECT_TRUE(decoded(first));
  EXPECT_EQ(zorvik_get_image_width(output()), 64u);
  output_capture second = capture();
  EXPECT_EQ(zorvik_decode_partial_with_callback(dec(), options(), format(), cs_.size(), cs_.size(), cs_.data(),
                                                capture_begin, nullptr, &second, nullptr, nullptr),
            0);
  EXPECT_TRUE(decoded(second));
  // A begin callback that hands out no line fails the frame; the decoder
  // decodes the next one.
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options(), format(), cs_.size(), cs_.data(), refusing_begin, nullptr,
                                        nullptr, nullptr, nullptr),
            kBeginReturnedNull);
  output_capture third = capture();
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options(), format(), cs_.size(), cs_.data(), capture_begin, nullptr,
                                        &third, nullptr, nullptr),
            0);
  EXPECT_TRUE(decoded(third));
}

TEST_F(DecodeApi, BufferDecodeChecksTheBufferSize) {
  ASSERT_EQ(zorvik_dec_probe2(dec(), cs_.size(), cs_.data(), geometry()), 0);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format(), options(), geometry(), output()), 0);
  const uint64_t need = zorvik_get_uncompressed_buffer_size(output(), format());
  ASSERT_EQ(need, 3u * 32 * 40 * 4);  // three planes of (64 + 1) / 2 words a line
  std::vector<uint8_t> out(need);

  EXPECT_EQ(decode_into(need, out.data()), 0);
  EXPECT_EQ(out, expected_) << "the planes one behind the other in the one buffer";
  EXPECT_EQ(decode_into(need - 1, out.data()), kBufferTooSmall);
  // An output format above 15 with the default stride can never be sized.
  ASSERT_EQ(zorvik_set_format(format(), 16), 0);
  EXPECT_EQ(decode_into(UINT64_MAX, out.data()), kBufferTooSmall);
  // With a custom stride it is sized, and the frame runs into the output
  // stage, which refuses the format.
  ASSERT_EQ(zorvik_set_custom_line_stride(format(), 32), 0);
  EXPECT_EQ(decode_into(need, out.data()), -41730);
}

// A refused buffer leaves the probed slot uncommitted: the next push fills
// the same slot, right after the last committed one.
TEST_F(DecodeApi, RefusedBufferPushesNothing) {
  uint32_t first = 99;
  output_capture a = capture(), b = capture();
  ASSERT_EQ(push(&first, &a), 0);
  EXPECT_EQ(zorvik_decode_pull(dec(), first), 0);
  EXPECT_TRUE(decoded(a));
  std::vector<uint8_t> out(16);
  EXPECT_EQ(decode_into(out.size(), out.data()), kBufferTooSmall);
  uint32_t next = 99;
  ASSERT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &b, &next), 0);
  EXPECT_EQ(next, (first + 1) % kSlots);
  EXPECT_EQ(zorvik_decode_pull(dec(), next), 0);
  EXPECT_TRUE(decoded(b));
}

// Each plane of zorvik_decode2 is checked against its own size: sizes that
// add up to enough still fail when one plane is short.
TEST_F(DecodeApi, PlaneDecodeChecksEachPlane) {
  ASSERT_EQ(zorvik_set_format(format(), ZORVIK_FORMAT_YUV8_PLANAR), 0);
  const uint64_t plane = 16u * 40 * 4;  // (64 + 3) / 4 words a line, 40 lines
  std::vector<uint8_t> y(plane + 1), u(plane + 1), v(plane);
  uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
  uint64_t short_luma[4] = {plane - 1, plane + 1, plane, 0};
  EXPECT_EQ(zorvik_decode2(dec(), options(), format(), cs_.size(), cs_.data(), short_luma, planes, nullptr, nullptr),
            kBufferTooSmall);
  uint64_t exact[4] = {plane, plane, plane, 0};
  EXPECT_EQ(zorvik_decode2(dec(), options(), format(), cs_.size(), cs_.data(), exact, planes, nullptr, nullptr), 0);
  const std::vector<uint8_t> want = zorvik::test::reference_output(frame_, ZORVIK_FORMAT_YUV8_PLANAR);
  ASSERT_EQ(want.size(), 3 * plane);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + plane, y.begin()));
  EXPECT_TRUE(std::equal(want.begin() + plane, want.begin() + 2 * plane, u.begin()));
  EXPECT_TRUE(std::equal(want.begin() + 2 * plane, want.end(), v.begin()));
  // One buffer for all three planes.
  std::vector<uint8_t> all(3 * plane);
  EXPECT_EQ(decode_into(all.size(), all.data()), 0);
  EXPECT_EQ(all, want);
  EXPECT_EQ(decode_into(all.size() - 1, all.data()), kBufferTooSmall);
}

// Plane sizes that no buffer can have: a sum beyond 64 bits, or a plane 0
// whose bytes would run past the end of the address space (with a negative
// stride, from below its line 0) while the other planes are placed by its
// size. Each is refused with -12 before a plane pointer is derived from it,
// and nothing is pushed.
TEST_F(DecodeApi, PlaneSizesBeyondTheAddressSpaceAreRefused) {
  ASSERT_EQ(zorvik_set_format(format(), ZORVIK_FORMAT_YUV8_PLANAR), 0);
  const uint64_t plane = 16u * 40 * 4;  // (64 + 3) / 4 words a line, 40 lines
  std::vector<uint8_t> y(plane), u(plane), v(plane);
  struct sizes_case {
    const char* name;
    uint64_t sizes[4];
    bool separate;  // one buffer per plane, else plane 0 alone
    int32_t stride;
  } const cases[] = {
      {"sum_wraps_with_plane_0_alone", {UINT64_MAX, 2, 0, 0}, false, 0},
      {"sum_wraps_to_zero", {1ull << 63, 1ull << 63, 0, 0}, false, 0},
      {"plane_0_past_the_address_space", {UINT64_MAX, 0, 0, 0}, false, 0},
      {"plane_0_past_the_address_space_negative_stride", {UINT64_MAX, 0, 0, 0}, false, -16},
      {"sum_wraps_with_separate_planes", {plane, UINT64_MAX, plane, 0}, true, 0},
  };
  for (const sizes_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zorvik_set_custom_line_stride(format(), c.stride), 0);
    const uint64_t lines_below = c.stride < 0 ? 16u * 4 * 39 : 0;  // line 0 is the highest line
    uint8_t* planes[4] = {y.data() + lines_below, c.separate ? u.data() : nullptr, c.separate ? v.data() : nullptr,
                          nullptr};
    EXPECT_EQ(zorvik_decode2(dec(), options(), format(), cs_.size(), cs_.data(), c.sizes, planes, nullptr, nullptr),
              kBufferTooSmall);
  }
  EXPECT_EQ(decode_into(UINT64_MAX, y.data()), kBufferTooSmall) << "zorvik_decode";

  // Nothing was pushed, and the decoder decodes into honest buffers.
  ASSERT_EQ(zorvik_set_custom_line_stride(format(), 0), 0);
  std::vector<uint8_t> all(3 * plane);
  EXPECT_EQ(decode_into(all.size(), all.data()), 0);
  EXPECT_EQ(all, zorvik::test::reference_output(frame_, ZORVIK_FORMAT_YUV8_PLANAR));
}

// A codestream size that runs past the end of the address space belongs to
// no buffer: every decode call with probe refuses it with -11 before reading.
TEST_F(DecodeApi, CodestreamSizesBeyondTheAddressSpaceAreRefused) {
  constexpr int32_t kInvalidCodestreamSize = -11;
  const uint64_t beyond = UINT64_MAX - reinterpret_cast<uintptr_t>(cs_.data()) + 1;
  uint32_t ticket = 0;
  output_capture out = capture();
  std::vector<uint8_t> buffer(3u * 32 * 40 * 4);
  for (const uint64_t size : {beyond, UINT64_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(zorvik_decode_with_callback(dec(), options(), format(), size, cs_.data(), capture_begin, nullptr, &out,
                                          nullptr, nullptr),
              kInvalidCodestreamSize);
    EXPECT_EQ(zorvik_decode_partial_with_callback(dec(), options(), format(), size, cs_.size(), cs_.data(),
                                                  capture_begin, nullptr, &out, nullptr, nullptr),
              kInvalidCodestreamSize);
    EXPECT_EQ(zorvik_decode_push_with_callback(dec(), options(), format(), size, cs_.data(), capture_begin, nullptr,
                                               &out, nullptr, nullptr, &ticket),
              kInvalidCodestreamSize);
    EXPECT_EQ(zorvik_decode_push_partial_with_callback(dec(), options(), format(), size, 232, cs_.data(), capture_begin,
                                                       nullptr, &out, nullptr, nullptr, &ticket),
              kInvalidCodestreamSize);
    EXPECT_EQ(
        zorvik_decode(dec(), options(), format(), size, cs_.data(), buffer.size(), buffer.data(), nullptr, nullptr),
        kInvalidCodestreamSize);
  }
  // Nothing was pushed; the codestream's own size decodes.
  EXPECT_EQ(
      zorvik_decode(dec(), options(), format(), cs_.size(), cs_.data(), buffer.size(), buffer.data(), nullptr, nullptr),
      0);
  EXPECT_EQ(buffer, expected_);
}

TEST_F(DecodeApi, PushWithoutProbeNeedsAProbedSlot) {
  uint32_t ticket = 77;
  EXPECT_EQ(
      zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), refusing_begin, nullptr, nullptr, &ticket),
      kNotProbed);
  EXPECT_EQ(ticket, 77u);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format(), refusing_begin, nullptr, nullptr),
            kNotProbed);

  // A probe that succeeds, then a validation, then the push of that slot.
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), cs_.size(), cs_.size(), cs_.data(), geometry()), 0);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format(), options(), geometry(), output()), 0);
  output_capture pushed = capture();
  ASSERT_EQ(
      zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &pushed, &ticket), 0);
  EXPECT_LT(ticket, kSlots);
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), 0);
  EXPECT_TRUE(decoded(pushed));

  // A failed probe leaves the slot unprobed.
  std::vector<uint8_t> broken = cs_;
  broken[1] ^= 0xFF;  // no SOC marker
  EXPECT_EQ(zorvik_dec_probe2_partial(dec(), broken.size(), broken.size(), broken.data(), nullptr), kNoSoc);
  EXPECT_EQ(
      zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), refusing_begin, nullptr, nullptr, &ticket),
      kNotProbed);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format(), refusing_begin, nullptr, nullptr),
            kNotProbed);

  // The synchronous no-probe decode of a probed slot runs the frame.
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), cs_.size(), cs_.size(), cs_.data(), nullptr), 0);
  output_capture synchronous = capture();
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &synchronous), 0);
  EXPECT_TRUE(decoded(synchronous));
}

// A push uses up its probe's registration. Once the ring has come round to
// that slot again, a push without a new probe finds the slot unprobed, not
// the first frame's codestream, which the caller has freed by then; so do
// the SDI queries.
TEST_F(DecodeApi, PushUsesUpItsProbe) {
  auto first = std::make_unique<std::vector<uint8_t>>(cs_);
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), first->size(), first->size(), first->data(), nullptr), 0);
  uint32_t ticket = 0;
  output_capture pushed = capture();
  ASSERT_EQ(
      zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &pushed, &ticket), 0);
  ASSERT_EQ(zorvik_decode_pull(dec(), ticket), 0);
  EXPECT_TRUE(decoded(pushed));
  first.reset();  // the caller is done with the first frame's bytes

  // The other slots each take one frame, so the next push fills the
  // first frame's slot again.
  std::vector<uint8_t> buffer(expected_.size());
  for (uint32_t i = 1; i < kSlots; ++i) {
    ASSERT_EQ(zorvik_decode(dec(), options(), format(), cs_.size(), cs_.data(), buffer.size(), buffer.data(), nullptr,
                            nullptr),
              0);
  }
  output_capture stale = capture();
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &stale, &ticket),
            kNotProbed);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &stale), kNotProbed);
  EXPECT_EQ(zorvik_dec_get_kavo_sdi_infos(dec(), nullptr), kSdiNotProbed);

  // A new probe registers the slot again.
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), cs_.size(), cs_.size(), cs_.data(), nullptr), 0);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format(), capture_begin, nullptr, &stale), 0);
  EXPECT_TRUE(decoded(stale));
}

// A probe validates with no format, so a push without a probe meets its
// format only in the frame: a 4:2:2 picture in a format whose writers read
// full-width chroma lines fails there, as the decodes with probe refuse it,
// instead of the writers reading past the half-width lines.
TEST_F(DecodeApi, PushWithoutProbeRefusesFullWidthChromaFormatsOf422) {
  const zorvik::test::encoder_image image = zorvik::test::make_test_image(256, 16, 10, 3, true, 3);
  zorvik::test::encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = 1;
  settings.slice_height = 8;
  zorvik::test::encoded_frame frame;
  std::string error;
  ASSERT_TRUE(zorvik::test::encode_image(image, settings, &frame, &error)) << error;
  for (const uint32_t f : {ZORVIK_FORMAT_UYV10_444, ZORVIK_FORMAT_YUV10_444, ZORVIK_FORMAT_S410}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(zorvik_dec_probe(dec(), options(), frame.bytes.size(), frame.bytes.data(), geometry(), output()), 0);
    ASSERT_EQ(zorvik_set_format(format(), f), 0);
    std::vector<uint8_t> line(1 << 12);
    EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(
                  dec(), format(),
                  [](uint32_t, uint32_t, int32_t, uint64_t, void* user) {
                    return static_cast<std::vector<uint8_t>*>(user)->data();
                  },
                  nullptr, &line),
              kOutput422NotSupported);
  }
  ASSERT_EQ(zorvik_set_format(format(), kFormat), 0);
  // The decoder goes on.
  std::vector<uint8_t> buffer(expected_.size());
  ASSERT_EQ(decode_into(buffer.size(), buffer.data()), 0);
  EXPECT_EQ(buffer, expected_);
}

// A failing probe or validation inside a decode call returns its code and
// releases the interface mutex: the next call goes through.
TEST_F(DecodeApi, FailuresReleaseTheInterfaceMutex) {
  std::vector<uint8_t> broken = cs_;
  broken[1] ^= 0xFF;
  uint32_t ticket = 0;
  EXPECT_EQ(zorvik_decode_push_with_callback(dec(), options(), format(), broken.size(), broken.data(), refusing_begin,
                                             nullptr, nullptr, nullptr, nullptr, &ticket),
            kNoSoc);
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options(), format(), 100, cs_.data(), refusing_begin, nullptr, nullptr,
                                        nullptr, nullptr),
            -40968);
  output_capture out = capture();
  ASSERT_EQ(zorvik_dec_set_proxy(options(), 1, 0), 0);
  EXPECT_EQ(push(&ticket, &out), kUnequalProxyLevels);
  std::vector<uint8_t> buffer(1 << 16);
  EXPECT_EQ(decode_into(buffer.size(), buffer.data()), kUnequalProxyLevels);
  ASSERT_EQ(zorvik_dec_set_proxy(options(), 0, 0), 0);
  ASSERT_EQ(push(&ticket, &out), 0);
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), 0);
  EXPECT_TRUE(decoded(out));
}

// A codestream that becomes readable while its frame is in flight: the push
// returns with only the probe's bytes readable, another thread raises the
// count, and the frame then runs to its end.
TEST_F(DecodeApi, PartialPushCompletesWhenBytesArrive) {
  uint32_t ticket = 0;
  output_capture out = capture();
  ASSERT_EQ(zorvik_decode_push_partial_with_callback(dec(), options(), format(), cs_.size(), 232, cs_.data(),
                                                     capture_begin, nullptr, &out, nullptr, nullptr, &ticket),
            0);
  std::thread feeder([&] {
    for (int64_t readable = 300; readable < static_cast<int64_t>(cs_.size()); readable += 97) {
      zorvik_dec_set_readable_codestream_bytes(dec(), ticket, readable);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zorvik_dec_set_readable_codestream_bytes(dec(), ticket, static_cast<int64_t>(cs_.size()));
  });
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), 0);
  feeder.join();
  EXPECT_TRUE(decoded(out));
}

// Pushes fill the whole slot ring while another thread pulls the tickets in
// order; a push waits while every slot is in flight. Each slot's frame goes
// into its own capture, checked after its pull.
TEST_F(DecodeApi, PushAndPullThroughAFullRing) {
  constexpr int kFrames = 12;
  std::counting_semaphore<kSlots> free_slots(kSlots);  // slots whose result was pulled
  std::mutex mutex;
  std::condition_variable pushed;
  std::queue<uint32_t> tickets;
  std::vector<int32_t> results;
  std::vector<bool> matched;
  std::vector<output_capture> outputs(kSlots, capture());

  std::thread puller([&] {
    for (int i = 0; i < kFrames; ++i) {
      uint32_t ticket = 0;
      {
        std::unique_lock lock(mutex);
        pushed.wait(lock, [&] { return !tickets.empty(); });
        ticket = tickets.front();
        tickets.pop();
      }
      results.push_back(zorvik_decode_pull(dec(), ticket));
      output_capture& out = outputs[i % kSlots];
      matched.push_back(decoded(out));
      std::fill(out.bytes.begin(), out.bytes.end(), 0);
      free_slots.release();
    }
  });

  std::vector<uint32_t> order;
  for (int i = 0; i < kFrames; ++i) {
    free_slots.acquire();
    uint32_t ticket = 0;
    const int32_t rc = push(&ticket, &outputs[i % kSlots]);
    EXPECT_EQ(rc, 0) << "push " << i;
    if (rc != 0) ticket = order.empty() ? 0 : order.back();  // keep the puller going
    order.push_back(ticket);
    {
      std::lock_guard lock(mutex);
      tickets.push(ticket);
    }
    pushed.notify_one();
  }
  puller.join();

  ASSERT_EQ(results.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(results[i], 0) << "frame " << i;
    EXPECT_TRUE(matched[i]) << "frame " << i << " differs from the reference";
    EXPECT_EQ(order[i], static_cast<uint32_t>(i) % kSlots) << "tickets follow the ring";
  }
}

// Decoders are created and released repeatedly with frames pushed and
// pulled; the sanitizer build's leak check covers what they allocated.
TEST(DecodeLifetime, CreateDecodeAndReleaseRepeatedly) {
  zorvik::test::watchdog guard(std::chrono::seconds(60));
  const zorvik::test::encoded_frame frame = small_frame();
  const std::vector<uint8_t>& cs = frame.bytes;
  const std::vector<uint8_t> want = zorvik::test::reference_output(frame, kFormat);
  for (int round = 0; round < 4; ++round) {
    const uint32_t threads = 1 + round % 3, slots = 2 + round;
    zorvik::test::decoder_session s({.threads = threads, .slots = slots}, {.format = kFormat});
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.settings_code(), 0);
    uint32_t ticket = 0;
    output_capture pushed(frame);
    ASSERT_EQ(zorvik_decode_push_with_callback(s.decoder(), s.options(), s.cfg(), cs.size(), cs.data(), capture_begin,
                                               nullptr, &pushed, nullptr, nullptr, &ticket),
              0);
    EXPECT_EQ(zorvik_decode_pull(s.decoder(), ticket), 0) << "round " << round;
    EXPECT_EQ(pushed.bytes, want) << "round " << round;
    std::vector<uint8_t> out(want.size());
    EXPECT_EQ(zorvik_decode(s.decoder(), s.options(), s.cfg(), cs.size(), cs.data(), out.size(), out.data(), nullptr,
                            nullptr),
              0)
        << "round " << round;
    EXPECT_EQ(out, want) << "round " << round;
  }
}

}  // namespace
