// Releasing a decoder whose frames wait for bytes that never become
// readable: the frame pushed with only part of its codestream readable and
// the count never raised, starved in its probe, in the locate job before any
// slice job, or mid-slice with some slice jobs already run, plain and
// SDI-mapped. Release has to end, the starved frame ends with
// RC_THREAD_ABORTED (the slot queued behind it with -4098), and a probe
// blocked on another thread returns with a failure.
//
// Releasing a decoder while calls on other threads are inside it: a pull and
// a synchronous decode waiting for a frame that a stripe callback holds, and
// calls queued on the interface mutex behind that decode. Every one returns
// before release frees anything, and a call whose turn comes once release
// has ended the waits gets RC_THREAD_ABORTED.
//
// Every call that might hang runs on a thread of its own with a time limit;
// one that overruns fails the test and is left behind (its thread detached,
// the decoder leaked), so that the rest of the suite still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/slot_wait.h"
#include "pool/thread_pool.h"
#include "support/bounded_call.h"
#include "support/decoder_session.h"
#include "support/header_writer.h"
#include "support/sdi_mapper.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 5s;
constexpr u64 kSdiPreamble = 88;  // the mapper's preamble without extra words
constexpr u64 kMappedBlock = 88;
constexpr u64 kPayloadBlock = 80;

// The configuration objects of the pushes, released at the end of the test
// (after the decoder, or never used again when the release overran).
struct push_objects {
  std::unique_ptr<zorvik_image_format_cfg, void (*)(zorvik_image_format_cfg*)> cfg{zorvik_init_image_format_cfg(),
                                                                                   zorvik_release_image_format_cfg};
  std::unique_ptr<zorvik_decode_options, void (*)(zorvik_decode_options*)> options{zorvik_init_decode_options(),
                                                                                   zorvik_release_decode_options};
};

zorvik_decoder* create_decoder(u32 sdi_mode, u32 slots) {
  zorvik_ctx_options* ctx = zorvik_init_ctx_options();
  if (ctx == nullptr) return nullptr;
  zorvik_set_thread_count(ctx, 3);
  zorvik_set_slot_count(ctx, slots);
  zorvik_set_v210_sdi_mode(ctx, sdi_mode);
  zorvik_decoder* d = zorvik_init_decoder(ctx);
  zorvik_release_ctx_options(ctx);
  return d;
}

// 64 x 64, 4:4:4, 8 bits, four slices of 16 lines with 4-line precincts.
const encoded_frame& four_slice_frame() {
  static const encoded_frame frame = [] {
    encoder_settings s;
    s.NLx = 3;
    s.NLy = 2;
    s.slice_height = 16;
    s.coding = gcli_coding::significance;
    encoded_frame f;
    std::string error;
    EXPECT_TRUE(encode_image(make_test_image(64, 64, 8, 3, false, 7, false), s, &f, &error)) << error;
    return f;
  }();
  return frame;
}

// A main header whose COM segment runs far past the first 232 bytes, and
// room behind it: a probe of its first 232 bytes cannot finish.
std::vector<u8> long_header_codestream() {
  header_spec spec = preset_fixed_configuration();
  spec.coms = {{std::vector<u8>(600, 'c'), std::nullopt}};
  spec.min_size = 2000;
  return write_main_header(spec).bytes;
}

enum class starved_in { probe, locate, mid_slice };

struct starve_case {
  const char* name;
  u32 sdi_mode;
  starved_in stage;
};

std::ostream& operator<<(std::ostream& out, const starve_case& c) { return out << c.name; }

// The input of a case, mapped onto SDI words when the case asks for it, in
// 8-byte-aligned storage, and how much of it is readable.
class starved_input {
 public:
  explicit starved_input(const starve_case& c) {
    const encoded_frame& f = four_slice_frame();
    const bool plain = c.sdi_mode == 0;
    const std::vector<u8> codestream = plain && c.stage == starved_in::probe ? long_header_codestream() : f.bytes;
    const std::vector<u8> bytes = plain ? codestream : sdi_map_buffer(codestream, c.sdi_mode == 2, 0);
    size_ = bytes.size();
    storage_.resize((size_ + 7) / 8);
    std::memcpy(storage_.data(), bytes.data(), size_);
    // Codestream bytes that are there: the first 232 (all the probe needs of
    // a short header), or up to shortly before the fourth slice, so that the
    // jobs of the first two slices have all their bytes and the third not.
    const u64 there = c.stage == starved_in::mid_slice ? f.slice_offsets[3] - 10 : 232;
    readable_ = plain ? there : sdi_readable(c, there);
  }

