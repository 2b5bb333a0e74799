// The hand-over of look-ahead lines between neighbouring slice jobs, with
// 2-line and 4-line precincts. The slice jobs are run in a forced order:
// bottom up, each job only once the job below it has finished, so that
// every job finds its look-ahead handed over; and top down, each only once
// the job above has finished, so that none does. Both orders must give the
// same picture, the reference model's, and leave every buffer of the pool
// free. Damaged frames are decoded bottom up with and without the buffers
// for the hand-over: the same job meets the damage first either way (two
// jobs that meet it may report it with different checks, so the order
// must not change between the two), and the codes and pictures must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/worker.h"
#include "dispatch/cpu.h"
#include "dispatch/dispatch_table.h"
#include "slice/slice_view.h"
#include "support/decoder_session.h"
#include "support/dispatch_testing.h"
#include "support/reference_model.h"
#include "support/test_encoder.h"
#include "zorvik.h"

namespace zorvik::test {
namespace {

using slice_fn = i32 (*)(u32, u32, slice_job_args*);

// One decode's forced job order, shared with the wrapper the slice-decoder
// entry runs.
struct job_order {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<u32, i32> finished_first, finished_end;  // codes of the finished jobs by their lines
  slice_fn inner = nullptr;
  bool bottom_up = true;
  u32 height = 0;
  u32 found_handed_over = 0;  // jobs whose next job's lines were waiting
  u32 timeouts = 0;
};
job_order* g_order = nullptr;

// Waits until `ready`, at most a second: a failed frame starts no more of
// its jobs, so a neighbour may never come.
template <class Ready>
void wait_for(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (!g_order->changed.wait_for(lock, std::chrono::seconds(1), ready)) ++g_order->timeouts;
}

// The job runs once the neighbour it waits for has finished. When that one
// failed, the job fails with the same code without decoding: the frame's
// code is the first failure the pool records, and two jobs that meet the
// same damage may report it with different checks, in an order the test
// cannot hold after the first job has returned.
i32 ordered_slice_job(u32 thread_index, u32 slot_index, slice_job_args* args) {
  job_order& o = *g_order;
  const u32 first = args->first_line;
  const u32 end = first + args->line_count;
  i32 neighbour_rc = 0;
  {
    std::unique_lock lock(o.mutex);
    if (o.bottom_up && end < o.height) {
      wait_for(lock, [&] { return o.finished_first.count(end) != 0; });
      if (o.finished_first.count(end) != 0) neighbour_rc = o.finished_first[end];
    }
    if (!o.bottom_up && first > 0) {
      wait_for(lock, [&] { return o.finished_end.count(first) != 0; });
      if (o.finished_end.count(first) != 0) neighbour_rc = o.finished_end[first];
    }
    const std::atomic<u32>* next = args->handoffs.end;
    const u32 word = next != nullptr ? next->load() : 0;
    if (word != 0 && word != kHandoffTaken) ++o.found_handed_over;
  }
  const i32 rc = neighbour_rc < 0 ? neighbour_rc : o.inner(thread_index, slot_index, args);
  {
    std::lock_guard lock(o.mutex);
    o.finished_first[first] = rc;
    o.finished_end[end] = rc;
  }
  o.changed.notify_all();
  return rc;
}

// A build's full-resolution slice decoder of one precinct height.
struct decoder_case {
  const char* name;
  bool (*usable)();
  u32 nly;  // vertical levels: precincts of 2^nly lines
  slice_decoder_entry entry;
  slice_fn full;
};
bool always() { return true; }
bool has_avx2() { return cpu_detect_avx2(); }
const decoder_case kCases[] = {
    {"baseline_2line", always, 1, slice_decoder_entry::nly1_full, slice_decoder_nly1_full},
    {"avx2_2line", has_avx2, 1, slice_decoder_entry::nly1_full, slice_decoder_nly1_full_avx2},
    {"baseline_4line", always, 2, slice_decoder_entry::nly2_full, slice_decoder_nly2_full},
    {"avx2_4line", has_avx2, 2, slice_decoder_entry::nly2_full, slice_decoder_nly2_full_avx2},
};

// 8 slices of 8 lines, one job each with as many threads, so that every job
// can wait for its neighbour at once.
constexpr u32 kWidth = 96, kHeight = 64, kSliceHeight = 8, kThreads = 8;
// Flat above, noise from here on: the last precinct of the third slice
// (lines 22 and 23, or 20 to 23) has all-zero high band lines, the fourth
// slice's first two precincts (its job's hand-over to the third) do not, so
// a job that kept the flags of its own last precinct for the handed-over
// ones would drop their high lines.
constexpr u32 kFlatLines = 26;

encoded_frame encode_picture(u32 nly) {
  encoder_image image = make_test_image(kWidth, kHeight, 10, 3, false, 5);
  for (auto& plane : image.planes) std::fill(plane.begin(), plane.begin() + size_t(kFlatLines) * kWidth, u16{512});
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = nly;
  settings.slice_height = kSliceHeight;
  settings.coding = gcli_coding::significance_vertical;
  encoded_frame frame;
  std::string error;
  EXPECT_TRUE(encode_image(image, settings, &frame, &error)) << error;
  return frame;
}

struct ordered_result {
  i32 rc = 0;
  std::vector<u8> bytes;
  std::map<u32, i32> job_rc;  // by the job's first line
  u32 found_handed_over = 0;
  u32 timeouts = 0;
  bool pool_free = false;
};

// How the jobs run: bottom up or top down, and bottom up once more with the
// worker's buffers for the hand-over freed, so that none can be handed over
// (the same order, and so the same job meeting any damage first).
enum class job_run { bottom_up, top_down, bottom_up_without_handoffs };

// Decodes `bytes` with the jobs run as `run` asks; `clean` is decoded first
// where the buffers are to be freed, so that the decoder has allocated
// everything the frame needs before they go.
ordered_result decode_in_order(const decoder_case& b, const std::vector<u8>& clean, const std::vector<u8>& bytes,
                               job_run run) {
  job_order order;
  order.inner = b.full;
  order.bottom_up = run != job_run::top_down;
  order.height = kHeight;
  g_order = &order;
  dispatch_override_slice_decoder(b.entry, ordered_slice_job);
  ordered_result out;
  {
    decoder_session s({.threads = kThreads, .slots = 2});
    EXPECT_TRUE(s.ready());
    worker& w = *to_decoder(s.decoder())->worker;
    if (run == job_run::bottom_up_without_handoffs) {
      line_capture warm_up = line_capture::yuv16_444(kWidth, kHeight);
      EXPECT_EQ(s.decode(clean, warm_up.sink()), 0);
      handoff_pool_free(&w.handoffs);
      std::lock_guard lock(order.mutex);
      order.finished_first.clear();
      order.finished_end.clear();
      order.found_handed_over = 0;
    }
    line_capture capture = line_capture::yuv16_444(kWidth, kHeight);
    out.rc = s.decode(bytes, capture.sink());
    out.bytes = capture.bytes();
    const handoff_pool& pool = w.handoffs;
    const u64 all = pool.count == 64 ? ~u64{0} : (u64{1} << pool.count) - 1;
    // A buffer left in a word of the frame is returned by the slot's next
    // frame; none is held by a job.
    u64 free_or_left = pool.free_mask.load();
    for (u64 i = 0; i < u64{w.row_jobs} * w.slot_count; ++i) {
      const u32 word = w.handoff_words[i].load();
      if (word != 0 && word != kHandoffTaken) free_or_left |= u64{1} << (word - 1);
    }
    out.pool_free =
        run == job_run::bottom_up_without_handoffs ? pool.count == 0 : pool.count > 0 && free_or_left == all;
  }
  dispatch_reset_table();
  g_order = nullptr;
  out.found_handed_over = order.found_handed_over;
  out.timeouts = order.timeouts;
  out.job_rc = order.finished_first;
  return out;
}

class DecodeHandoff : public ::testing::TestWithParam<decoder_case> {};

TEST_P(DecodeHandoff, HandedOverLinesGiveTheReferencePicture) {
  const decoder_case& b = GetParam();
  if (!b.usable()) GTEST_SKIP() << b.name << " is not supported by this processor";
  const encoded_frame frame = encode_picture(b.nly);
  ASSERT_EQ(frame.slice_offsets.size(), kHeight / kSliceHeight);
  const ordered_result handed = decode_in_order(b, frame.bytes, frame.bytes, job_run::bottom_up);
  const ordered_result decoded = decode_in_order(b, frame.bytes, frame.bytes, job_run::top_down);
  ASSERT_EQ(handed.rc, 0);
  ASSERT_EQ(decoded.rc, 0);
  EXPECT_EQ(handed.timeouts + decoded.timeouts, 0u);
  // Every job but the last found its look-ahead handed over, and none in
  // the top-down order.
  EXPECT_EQ(handed.found_handed_over, kHeight / kSliceHeight - 1);
  EXPECT_EQ(decoded.found_handed_over, 0u);
  EXPECT_TRUE(handed.pool_free);
  EXPECT_TRUE(decoded.pool_free);
  EXPECT_EQ(first_differing_byte(handed.bytes, decoded.bytes), decoded.bytes.size());

  const auto want = reference_yuv16_planar(frame);
  std::vector<u8> packed(handed.bytes.size());
  for (u32 c = 0; c < 3; ++c) {
    for (u32 y = 0; y < kHeight; ++y) {
      for (u32 x = 0; x < kWidth; ++x) {
        const u16 v = want[c][size_t(y) * kWidth + x];
        packed[(size_t(c) * kHeight + y) * 2 * kWidth + 2 * x] = u8(v);
        packed[(size_t(c) * kHeight + y) * 2 * kWidth + 2 * x + 1] = u8(v >> 8);
      }
    }
  }
  EXPECT_EQ(first_differing_byte(handed.bytes, packed), packed.size());
}

// The offset in precinct `precinct` of the last byte before `before` (a
// share of the precinct's bytes: 1 searches from its end, 0.5 from its
// middle) whose lowest bit, flipped, still gives a decodable frame, but
// another picture: coefficient bits that decode to other values. 0 when
// there is none.
size_t silent_damage_offset(const encoded_frame& frame, u32 precinct, double before) {
  decoder_session s({.threads = 1});
  line_capture clean = line_capture::yuv16_444(kWidth, kHeight);
  if (s.decode(frame.bytes, clean.sink()) != 0) return 0;
  const size_t start = frame.precinct_offsets[precinct];
  const size_t end = start + static_cast<size_t>(before * double(frame.precinct_offsets[precinct + 1] - start));
  for (size_t at = end - 1; at > start; --at) {
    std::vector<u8> bytes = frame.bytes;
    bytes[at] ^= 1;
    line_capture out = line_capture::yuv16_444(kWidth, kHeight);
    if (s.decode(bytes, out.sink()) == 0 && out.bytes() != clean.bytes()) return at - frame.precinct_offsets[precinct];
  }
  return 0;
}

// The offset in precinct `precinct`, the first of the fourth slice, of a
// byte whose value ^ 0x10 fails the job of the third slice, which decodes
// the precinct as its look-ahead, but not the fourth slice's job, which
// primes with it: with 4-line precincts, data of a packet that priming
// decodes for its GCLIs alone. 0 when there is none.
size_t upper_only_damage_offset(const decoder_case& b, const encoded_frame& frame, u32 precinct) {
  const size_t start = frame.precinct_offsets[precinct];
  for (size_t at = start + 8; at < frame.precinct_offsets[precinct + 1]; ++at) {
    std::vector<u8> bytes = frame.bytes;
    bytes[at] ^= 0x10;
    const ordered_result r = decode_in_order(b, frame.bytes, bytes, job_run::bottom_up_without_handoffs);
    if (r.job_rc.count(2 * kSliceHeight) != 0 && r.job_rc.count(3 * kSliceHeight) != 0 &&
        r.job_rc.at(2 * kSliceHeight) < 0 && r.job_rc.at(3 * kSliceHeight) == 0) {
      return at - start;
    }
  }
  return 0;
}

// Damage in the first precincts of the fourth slice (those its job hands to
// the third) and in the precinct after them: coefficient bits that decode to
// other values or fail the precinct's checks. The hand-over must not change
// the code, nor a byte of a frame that decodes. With 4-line precincts the
// fourth slice's job decodes the data of its first precinct's packets that
// priming needs for their GCLIs alone only for the hand-over: damage there
// must end the hand-over and leave the third slice's job to fail.
TEST_P(DecodeHandoff, DamageNearTheHandedOverPrecinctsGivesTheSameResultWithoutHandOver) {
  const decoder_case& b = GetParam();
  if (!b.usable()) GTEST_SKIP() << b.name << " is not supported by this processor";
  const encoded_frame frame = encode_picture(b.nly);
  const u32 precincts_per_slice = kSliceHeight >> b.nly;
  const u32 first = 3 * precincts_per_slice;
  ASSERT_LT(first + 3, frame.precinct_offsets.size());
  struct damage {
    const char* name;
    u32 precinct;   // of the picture
    size_t offset;  // from its header
    u8 value;
  };
  const size_t silent_first = silent_damage_offset(frame, first, 1);
  const size_t silent_middle = silent_damage_offset(frame, first, 0.5);
  const size_t silent_second = silent_damage_offset(frame, first + 1, 1);
  ASSERT_NE(silent_first, 0u);
  ASSERT_NE(silent_middle, 0u);
  ASSERT_NE(silent_second, 0u);
  const size_t middle = (frame.precinct_offsets[first + 1] - frame.precinct_offsets[first]) / 2;
  auto flipped = [&](u32 precinct, size_t offset) {
    return u8(frame.bytes[frame.precinct_offsets[precinct] + offset] ^ 1);
  };
  std::vector<damage> damages = {
      {"first_precinct_other_values", first, silent_first, flipped(first, silent_first)},
      {"first_precinct_middle_other_values", first, silent_middle, flipped(first, silent_middle)},
      {"second_precinct_other_values", first + 1, silent_second, flipped(first + 1, silent_second)},
      {"first_precinct_data", first, 24, 0x5A},
      {"first_precinct_middle_data", first, middle, 0xA5},
      {"first_precinct_length", first, 0, 0xFF},
      {"second_precinct_data", first + 1, 20, 0xC3},
      {"second_precinct_length", first + 1, 1, 0x00},
      {"precinct_after_the_two", first + 2, 0, 0xFF},
      {"precinct_after_data", first + 2, 22, 0x0F},
  };
  if (b.nly == 2) {
    const size_t upper_only = upper_only_damage_offset(b, frame, first);
    ASSERT_NE(upper_only, 0u);
    damages.push_back({"first_precinct_data_only_the_upper_job_meets", first, upper_only,
                       u8(frame.bytes[frame.precinct_offsets[first] + upper_only] ^ 0x10)});
  }
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<u8> bytes = frame.bytes;
    const size_t at = frame.precinct_offsets[d.precinct] + d.offset;
    ASSERT_LT(at, frame.precinct_offsets[d.precinct + 1]);
    bytes[at] = d.value;
    const ordered_result handed = decode_in_order(b, frame.bytes, bytes, job_run::bottom_up);
    const ordered_result decoded = decode_in_order(b, frame.bytes, bytes, job_run::bottom_up_without_handoffs);
    EXPECT_EQ(handed.rc, decoded.rc);
    EXPECT_TRUE(handed.pool_free);
    EXPECT_TRUE(decoded.pool_free);
    EXPECT_EQ(decoded.found_handed_over, 0u);
    if (handed.rc != 0) continue;
    EXPECT_EQ(first_differing_byte(handed.bytes, decoded.bytes), decoded.bytes.size());
    EXPECT_EQ(handed.timeouts + decoded.timeouts, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecodeHandoff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<decoder_case>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvik::test
