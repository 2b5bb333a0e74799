// The frame plan: the shape of its job graph, the choice of slice decoder,
// when a push reuses the plan and when it drains and rebuilds it, and how
// failures of planning and of frames leave the decoder.
#include "decoder/frame_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/alloc_failure_hook.h"
#include "decoder/frame_harness.h"
#include "decoder/frame_jobs.h"
#include "decoder/locate.h"
#include "support/reference_formats.h"
#include "support/test_encoder.h"

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

u32 lprc_of(u32 row) { return 3 + row % 5; }

written_codestream small_codestream() { return codestream_of(small_nly2_spec(), lprc_of); }

u32 plan_jobs(worker* w) {
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  return static_cast<u32>(worker_count_jobs(w->key, counts, rows));
}

// A mark in the worker's copy of the locate job that only a rebuild clears.
constexpr i32 kMark = 777;
void mark_plan(worker* w) { w->descs[plan_jobs(w) - 1]->pending = kMark; }
bool plan_rebuilt(worker* w) { return w->descs[plan_jobs(w) - 1]->pending != kMark; }

std::set<i32> successors_of(const job_desc* job) {
  return std::set<i32>(job->successors, job->successors + job->successor_count);
}

TEST(FramePlanShape, PlainPictureHasSliceJobsThenTheLocateJob) {
  const written_codestream cs = small_codestream();  // 40 lines, slices of 8, 4-line precincts
  frame_harness f;
  int user = 0;
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame pushed = f.push(&user);
  ASSERT_EQ(pushed.rc, 0);
  ASSERT_EQ(f.pull(pushed.ticket), 0);

  worker* w = f.w;
  ASSERT_EQ(plan_jobs(w), 6u);
  for (u32 j = 0; j < 5; ++j) {
    SCOPED_TRACE("slice job " + std::to_string(j));
    const job_desc* job = w->descs[j];
    const slice_job_record& args = w->job_args[j].slice;
    EXPECT_EQ(job->fn, slice_job_function(w->key));
    EXPECT_EQ(job->args, &args);
    EXPECT_EQ(job->pending, 1);
    EXPECT_EQ(job->initial_pending, 1);
    EXPECT_EQ(job->successor_count, 0u);
    EXPECT_EQ(args.decoder, &f.dec);
    EXPECT_EQ(args.row, worker_job_rows(w, j));
    EXPECT_EQ(args.begin_cb, &test_begin_stripe);
    EXPECT_EQ(args.end_cb, &test_end_stripe);
    EXPECT_EQ(args.user, &user);
    EXPECT_EQ(args.first_line, 8 * j);
    EXPECT_EQ(args.line_count, 8u);
  }
  const job_desc* locate = w->descs[5];
  EXPECT_EQ(locate->fn, &locate_slices_job);
  EXPECT_EQ(locate->pending, 0);
  EXPECT_EQ(locate->initial_pending, 0);
  EXPECT_EQ(locate->successor_count, 0u);
  EXPECT_EQ(locate->args, &w->job_args[5]);
  EXPECT_EQ(w->job_args[5].locate.slice_jobs, 5u);
  EXPECT_EQ(w->job_args[5].locate.decoder, &f.dec);
}

TEST(FramePlanShape, LastShortSliceIsTakenOverByTheLastJob) {
  header_spec spec = small_nly2_spec();
  spec.pih.Hf = 44;  // 5 slices of 8 lines and one of 4 (one precinct row)
  const written_codestream cs = codestream_of(spec, lprc_of);
  frame_harness f;
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  ASSERT_EQ(f.pull(pushed.ticket), 0);
  ASSERT_EQ(plan_jobs(f.w), 6u);
  EXPECT_EQ(f.w->job_args[4].slice.first_line, 32u);
  EXPECT_EQ(f.w->job_args[4].slice.line_count, 12u);
}

std::vector<slice_run> in_line_order(std::vector<slice_run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const slice_run& a, const slice_run& b) { return a.first_line < b.first_line; });
  return runs;
}

// The slice jobs that ran for one push of the whole of `cs`, in line order;
// the frame must decode.
std::vector<slice_run> runs_of_whole_push(frame_harness& f, const written_codestream& cs) {
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame pushed = f.push();
  EXPECT_EQ(pushed.rc, 0);
  if (pushed.rc == 0) {
    EXPECT_EQ(f.pull(pushed.ticket), 0);
  }
  return in_line_order(f.recorder.take());
}

