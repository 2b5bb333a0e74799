// The decode calls through the C interface alone: a caller creates a decoder,
// probes codestreams that the test-side writers produce, validates, pushes
// and pulls frames (from another thread, with the slot ring full), decodes
// synchronously into buffers and through callbacks, and releases the decoder.
// Until slice decoders exist every frame's slice jobs end with -4162, so each
// frame that runs reports that code (or -4098 when it was in flight behind a
// failed one).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <queue>
#include <semaphore>
#include <thread>
#include <vector>

#include "support/header_writer.h"
#include "support/slice_writer.h"
#include "zorvik.h"

namespace {

constexpr int32_t kNotImplemented = -4162;      // the placeholder slice decoders
constexpr int32_t kPreviousSlotFailed = -4098;  // in flight behind a failed frame
constexpr int32_t kNullArgument = -75;
constexpr int32_t kBufferTooSmall = -12;
constexpr int32_t kNotProbed = -40961;
constexpr int32_t kUnequalProxyLevels = -41036;
constexpr int32_t kNoSoc = -41234;

// Aborts the test binary when a call does not return: a decode call that
// kept the interface mutex would otherwise hang the next one for ever.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: a decode call did not return within %lld s\n",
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

struct decoder_deleter {
  void operator()(zorvik_decoder* d) const { zorvik_release_decoder(d); }
};
struct ctx_deleter {
  void operator()(zorvik_ctx_options* o) const { zorvik_release_ctx_options(o); }
};
struct geometry_deleter {
  void operator()(zorvik_image_geometry* g) const { zorvik_release_image_geometry(g); }
};
struct format_deleter {
  void operator()(zorvik_image_format_cfg* f) const { zorvik_release_image_format_cfg(f); }
};
struct options_deleter {
  void operator()(zorvik_decode_options* o) const { zorvik_release_decode_options(o); }
};
using decoder_ptr = std::unique_ptr<zorvik_decoder, decoder_deleter>;
using geometry_ptr = std::unique_ptr<zorvik_image_geometry, geometry_deleter>;

// A 64 x 40 three-component 4:4:4 picture with a non-linear transform,
// 4-line precincts and slices of 8 lines, followed by its slices.
std::vector<uint8_t> small_codestream() {
  zorvik::test::header_spec spec = zorvik::test::preset_nlt();
  spec.pih.Wf = 64;
  spec.pih.Hf = 40;
  spec.pih.Hsl = 2;
  const zorvik::test::written_header header = zorvik::test::write_main_header(spec);
  const zorvik::test::slice_geometry geometry{40, 8, 4, zorvik::test::band_count(spec)};
  return zorvik::test::append_slices(header, geometry, [](uint32_t) { return 16u; }).bytes;
}

uint8_t* refusing_begin(uint32_t, uint32_t, int32_t, uint64_t, void*) { return nullptr; }
void ignoring_end(uint32_t, uint32_t, int32_t, uint64_t, uint8_t*, void*) {}

bool ran_or_followed_failure(int32_t code) { return code == kNotImplemented || code == kPreviousSlotFailed; }

class DecodeApi : public ::testing::Test {
 protected:
  static constexpr uint32_t kSlots = 3;

  void SetUp() override {
    std::unique_ptr<zorvik_ctx_options, ctx_deleter> ctx(zorvik_init_ctx_options());
    ASSERT_TRUE(ctx);
    ASSERT_EQ(zorvik_set_thread_count(ctx.get(), 2), 0);
    ASSERT_EQ(zorvik_set_slot_count(ctx.get(), kSlots), 0);
    decoder_.reset(zorvik_init_decoder(ctx.get()));
    ASSERT_TRUE(decoder_);
    format_.reset(zorvik_init_image_format_cfg());
    options_.reset(zorvik_init_decode_options());
    geometry_.reset(zorvik_init_image_geometry());
    output_.reset(zorvik_init_image_geometry());
    ASSERT_TRUE(format_ && options_ && geometry_ && output_);
    ASSERT_EQ(zorvik_set_format(format_.get(), ZORVIK_FORMAT_UYVY8), 0);
    cs_ = small_codestream();
    ASSERT_GT(cs_.size(), 232u);
  }

  zorvik_decoder* dec() { return decoder_.get(); }

  int32_t push(uint32_t* ticket) {
    return zorvik_decode_push_with_callback(dec(), options_.get(), format_.get(), cs_.size(), cs_.data(),
                                            refusing_begin, ignoring_end, nullptr, geometry_.get(), output_.get(),
                                            ticket);
  }