  std::span<const u8> bytes() const { return {reinterpret_cast<const u8*>(storage_.data()), size_}; }
  u64 readable() const { return readable_; }

 private:
  // Mapped bytes of whole blocks. In mode 2 the probe searches the last
  // block for the end marker, so everything but that block is readable; a
  // probe in mode 1 gets the first 128 payload bytes but not the 232 of the
  // header; past the probe, the payload blocks that hold the first `there`
  // bytes (at least the three the probe reads).
  u64 sdi_readable(const starve_case& c, u64 there) const {
    if (c.stage == starved_in::probe) {
      return c.sdi_mode == 2 ? size_ - kMappedBlock : kSdiPreamble + 2 * kMappedBlock;
    }
    const u64 blocks = std::max<u64>(there / kPayloadBlock, 3);
    return kSdiPreamble + blocks * kMappedBlock;
  }

  std::vector<u64> storage_;
  u64 size_ = 0;
  u64 readable_ = 0;
};

class release_fixture : public ::testing::TestWithParam<starve_case> {
 protected:
  void SetUp() override {
    handle_ = create_decoder(GetParam().sdi_mode, 3);
    ASSERT_NE(handle_, nullptr);
    ASSERT_NE(objects_.cfg, nullptr);
    ASSERT_NE(objects_.options, nullptr);
    ASSERT_EQ(zorvik_set_format(objects_.cfg.get(), ZORVIK_FORMAT_YUV16_PLANAR), 0);
  }
  // A test that stopped before its release still releases, within the limit.
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_TRUE(release_in_time()) << "release did not end";
    }
  }

  // Releases the decoder on a thread of its own; whether that ended in time.
  // A release that overran is left behind with the decoder.
  bool release_in_time() {
    zorvik_decoder* handle = handle_;
    handle_ = nullptr;
    bounded_call release([handle] {
      zorvik_release_decoder(handle);
      return 0;
    });
    return release.result_within(kLimit).has_value();
  }

  i32 push(const starved_input& input, u32* ticket) {
    return zorvik_decode_push_partial_with_callback(
        handle_, objects_.options.get(), objects_.cfg.get(), input.bytes().size(), input.readable(),
        input.bytes().data(), capture_.sink().begin, nullptr, &capture_, nullptr, nullptr, ticket);
  }

  thread_pool* pool() { return to_decoder(handle_)->worker->pool; }
  slot_record& slot(u32 s) { return to_decoder(handle_)->worker->slots[s]; }

  push_objects objects_;
  line_capture capture_ = line_capture::yuv16_444(64, 64);
  zorvik_decoder* handle_ = nullptr;
};

// Frames pushed with part of their codestream readable: their locate job
// waits for bytes.
class ReleaseStarvedFrame : public release_fixture {};
// Pushes whose probe cannot finish with the readable bytes.
class ReleaseStarvedProbe : public release_fixture {};

// A pushed frame whose locate job waits for bytes, and a second one queued
// behind it: release ends, the pulls blocked on both end, the first with
// the abort code, the second as a slot behind a failed one.
TEST_P(ReleaseStarvedFrame, ReleaseEndsTheStarvedFramesAndThePullsWaitingForThem) {
  const starve_case& c = GetParam();
  const starved_input input(c);
  ASSERT_LT(input.readable(), input.bytes().size());
  u32 tickets[2] = {~0u, ~0u};
  ASSERT_EQ(push(input, &tickets[0]), 0);
  ASSERT_EQ(push(input, &tickets[1]), 0);
  ASSERT_NE(tickets[0], tickets[1]);
  zorvik_decoder* handle = handle_;
  std::vector<bounded_call> pulls;
  for (const u32 t : tickets) pulls.emplace_back([handle, t] { return zorvik_decode_pull(handle, t); });
  ASSERT_TRUE(eventually([&] { return thread_pool_waiting_callers(pool()) == 2; }))
      << "both pulls wait for their frames";
  if (c.stage == starved_in::mid_slice) {
    EXPECT_TRUE(eventually([&] { return capture_.total_calls() > 0; })) << "the first slices are written";
  } else {
    EXPECT_EQ(capture_.total_calls(), 0u) << "no slice job had its bytes";
  }

  ASSERT_TRUE(release_in_time()) << "release did not end";
  const std::optional<i32> first = pulls[0].result_within(kLimit);
  const std::optional<i32> second = pulls[1].result_within(kLimit);
  ASSERT_TRUE(first.has_value() && second.has_value()) << "a pull did not end";
  EXPECT_EQ(*first, RC_THREAD_ABORTED);
  EXPECT_EQ(*second, RC_PREVIOUS_SLOT_FAILED);
}