// A codestream wholly readable at the push is cut into fewer, longer jobs
// (one for one thread), whose bytes run from after the first slice header to
// the end of the picture; a progressive push keeps one job per slice. The
// change of division alone rebuilds the plan when nothing is in flight.
TEST(FramePlanShape, WholeCodestreamJobsTakeSeveralSlicesProgressiveOnesOne) {
  const written_codestream cs = small_codestream();  // 40 lines, 5 slices of 8
  frame_harness f(1, 3);
  const std::vector<slice_run> one_job = runs_of_whole_push(f, cs);
  ASSERT_EQ(one_job.size(), 1u);
  EXPECT_EQ(one_job[0].first_line, 0u);
  EXPECT_EQ(one_job[0].line_count, 40u);
  EXPECT_EQ(one_job[0].data, cs.bytes.data() + cs.header_length + 6);
  EXPECT_EQ(one_job[0].data + one_job[0].size, cs.bytes.data() + cs.precinct_ends.back());
  mark_plan(f.w);

  const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.header_length));
  const pushed_frame progressive = f.push();
  ASSERT_EQ(progressive.rc, 0);
  EXPECT_TRUE(plan_rebuilt(f.w));
  slot_raise_readable(&f.w->slots[s], static_cast<i64>(cs.bytes.size()));
  ASSERT_EQ(f.pull(progressive.ticket), 0);
  const std::vector<slice_run> per_slice = in_line_order(f.recorder.take());
  ASSERT_EQ(per_slice.size(), 5u);
  for (u32 j = 0; j < 5; ++j) {
    EXPECT_EQ(per_slice[j].first_line, 8 * j);
    EXPECT_EQ(per_slice[j].line_count, 8u);
    EXPECT_EQ(per_slice[j].data, cs.bytes.data() + cs.slice_offsets[j] + 6);
  }
}

// Two threads and twenty slices: eight jobs of one to four slices, each
// starting just after its own first slice header and reaching two precinct
// rows into the next job's lines.
TEST(FramePlanShape, SeveralSlicesPerJobStartAtTheirFirstSliceHeader) {
  header_spec spec = small_nly2_spec();
  spec.pih.Hf = 160;  // 20 slices of 8 lines
  const written_codestream cs = codestream_of(spec, lprc_of);
  frame_harness f(2, 3);
  const std::vector<slice_run> runs = runs_of_whole_push(f, cs);
  ASSERT_EQ(runs.size(), 8u);
  u32 next_line = 0;
  for (const slice_run& run : runs) {
    SCOPED_TRACE("job at line " + std::to_string(run.first_line));
    EXPECT_EQ(run.first_line, next_line);
    EXPECT_TRUE(run.line_count % 8 == 0 && run.line_count >= 8 && run.line_count <= 32) << run.line_count;
    const u32 first_slice = run.first_line / 8;
    EXPECT_EQ(run.data, cs.bytes.data() + cs.slice_offsets[first_slice] + 6);
    const u32 end_line = run.first_line + run.line_count;
    // The look-ahead: two precinct rows past the job's lines (none at the end).
    const u32 last_row = std::min<u32>(end_line + 8, 160) / 4 - 1;
    EXPECT_EQ(run.data + run.size, cs.bytes.data() + cs.precinct_ends[last_row]);
    next_line = end_line;
  }
  EXPECT_EQ(next_line, 160u);
}