  int32_t decode_into(uint64_t size, uint8_t* buffer) {
    return zorvik_decode(dec(), options_.get(), format_.get(), cs_.size(), cs_.data(), size, buffer, geometry_.get(),
                         output_.get());
  }

  watchdog watchdog_{std::chrono::seconds(60)};
  decoder_ptr decoder_;
  std::unique_ptr<zorvik_image_format_cfg, format_deleter> format_;
  std::unique_ptr<zorvik_decode_options, options_deleter> options_;
  geometry_ptr geometry_;
  geometry_ptr output_;
  std::vector<uint8_t> cs_;
};

TEST_F(DecodeApi, ProbeReportsTheWrittenPicture) {
  ASSERT_EQ(zorvik_dec_probe2(dec(), cs_.size(), cs_.data(), geometry_.get()), 0);
  EXPECT_EQ(zorvik_get_image_width(geometry_.get()), 64u);
  EXPECT_EQ(zorvik_get_image_height(geometry_.get()), 40u);
  EXPECT_EQ(zorvik_get_image_num_components(geometry_.get()), 3);
  EXPECT_EQ(zorvik_get_image_chroma_subsampling(geometry_.get()), 0u);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format_.get(), options_.get(), geometry_.get(), output_.get()),
            0);
  EXPECT_EQ(zorvik_get_image_width(output_.get()), 64u);
}

TEST_F(DecodeApi, NullDecoderIsAnArgumentErrorEverywhere) {
  uint32_t ticket = 0;
  uint64_t sizes[4] = {1 << 20, 0, 0, 0};
  std::vector<uint8_t> out(1 << 20);
  uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  const auto* o = options_.get();
  const auto* f = format_.get();
  const uint8_t* c = cs_.data();
  const uint64_t n = cs_.size();
  EXPECT_EQ(zorvik_decode(nullptr, o, f, n, c, out.size(), out.data(), nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode2(nullptr, o, f, n, c, sizes, planes, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode_with_callback(nullptr, o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_partial_with_callback(nullptr, o, f, n, n, c, refusing_begin, nullptr, nullptr, nullptr,
                                                nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(nullptr, f, refusing_begin, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_with_callback(nullptr, o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr,
                                             &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback(nullptr, o, f, n, n, c, refusing_begin, nullptr, nullptr,
                                                     nullptr, nullptr, &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(nullptr, f, refusing_begin, nullptr, nullptr, &ticket),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_pull(nullptr, 0), kNullArgument);
}

// Objects the calls need (options, format configuration, codestream, planes,
// begin callback, ticket) are argument errors when NULL; geometries may be
// NULL.
TEST_F(DecodeApi, NullRequiredArgumentsAreArgumentErrors) {
  uint32_t ticket = 0;
  const auto* o = options_.get();
  const auto* f = format_.get();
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
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, f, n, c, nullptr, nullptr, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode2(dec(), o, f, n, c, nullptr, planes, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode2(dec(), o, f, n, c, sizes, nullptr, nullptr, nullptr), kNullArgument);
  EXPECT_EQ(zorvik_decode_push_with_callback(dec(), o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr,
                                             nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), f, refusing_begin, nullptr, nullptr, nullptr),
            kNullArgument);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), nullptr, refusing_begin, nullptr, nullptr),
            kNullArgument);
  // Nothing was pushed: the decoder still decodes, with temporary geometries.
  EXPECT_EQ(zorvik_decode_with_callback(dec(), o, f, n, c, refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNotImplemented);
}

TEST_F(DecodeApi, SynchronousCallbackDecodesRunTheFrame) {
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options_.get(), format_.get(), cs_.size(), cs_.data(), refusing_begin,
                                        ignoring_end, nullptr, geometry_.get(), output_.get()),
            kNotImplemented);
  EXPECT_EQ(zorvik_get_image_width(output_.get()), 64u);
  EXPECT_EQ(zorvik_decode_partial_with_callback(dec(), options_.get(), format_.get(), cs_.size(), cs_.size(),
                                                cs_.data(), refusing_begin, nullptr, nullptr, nullptr, nullptr),
            kNotImplemented);
}

TEST_F(DecodeApi, BufferDecodeChecksTheBufferSize) {
  ASSERT_EQ(zorvik_dec_probe2(dec(), cs_.size(), cs_.data(), geometry_.get()), 0);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format_.get(), options_.get(), geometry_.get(), output_.get()),
            0);
  const uint64_t need = zorvik_get_uncompressed_buffer_size(output_.get(), format_.get());
  ASSERT_EQ(need, 32u * 40 * 4);
  std::vector<uint8_t> out(need);

  EXPECT_EQ(decode_into(need, out.data()), kNotImplemented);
  EXPECT_EQ(decode_into(need - 1, out.data()), kBufferTooSmall);
  // An output format above 15 with the default stride can never be sized.
  ASSERT_EQ(zorvik_set_format(format_.get(), 16), 0);
  EXPECT_EQ(decode_into(UINT64_MAX, out.data()), kBufferTooSmall);
  // With a custom stride it is sized, and the frame runs.
  ASSERT_EQ(zorvik_set_custom_line_stride(format_.get(), 32), 0);
  EXPECT_EQ(decode_into(need, out.data()), kNotImplemented);
}

