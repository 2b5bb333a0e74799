// Releasing a decoder whose frames wait for bytes that never become
// readable: the frame pushed with only part of its codestream readable and
// the count never raised, starved in its probe, in the locate job before any
// slice job, or mid-slice with some slice jobs already run, plain and
// SDI-mapped. Release has to end, the starved frame ends with
// RC_THREAD_ABORTED (the slot queued behind it with -4098), and a probe
// blocked on another thread returns with a failure.
//
// Every call that might hang runs on a thread of its own with a time limit;
// one that overruns fails the test and is left behind (its thread detached,
// the decoder leaked), so that the rest of the suite still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

}  // namespace
}  // namespace zorvik::test