// 20 component rows, 2-line precincts, slices and whole-frame bands of 8
// rows: slice jobs 0-2, pass jobs 3-5, output jobs 6-8, the locate job 9.
// Edges worked out by hand from the row windows (a band's rows and one row
// on each side; a slice job's rows plus one precinct row).
TEST(FramePlanShape, ColourFilterArrayPictureAddsWholeFrameJobsWithCrossSlotEdges) {
  const written_codestream cs = codestream_of(small_cfa_spec(), lprc_of);
  frame_harness f;
  const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  ASSERT_EQ(f.w->slots[s].header->Hf, 20u);
  ASSERT_EQ(f.w->slots[s].header->cfa_pad_lines, 0u);
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  // The whole-frame jobs run after the recorded slice jobs; the first output
  // job fails at the harness's begin-stripe callback, which hands out no
  // buffer.
  EXPECT_EQ(f.pull(pushed.ticket), RC_BEGIN_STRIPE_RETURNED_NULL);
  EXPECT_GE(f.recorder.take().size(), 2u);

  worker* w = f.w;
  ASSERT_EQ(w->key.frame_job_rows, 8u) << "a level-2 cache below 8 KiB changes the bands";
  ASSERT_EQ(plan_jobs(w), 10u);
  struct expected_job {
    job_fn fn;
    i32 pending;
    i32 initial_pending;
    std::set<i32> successors;
  };
  const job_fn slice = slice_job_function(w->key);
  const expected_job expected[] = {
      {slice, 1, 5, {3, 4}},                       // slice 0: rows 0-7
      {slice, 1, 7, {3, 4, 5}},                    // slice 1: rows 8-15
      {slice, 1, 5, {4, 5}},                       // slice 2: rows 16-19
      {frame_pass_job, 2, 4, {0, 1, 6, 7}},        // pass 0
      {frame_pass_job, 3, 6, {0, 1, 2, 6, 7, 8}},  // pass 1
      {frame_pass_job, 2, 4, {1, 2, 7, 8}},        // pass 2
      {frame_output_job, 2, 2, {3, 4, 0, 1}},      // output 0
      {frame_output_job, 3, 3, {3, 4, 5, 0, 1, 2}},
      {frame_output_job, 2, 2, {4, 5, 1, 2}},
      {locate_slices_job, 0, 0, {}},
  };
  for (u32 i = 0; i < 10; ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    const job_desc* job = w->descs[i];
    EXPECT_EQ(job->fn, expected[i].fn);
    EXPECT_EQ(job->args, &w->job_args[i]);
    EXPECT_EQ(job->pending, expected[i].pending);
    EXPECT_EQ(job->initial_pending, expected[i].initial_pending);
    EXPECT_EQ(successors_of(job), expected[i].successors);
    EXPECT_EQ(job->successor_count, expected[i].successors.size());  // no edge twice
  }
  const u32 bands[][2] = {{0, 8}, {8, 8}, {16, 4}};
  for (u32 b = 0; b < 3; ++b) {
    EXPECT_EQ(w->job_args[3 + b].pass.first_row, bands[b][0]);
    EXPECT_EQ(w->job_args[3 + b].pass.row_count, bands[b][1]);
    EXPECT_EQ(w->job_args[6 + b].output.first_row, bands[b][0]);
    EXPECT_EQ(w->job_args[6 + b].output.row_count, bands[b][1]);
    EXPECT_EQ(w->job_args[6 + b].output.begin_cb, &test_begin_stripe);
  }
  EXPECT_EQ(w->job_args[9].locate.slice_jobs, 3u);
}

TEST(FramePlanShape, ReducedColourFilterArrayPictureHasNoWholeFrameJobs) {
  const written_codestream cs = codestream_of(small_cfa_spec(), lprc_of);
  frame_harness f;
  const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  f.w->slots[s].header->cfa_half_res = 1;
  f.w->slots[s].header->proxy_w = 1;
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(pushed.ticket), 0);
  EXPECT_EQ(plan_jobs(f.w), 4u);
  EXPECT_EQ(f.w->descs[3]->fn, &locate_slices_job);
}

// Each slice-decoder entry answers with its own code.
template <i32 Code>
i32 answer(u32, u32, slice_job_args*) {
  return Code;
}

TEST(FramePlanChoice, SliceJobsRunTheDecoderOfTheirFamilyPrecinctHeightAndResolution) {
  struct choice {
    u32 family, precinct_height, reduced;
    i32 expected;
  };
  const choice cases[] = {
      {1, 4, 1, -1001}, {1, 4, 0, -1002}, {1, 2, 1, -1003},
      {1, 2, 0, -1004}, {1, 1, 0, -1004},  // any height but 4 counts as 2
      {0, 4, 1, -1005}, {0, 2, 0, -1006},
  };
  scoped_slice_decoders restore(&answer<0>);
  dispatch_override_slice_decoder(slice_decoder_entry::nly2_proxy, &answer<-1001>);
  dispatch_override_slice_decoder(slice_decoder_entry::nly2_full, &answer<-1002>);
  dispatch_override_slice_decoder(slice_decoder_entry::nly1_proxy, &answer<-1003>);
  dispatch_override_slice_decoder(slice_decoder_entry::nly1_full, &answer<-1004>);
  dispatch_override_slice_decoder(slice_decoder_entry::rdd35_proxy, &answer<-1005>);
  dispatch_override_slice_decoder(slice_decoder_entry::rdd35_full, &answer<-1006>);
  for (const choice& c : cases) {
    plan_key key{};
    key.jpeg_xs_family = c.family;
    key.precinct_height = c.precinct_height;
    key.reduced = c.reduced;
    slice_job_record args{};
    EXPECT_EQ(slice_job_function(key)(0, 0, &args, nullptr), c.expected)
        << "family " << c.family << ", precinct height " << c.precinct_height << ", reduced " << c.reduced;
  }
}