// The same starved frame, released from the thread that pushed it with no
// pull waiting.
TEST_P(ReleaseStarvedFrame, ReleaseFromThePushingThreadEnds) {
  const starved_input input(GetParam());
  u32 ticket = ~0u;
  ASSERT_EQ(push(input, &ticket), 0);
  ASSERT_TRUE(eventually([&] { return slot_waiters(&slot(ticket)) == 1; })) << "the locate job waits for bytes";
  EXPECT_TRUE(release_in_time()) << "release did not end";
}

// A push whose probe cannot finish with the readable bytes, on a thread of
// its own: either it fails at once, or it waits in the probe, and a release
// from another thread then wakes it and it fails. Release ends either way.
TEST_P(ReleaseStarvedProbe, ReleaseEndsAProbeWaitingForBytes) {
  const starved_input input(GetParam());
  ASSERT_LT(input.readable(), input.bytes().size());
  slot_record* next = &slot(0);  // the first push fills slot 0
  bounded_call pushing([this, &input] {
    u32 ticket = ~0u;
    return push(input, &ticket);
  });
  ASSERT_TRUE(eventually([&] { return pushing.returned() || slot_waiters(next) == 1; }))
      << "the push neither returned nor waits in its probe";
  ASSERT_TRUE(release_in_time()) << "release did not end";
  const std::optional<i32> pushed = pushing.result_within(kLimit);
  ASSERT_TRUE(pushed.has_value()) << "the push did not end";
  EXPECT_LT(*pushed, 0);
}

// With an end marker (SDI mode 2) the probe reads the last block, so a frame
// that passed its probe is readable to its end: mode 2 starves only there.
const starve_case kFrameCases[] = {
    {"plain_locate", 0, starved_in::locate},
    {"plain_mid_slice", 0, starved_in::mid_slice},
    {"sdi1_locate", 1, starved_in::locate},
    {"sdi1_mid_slice", 1, starved_in::mid_slice},
};