// A refused buffer leaves the probed slot uncommitted: the next push fills
// the same slot, right after the last committed one.
TEST_F(DecodeApi, RefusedBufferPushesNothing) {
  uint32_t first = 99;
  ASSERT_EQ(push(&first), 0);
  EXPECT_EQ(zorvik_decode_pull(dec(), first), kNotImplemented);
  std::vector<uint8_t> out(16);
  EXPECT_EQ(decode_into(out.size(), out.data()), kBufferTooSmall);
  uint32_t next = 99;
  ASSERT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr,
                                                              &next),
            0);
  EXPECT_EQ(next, (first + 1) % kSlots);
  EXPECT_EQ(zorvik_decode_pull(dec(), next), kNotImplemented);
}

// Each plane of zorvik_decode2 is checked against its own size: sizes that
// add up to enough still fail when one plane is short.
TEST_F(DecodeApi, PlaneDecodeChecksEachPlane) {
  ASSERT_EQ(zorvik_set_format(format_.get(), ZORVIK_FORMAT_YUV8_PLANAR), 0);
  const uint64_t plane = 16u * 40 * 4;  // (64 + 3) / 4 words a line, 40 lines
  std::vector<uint8_t> y(plane + 1), u(plane + 1), v(plane);
  uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
  uint64_t short_luma[4] = {plane - 1, plane + 1, plane, 0};
  EXPECT_EQ(zorvik_decode2(dec(), options_.get(), format_.get(), cs_.size(), cs_.data(), short_luma, planes, nullptr,
                           nullptr),
            kBufferTooSmall);
  uint64_t exact[4] = {plane, plane, plane, 0};
  EXPECT_EQ(
      zorvik_decode2(dec(), options_.get(), format_.get(), cs_.size(), cs_.data(), exact, planes, nullptr, nullptr),
      kNotImplemented);
  // One buffer for all three planes.
  std::vector<uint8_t> all(3 * plane);
  EXPECT_EQ(decode_into(all.size(), all.data()), kNotImplemented);
  EXPECT_EQ(decode_into(all.size() - 1, all.data()), kBufferTooSmall);
}

TEST_F(DecodeApi, PushWithoutProbeNeedsAProbedSlot) {
  uint32_t ticket = 77;
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr,
                                                              &ticket),
            kNotProbed);
  EXPECT_EQ(ticket, 77u);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr),
            kNotProbed);

  // A probe that succeeds, then a validation, then the push of that slot.
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), cs_.size(), cs_.size(), cs_.data(), geometry_.get()), 0);
  ASSERT_EQ(zorvik_dec_validate_output_config(dec(), format_.get(), options_.get(), geometry_.get(), output_.get()),
            0);
  ASSERT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr,
                                                              &ticket),
            0);
  EXPECT_LT(ticket, kSlots);
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), kNotImplemented);

  // A failed probe leaves the slot unprobed.
  std::vector<uint8_t> broken = cs_;
  broken[1] ^= 0xFF;  // no SOC marker
  EXPECT_EQ(zorvik_dec_probe2_partial(dec(), broken.size(), broken.size(), broken.data(), nullptr), kNoSoc);
  EXPECT_EQ(zorvik_decode_push_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr,
                                                              &ticket),
            kNotProbed);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr),
            kNotProbed);

  // The synchronous no-probe decode of a probed slot runs the frame.
  ASSERT_EQ(zorvik_dec_probe2_partial(dec(), cs_.size(), cs_.size(), cs_.data(), nullptr), 0);
  EXPECT_EQ(zorvik_decode_partial_with_callback_no_probe(dec(), format_.get(), refusing_begin, nullptr, nullptr),
            kNotImplemented);
}