// Where the library's own slice decoders put the lines of a YUV16 planar
// frame: the reference layout.
struct captured_frame {
  std::vector<output_plane> planes;
  std::vector<u8> bytes;
};

u8* capture_begin(u32, u32 plane, i32 line, u64 size, void* user) {
  auto* out = static_cast<captured_frame*>(user);
  if (plane >= out->planes.size() || line < 0 || static_cast<u32>(line) >= out->planes[plane].lines ||
      size > out->planes[plane].stride_bytes) {
    return nullptr;
  }
  return out->bytes.data() + out->planes[plane].offset + out->planes[plane].stride_bytes * static_cast<u32>(line);
}

TEST(FramePlanChoice, PushedFrameRunsItsLocateJobAndTheLibrarysSliceDecoders) {
  // 64 x 40, three components, slices of 8 lines, 4-line precincts.
  encoder_settings settings;
  settings.NLx = 3;
  settings.NLy = 2;
  settings.slice_height = 8;
  settings.coding = gcli_coding::vertical;
  encoded_frame frame;
  std::string error;
  ASSERT_TRUE(encode_image(make_test_image(64, 40, 10, 3, false, 9), settings, &frame, &error)) << error;
  frame_harness f;
  dispatch_reset_table();  // the library's own slice decoders
  const u32 s = f.prepare(frame.bytes, static_cast<i64>(frame.bytes.size()));
  f.w->slots[s].output_format = ZORVIK_FORMAT_YUV16_PLANAR;
  captured_frame out;
  out.planes = reference_planes(frame, ZORVIK_FORMAT_YUV16_PLANAR);
  out.bytes.assign(out.planes.back().offset + out.planes.back().stride_bytes * out.planes.back().lines, 0);
  const pushed_frame pushed = f.push(&out, capture_begin, nullptr);
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(pushed.ticket), RC_SUCCESS);
  EXPECT_TRUE(f.recorder.take().empty());
  EXPECT_EQ(out.bytes, reference_output(frame, ZORVIK_FORMAT_YUV16_PLANAR));
}

TEST(FramePlanReuse, EqualKeyReusesThePlanWithoutDraining) {
  const written_codestream cs = small_codestream();
  frame_harness f(2, 3);
  // Frame A waits in its locate job for bytes that are not readable yet.
  const u32 a = f.prepare(cs.bytes, static_cast<i64>(cs.header_length));
  const pushed_frame first = f.push();
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.ticket, a);
  mark_plan(f.w);

  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame second = f.push();
  ASSERT_EQ(second.rc, 0);
  EXPECT_NE(second.ticket, first.ticket);
  EXPECT_EQ(thread_pool_in_flight(f.w->pool), 2u) << "the push must not wait for frame A";
  EXPECT_FALSE(plan_rebuilt(f.w));

  slot_raise_readable(&f.w->slots[a], static_cast<i64>(cs.bytes.size()));
  EXPECT_EQ(f.pull(first.ticket), 0);
  EXPECT_EQ(f.pull(second.ticket), 0);
  EXPECT_EQ(f.recorder.take().size(), 10u);
}

struct key_change {
  const char* name;
  // Prepares the second frame with one key field changed and pushes it.
  pushed_frame (*push_changed)(frame_harness& f, const written_codestream& base);
};

int other_user = 0;