const starve_case kProbeCases[] = {
    {"plain", 0, starved_in::probe},
    {"sdi1", 1, starved_in::probe},
    {"sdi2", 2, starved_in::probe},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseStarvedFrame, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, ReleaseStarvedProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stripe callbacks whose first call waits until the test opens the gate, so
// that the frame making it stays in flight and the decoder's one thread
// stays inside it. Once the gate is open, that call asks its own decoder for
// the frame's readable count and pulls the frame, then hands out a line of
// the capture like every later call.
class gated_capture {
 public:
  gated_capture() = default;
  gated_capture(const gated_capture&) = delete;
  gated_capture& operator=(const gated_capture&) = delete;

  static u8* begin(u32 slot, u32 plane, i32 line, u64 size, void* user) {
    auto* self = static_cast<gated_capture*>(user);
    std::unique_lock lock(self->mutex_);
    if (!self->entered_) {
      self->entered_ = true;
      self->changed_.wait(lock, [self] { return self->open_; });
      lock.unlock();
      const i64 readable = zorvik_dec_get_readable_codestream_bytes(self->handle_, self->ticket_);
      const i32 pulled = zorvik_decode_pull(self->handle_, self->ticket_);
      lock.lock();
      self->readable_from_callback_ = readable;
      self->pull_from_callback_ = pulled;
    }
    lock.unlock();
    return line_capture::begin(slot, plane, line, size, &self->lines_);
  }

  // The decoder and ticket that the first call asks about.
  void set_frame(zorvik_decoder* handle, u32 ticket) {
    std::lock_guard lock(mutex_);
    handle_ = handle;
    ticket_ = ticket;
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  i64 readable_from_callback() {
    std::lock_guard lock(mutex_);
    return readable_from_callback_;
  }
  i32 pull_from_callback() {
    std::lock_guard lock(mutex_);
    return pull_from_callback_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  zorvik_decoder* handle_ = nullptr;
  u32 ticket_ = 0;
  i64 readable_from_callback_ = 1;
  i32 pull_from_callback_ = 1;
  line_capture lines_ = line_capture::yuv16_444(64, 64);
};

// What the calls on other threads use: the decoder, the configuration, the
// frame's codestream and the lines of the decodes that get to write any.
struct call_context {
  zorvik_decoder* handle;
  const push_objects* objects;
  std::span<const u8> codestream;
  line_capture* lines;
};

i32 decode_with_probe(const call_context& c) {
  return zorvik_decode_with_callback(c.handle, c.objects->options.get(), c.objects->cfg.get(), c.codestream.size(),
                                     c.codestream.data(), line_capture::begin, nullptr, c.lines, nullptr, nullptr);
}
i32 decode_without_probe(const call_context& c) {
  return zorvik_decode_partial_with_callback_no_probe(c.handle, c.objects->cfg.get(), line_capture::begin, nullptr,
                                                      c.lines);
}

// A synchronous decode that ends up holding the interface mutex: its push
// takes the last free slot and waits there for the oldest frame.
struct holder_case {
  const char* name;
  i32 (*decode)(const call_context& c);
  bool probe_first;  // the test probes and validates the slot before
};

std::ostream& operator<<(std::ostream& out, const holder_case& c) { return out << c.name; }

// The calls that queue on the interface mutex behind the holder.
struct queued_call {
  const char* name;
  i32 (*call)(const call_context& c);
};

i32 queued_probe(const call_context& c) {
  zorvik_image_geometry* geometry = zorvik_init_image_geometry();
  zorvik_image_geometry* output = zorvik_init_image_geometry();
  const i32 rc =
      zorvik_dec_probe(c.handle, c.objects->options.get(), c.codestream.size(), c.codestream.data(), geometry, output);
  zorvik_release_image_geometry(geometry);
  zorvik_release_image_geometry(output);
  return rc;
}
i32 queued_probe2(const call_context& c) {
  return zorvik_dec_probe2(c.handle, c.codestream.size(), c.codestream.data(), nullptr);
}
i32 queued_validate(const call_context& c) {
  zorvik_image_geometry* geometry = zorvik_init_image_geometry();
  zorvik_image_geometry* output = zorvik_init_image_geometry();
  const i32 rc =
      zorvik_dec_validate_output_config(c.handle, c.objects->cfg.get(), c.objects->options.get(), geometry, output);
  zorvik_release_image_geometry(geometry);
  zorvik_release_image_geometry(output);
  return rc;
}
i32 queued_push(const call_context& c) {
  u32 ticket = ~0u;
  return zorvik_decode_push_with_callback(c.handle, c.objects->options.get(), c.objects->cfg.get(), c.codestream.size(),
                                          c.codestream.data(), line_capture::begin, nullptr, c.lines, nullptr, nullptr,
                                          &ticket);
}
i32 queued_sdi_type(const call_context& c) { return zorvik_dec_get_sdi_type(c.handle); }

// zorvik_dec_probe twice: it takes the mutex once for the probe and again
// for the validation.
const queued_call kQueuedCalls[] = {
    {"probe", queued_probe},       {"probe_again", queued_probe}, {"probe2", queued_probe2},
    {"validate", queued_validate}, {"decode", decode_with_probe}, {"decode_without_probe", decode_without_probe},
    {"push", queued_push},         {"sdi_type", queued_sdi_type},
};

class ReleaseWithCallersInside : public ::testing::TestWithParam<holder_case> {
 protected:
  void SetUp() override {
    zorvik_ctx_options* ctx = zorvik_init_ctx_options();
    ASSERT_NE(ctx, nullptr);
    zorvik_set_thread_count(ctx, 1);
    zorvik_set_slot_count(ctx, 2);
    handle_ = zorvik_init_decoder(ctx);
    zorvik_release_ctx_options(ctx);
    ASSERT_NE(handle_, nullptr);
    ASSERT_NE(objects_.cfg, nullptr);
    ASSERT_NE(objects_.options, nullptr);
    ASSERT_EQ(zorvik_set_format(objects_.cfg.get(), ZORVIK_FORMAT_YUV16_PLANAR), 0);
  }
  // A test that stopped early opens the gate, so that release can end.
  void TearDown() override {
    gated_.open();
    if (handle_ != nullptr) {
      zorvik_decoder* handle = handle_;
      bounded_call release([handle] {
        zorvik_release_decoder(handle);
        return 0;
      });
      EXPECT_TRUE(release.result_within(kLimit).has_value()) << "release did not end";
    }
  }

  thread_pool* pool() { return to_decoder(handle_)->worker->pool; }

  push_objects objects_;
  gated_capture gated_;
  line_capture lines_ = line_capture::yuv16_444(64, 64);
  zorvik_decoder* handle_ = nullptr;
};

// The decoder has one thread and two slots. A frame whose first stripe
// callback waits at the gate holds the thread, a pull waits for that frame,
// and the holder's push takes the second slot and waits, with the interface
// mutex, for the frame to retire. Calls of every kind that takes the mutex
// queue behind it. Release starts on another thread and tells the thread to
// stop; only then does the gate open, so that the frame never retires and
// every wait ends through the release. Each call returns RC_THREAD_ABORTED,
// the queued ones once their turn comes, and release returns after them.
// The callback's own calls meanwhile behave as from any callback.
TEST_P(ReleaseWithCallersInside, EveryCallReturnsBeforeTheDecoderIsFreed) {
  const holder_case& c = GetParam();
  const encoded_frame& f = four_slice_frame();
  const std::span<const u8> codestream(f.bytes);
  const call_context context{handle_, &objects_, codestream, &lines_};
  zorvik_decoder* handle = handle_;

  // Pushed with its last byte missing, the frame gets a slice job per slice,
  // so the gated job is not its last; the byte follows at once.
  u32 ticket = ~0u;
  ASSERT_EQ(zorvik_decode_push_partial_with_callback(handle, objects_.options.get(), objects_.cfg.get(),
                                                     codestream.size(), codestream.size() - 1, codestream.data(),
                                                     gated_.begin, nullptr, &gated_, nullptr, nullptr, &ticket),
            0);
  gated_.set_frame(handle, ticket);
  ASSERT_EQ(zorvik_dec_set_readable_codestream_bytes(handle, ticket, static_cast<i64>(codestream.size())), 0);
  ASSERT_TRUE(eventually([&] { return gated_.entered(); })) << "the frame's first stripe callback waits";

  bounded_call pull([handle, ticket] { return zorvik_decode_pull(handle, ticket); });
  if (c.probe_first) {
    const std::unique_ptr<zorvik_image_geometry, void (*)(zorvik_image_geometry*)> geometry{
        zorvik_init_image_geometry(), zorvik_release_image_geometry};
    const std::unique_ptr<zorvik_image_geometry, void (*)(zorvik_image_geometry*)> output{
        zorvik_init_image_geometry(), zorvik_release_image_geometry};
    ASSERT_EQ(zorvik_dec_probe2(handle, codestream.size(), codestream.data(), geometry.get()), 0);
    ASSERT_EQ(zorvik_dec_validate_output_config(handle, objects_.cfg.get(), objects_.options.get(), geometry.get(),
                                                output.get()),
              0);
  }
  bounded_call holder([&c, context] { return c.decode(context); });
  ASSERT_TRUE(eventually([&] { return thread_pool_waiting_callers(pool()) == 2; }))
      << "the pull and the holder's push wait for the frame";

  std::vector<bounded_call> queued;
  for (const queued_call& q : kQueuedCalls) queued.emplace_back([&q, context] { return q.call(context); });
  const u32 inside = 2 + static_cast<u32>(queued.size());
  ASSERT_TRUE(eventually([&] { return thread_pool_entered_callers(pool()) == inside; }))
      << "every call is inside the decoder";
  EXPECT_FALSE(holder.returned());
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_FALSE(queued[i].returned()) << kQueuedCalls[i].name;

  thread_pool* const pool_before_release = pool();
  bounded_call release([handle] {
    zorvik_release_decoder(handle);
    return 0;
  });
  handle_ = nullptr;
  // The release waits for the gated callback to return; the pool is still there.
  ASSERT_TRUE(eventually([&] { return thread_pool_threads_told_to_stop(pool_before_release); }))
      << "release did not stop the thread";
  gated_.open();

  ASSERT_TRUE(release.result_within(kLimit).has_value()) << "release did not end";
  EXPECT_EQ(pull.result_within(kLimit), std::optional<i32>(RC_THREAD_ABORTED)) << "pull";
  EXPECT_EQ(holder.result_within(kLimit), std::optional<i32>(RC_THREAD_ABORTED)) << "holder";
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].result_within(kLimit), std::optional<i32>(RC_THREAD_ABORTED)) << kQueuedCalls[i].name;
  }
  EXPECT_EQ(gated_.readable_from_callback(), static_cast<i64>(codestream.size()));
  EXPECT_EQ(gated_.pull_from_callback(), RC_FEATURE_NOT_SUPPORTED);
  EXPECT_EQ(lines_.total_calls(), 0u) << "a queued decode wrote lines";
}

const holder_case kHolderCases[] = {
    {"decode_with_probe", decode_with_probe, false},
    {"decode_without_probe", decode_without_probe, true},
};

INSTANTIATE_TEST_SUITE_P(Holders, ReleaseWithCallersInside, ::testing::ValuesIn(kHolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik::test