// A failing probe or validation inside a decode call returns its code and
// releases the interface mutex: the next call goes through.
TEST_F(DecodeApi, FailuresReleaseTheInterfaceMutex) {
  std::vector<uint8_t> broken = cs_;
  broken[1] ^= 0xFF;
  uint32_t ticket = 0;
  EXPECT_EQ(zorvik_decode_push_with_callback(dec(), options_.get(), format_.get(), broken.size(), broken.data(),
                                             refusing_begin, nullptr, nullptr, nullptr, nullptr, &ticket),
            kNoSoc);
  EXPECT_EQ(zorvik_decode_with_callback(dec(), options_.get(), format_.get(), 100, cs_.data(), refusing_begin, nullptr,
                                        nullptr, nullptr, nullptr),
            -40968);
  ASSERT_EQ(zorvik_dec_set_proxy(options_.get(), 1, 0), 0);
  EXPECT_EQ(push(&ticket), kUnequalProxyLevels);
  std::vector<uint8_t> out(1 << 16);
  EXPECT_EQ(decode_into(out.size(), out.data()), kUnequalProxyLevels);
  ASSERT_EQ(zorvik_dec_set_proxy(options_.get(), 0, 0), 0);
  ASSERT_EQ(push(&ticket), 0);
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), kNotImplemented);
}

// A codestream that becomes readable while its frame is in flight: the push
// returns with only the probe's bytes readable, another thread raises the
// count, and the frame then runs to its end.
TEST_F(DecodeApi, PartialPushCompletesWhenBytesArrive) {
  uint32_t ticket = 0;
  ASSERT_EQ(zorvik_decode_push_partial_with_callback(dec(), options_.get(), format_.get(), cs_.size(), 232, cs_.data(),
                                                     refusing_begin, nullptr, nullptr, nullptr, nullptr, &ticket),
            0);
  std::thread feeder([&] {
    for (int64_t readable = 300; readable < static_cast<int64_t>(cs_.size()); readable += 97) {
      zorvik_dec_set_readable_codestream_bytes(dec(), ticket, readable);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zorvik_dec_set_readable_codestream_bytes(dec(), ticket, static_cast<int64_t>(cs_.size()));
  });
  EXPECT_EQ(zorvik_decode_pull(dec(), ticket), kNotImplemented);
  feeder.join();
}

// Pushes fill the whole slot ring while another thread pulls the tickets in
// order; a push waits while every slot is in flight.
TEST_F(DecodeApi, PushAndPullThroughAFullRing) {
  constexpr int kFrames = 12;
  std::counting_semaphore<kSlots> free_slots(kSlots);  // slots whose result was pulled
  std::mutex mutex;
  std::condition_variable pushed;
  std::queue<uint32_t> tickets;
  std::vector<int32_t> results;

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
      free_slots.release();
    }
  });

  std::vector<uint32_t> order;
  for (int i = 0; i < kFrames; ++i) {
    free_slots.acquire();
    uint32_t ticket = 0;
    const int32_t rc = push(&ticket);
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
  EXPECT_EQ(results[0], kNotImplemented);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_TRUE(ran_or_followed_failure(results[i])) << "frame " << i << " ended with " << results[i];
    EXPECT_EQ(order[i], static_cast<uint32_t>(i) % kSlots) << "tickets follow the ring";
  }
}

// Decoders are created and released repeatedly with frames pushed and
// pulled; the sanitizer build's leak check covers what they allocated.
TEST(DecodeLifetime, CreateDecodeAndReleaseRepeatedly) {
  watchdog guard(std::chrono::seconds(60));
  const std::vector<uint8_t> cs = small_codestream();
  std::unique_ptr<zorvik_image_format_cfg, format_deleter> format(zorvik_init_image_format_cfg());
  std::unique_ptr<zorvik_decode_options, options_deleter> options(zorvik_init_decode_options());
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<zorvik_ctx_options, ctx_deleter> ctx(zorvik_init_ctx_options());
    zorvik_set_thread_count(ctx.get(), 1 + round % 3);
    zorvik_set_slot_count(ctx.get(), 2 + round);
    decoder_ptr d(zorvik_init_decoder(ctx.get()));
    ASSERT_TRUE(d);
    uint32_t ticket = 0;
    ASSERT_EQ(zorvik_decode_push_with_callback(d.get(), options.get(), format.get(), cs.size(), cs.data(),
                                               refusing_begin, nullptr, nullptr, nullptr, nullptr, &ticket),
              0);
    std::vector<uint8_t> out(1 << 16);
    EXPECT_TRUE(ran_or_followed_failure(zorvik_decode_pull(d.get(), ticket)));
    EXPECT_EQ(zorvik_decode(d.get(), options.get(), format.get(), cs.size(), cs.data(), out.size(), out.data(),
                            nullptr, nullptr),
              kNotImplemented);
  }
}

}  // namespace