const key_change kKeyChanges[] = {
    {"UserPointer",
     [](frame_harness& f, const written_codestream& base) {
       f.prepare(base.bytes, static_cast<i64>(base.bytes.size()));
       return f.push(&other_user);
     }},
    {"BeginCallback",
     [](frame_harness& f, const written_codestream& base) {
       f.prepare(base.bytes, static_cast<i64>(base.bytes.size()));
       return f.push(nullptr, other_begin_stripe);
     }},
    {"EndCallback",
     [](frame_harness& f, const written_codestream& base) {
       f.prepare(base.bytes, static_cast<i64>(base.bytes.size()));
       return f.push(nullptr, test_begin_stripe, nullptr);
     }},
    {"ReducedResolution",
     [](frame_harness& f, const written_codestream& base) {
       const u32 s = f.prepare(base.bytes, static_cast<i64>(base.bytes.size()));
       f.w->slots[s].header->cut_v = 1;
       return f.push();
     }},
    {"PictureHeight",
     [](frame_harness& f, const written_codestream&) {
       header_spec spec = small_nly2_spec();
       spec.pih.Hf = 48;
       static const written_codestream taller = codestream_of(spec, lprc_of);
       f.prepare(taller.bytes, static_cast<i64>(taller.bytes.size()));
       return f.push();
     }},
    {"TransformParameters",
     [](frame_harness& f, const written_codestream&) {
       header_spec spec = small_nly2_spec();
       spec.ext.nlt.v ^= 1;
       static const written_codestream other = codestream_of(spec, lprc_of);
       f.prepare(other.bytes, static_cast<i64>(other.bytes.size()));
       return f.push();
     }},
};

class FramePlanRebuild : public ::testing::TestWithParam<key_change> {};

TEST_P(FramePlanRebuild, ChangedKeyFieldRebuildsAndTheFrameDecodes) {
  const written_codestream cs = small_codestream();
  frame_harness f;
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame first = f.push();
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(f.pull(first.ticket), 0);
  mark_plan(f.w);

  const pushed_frame second = GetParam().push_changed(f, cs);
  ASSERT_EQ(second.rc, 0);
  EXPECT_TRUE(plan_rebuilt(f.w));
  EXPECT_EQ(f.pull(second.ticket), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, FramePlanRebuild, ::testing::ValuesIn(kKeyChanges),
                         [](const ::testing::TestParamInfo<key_change>& info) { return std::string(info.param.name); });

TEST(FramePlanReuse, ChangedKeyWaitsUntilNothingIsInFlight) {
  const written_codestream cs = small_codestream();
  frame_harness f(2, 3);
  const u32 a = f.prepare(cs.bytes, static_cast<i64>(cs.header_length));
  const pushed_frame first = f.push();
  ASSERT_EQ(first.rc, 0);

  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  auto second = std::async(std::launch::async, [&] { return f.push(&other_user); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "a rebuild must drain first";
  EXPECT_EQ(thread_pool_in_flight(f.w->pool), 1u);

  slot_raise_readable(&f.w->slots[a], static_cast<i64>(cs.bytes.size()));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  const pushed_frame pushed = second.get();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_EQ(f.pull(first.ticket), 0);
  EXPECT_EQ(f.pull(pushed.ticket), 0);
}

TEST(FramePlanFailure, FrameAfterAFailedFrameRebuildsAndDecodes) {
  const written_codestream cs = small_codestream();
  frame_harness f;
  f.recorder.result = RC_GCLI_LENGTH_MISMATCH;
  f.recorder.fail_first_line = 16;
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame failed = f.push();
  ASSERT_EQ(failed.rc, 0);
  EXPECT_EQ(f.pull(failed.ticket), RC_GCLI_LENGTH_MISMATCH);
  mark_plan(f.w);

  f.recorder.result = 0;
  f.recorder.take();
  f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
  const pushed_frame next = f.push();
  ASSERT_EQ(next.rc, 0);
  EXPECT_TRUE(plan_rebuilt(f.w)) << "an equal key must not reuse the plan while a failure is pending";
  EXPECT_EQ(f.pull(next.ticket), 0) << "the frame's result is its own";
  EXPECT_EQ(f.recorder.take().size(), 5u);
}

TEST(FramePlanFailure, PlanThatCannotBeFittedIsNeverCommittedNorReused) {
  const written_codestream cs = small_codestream();
  // Memory mode 0, sized for pictures of 8 lines: the 40-line picture needs more.
  frame_harness f(2, 3, 0, 0, 4096, 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
    const pushed_frame pushed = f.push();
    EXPECT_EQ(pushed.rc, RC_WORKER_REALLOC_NOT_ALLOWED) << "attempt " << attempt;
    EXPECT_EQ(pushed.ticket, 0xFFFFFFFFu);
    EXPECT_EQ(thread_pool_in_flight(f.w->pool), 0u);
  }
  EXPECT_TRUE(f.recorder.take().empty());
}

TEST(FramePlanFailure, EveryAllocationFailureIsReportedAndTheNextPushRecovers) {
  const written_codestream cs = small_codestream();
  header_spec taller_spec = small_nly2_spec();
  taller_spec.pih.Hf = 64;
  const written_codestream taller = codestream_of(taller_spec, lprc_of);
  bool reached_success = false;
  for (u64 k = 1; k < 200 && !reached_success; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    frame_harness f;
    // A first plan, so that the failing fit has memory to replace.
    f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
    const pushed_frame first = f.push();
    ASSERT_EQ(first.rc, 0);
    ASSERT_EQ(f.pull(first.ticket), 0);
    f.recorder.take();

    f.prepare(taller.bytes, static_cast<i64>(taller.bytes.size()));
    alloc_fail_at(k);
    const pushed_frame failing = f.push();
    alloc_hook_reset();
    if (failing.rc == 0) {
      reached_success = true;
      EXPECT_EQ(f.pull(failing.ticket), 0);
      continue;
    }
    EXPECT_LT(failing.rc, 0);
    EXPECT_EQ(thread_pool_in_flight(f.w->pool), 0u);
    // Same key again: the plan must be rebuilt, not reused half-made.
    f.prepare(taller.bytes, static_cast<i64>(taller.bytes.size()));
    const pushed_frame next = f.push();
    ASSERT_EQ(next.rc, 0);
    EXPECT_EQ(f.pull(next.ticket), 0);
    const std::vector<slice_run> runs = f.recorder.take();
    EXPECT_EQ(runs.size(), 8u);
    for (const slice_run& run : runs) {
      EXPECT_EQ(run.data, taller.bytes.data() + taller.slice_offsets[run.first_line / 8] + 6);
    }
  }
  EXPECT_TRUE(reached_success);
}

// Every frame fails in its third slice job while the next one is pushed, so
// pushes keep meeting a failure between their test of the pool's error and
// their commit. Every push must still commit its own frame, and nothing may
// hang.
TEST(FramePlanFailure, FailuresRacingPushesNeverHang) {
  const written_codestream cs = small_codestream();
  frame_harness f(3, 2);
  f.recorder.result = RC_DATA_LENGTH_MISMATCH;
  f.recorder.fail_first_line = 16;
  u32 previous = 0xFFFFFFFFu;
  for (int i = 0; i < 60; ++i) {
    f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
    const pushed_frame pushed = f.push();
    ASSERT_EQ(pushed.rc, 0);
    ASSERT_LT(pushed.ticket, f.w->slot_count);
    if (previous != 0xFFFFFFFFu) {
      const ret_code rc = f.pull(previous);
      EXPECT_TRUE(rc == RC_DATA_LENGTH_MISMATCH || rc == RC_PREVIOUS_SLOT_FAILED || rc == RC_WORKER_STICKY_ERROR) << rc;
    }
    previous = pushed.ticket;
  }
  f.pull(previous);
}

// A colour-filter-array picture applies the transform table to every sample;
// a transform without a table (the exponent form) cannot be decoded.
TEST(FramePlanTransform, ColourFilterArrayFrameWithoutTableIsRefusedBeforeAnyJob) {
  header_spec spec = preset_cfa();
  spec.pih.Wf = 256;
  spec.pih.Hf = 64;
  spec.pih.Hsl = 4;
  spec.pih.Bw = 16;
  spec.ext.nlt.t2 = 0;
  spec.ext.nlt.parameter_form = false;
  const written_codestream cs = codestream_of(spec, lprc_of);
  frame_harness f;
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second push finds an equal key
    const u32 s = f.prepare(cs.bytes, static_cast<i64>(cs.bytes.size()));
    ASSERT_EQ(f.w->slots[s].header->nlt_type, 0);
    const pushed_frame pushed = f.push();
    EXPECT_EQ(pushed.rc, RC_NLT_UNSUPPORTED_70) << "attempt " << attempt;
    EXPECT_EQ(thread_pool_in_flight(f.w->pool), 0u);
  }
  EXPECT_TRUE(f.recorder.take().empty());

  // A transform with a table plans and runs (up to the whole-frame jobs).
  const written_codestream tabled = codestream_of(small_cfa_spec(), lprc_of);
  f.prepare(tabled.bytes, static_cast<i64>(tabled.bytes.size()));
  const pushed_frame pushed = f.push();
  ASSERT_EQ(pushed.rc, 0);
  EXPECT_GT(f.w->nlt.count, 0);
  EXPECT_EQ(f.pull(pushed.ticket), RC_BEGIN_STRIPE_RETURNED_NULL);
}

}  // namespace
}  // namespace zorvik
