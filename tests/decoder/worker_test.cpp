// The worker's memory across memory management modes and sequences of plans,
// with an allocation failure injected at every step.
#include "decoder/worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/aligned_alloc.h"
#include "base/alloc_failure_hook.h"
#include "base/ret_codes.h"

namespace zorvik {
namespace {

struct picture {
  u32 line_width;
  u32 height;
  u32 slice_height;
  u32 cfa;  // 1: a colour-filter-array picture decoded at full resolution
  u8 nlt;   // 1: a quadratic non-linear transform
};

plan_key key_of(const picture& p) {
  plan_key key{};
  key.line_width = p.line_width;
  key.height = p.height;
  key.slice_height = p.slice_height;
  key.precinct_height = 4;
  key.frame_job_rows =
      static_cast<u32>(rows_per_job(4, static_cast<i32>(p.slice_height), static_cast<i32>(p.line_width), -1));
  key.jpeg_xs_family = 1;
  key.cfa = p.cfa;
  key.cfa_full = p.cfa;
  if (p.nlt != 0) {
    key.nlt_params.present = 1;
    key.nlt_params.type = kNltTypeQuadratic;
    key.nlt_params.param[0] = 1000;
    key.nlt_params.param[1] = 0;  // entry 0 is then p0
    key.nlt_params.param[5] = 1 << 16;
  }
  return key;
}

u64 jobs_of(const plan_key& key) {
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  return worker_count_jobs(key, counts, rows);
}

u32 slice_jobs_of(const plan_key& key) {
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  worker_count_jobs(key, counts, rows);
  return counts[JOB_KIND_SLICE];
}

i32 fit(worker* w, const plan_key& key) {
  w->key = key;
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  return worker_fit_memory(w, key, counts, rows);
}

struct worker_deleter {
  void operator()(worker* w) const { worker_destroy(w); }
};
using worker_ptr = std::unique_ptr<worker, worker_deleter>;

constexpr u32 kThreads = 2;
constexpr u32 kSlots = 3;

worker_ptr make_worker(u32 mode, u32 line_width, u32 height) {
  return worker_ptr(worker_create(kThreads, kSlots, mode, line_width, height));
}

// What the worker holds must agree with what it records: every recorded
// size is backed by memory, and no pointer outlives what it points into.
void expect_consistent(const worker* w, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_NE(w->work_areas, nullptr);
  const bool have_areas = w->cfa_buffers != nullptr;
  for (u32 t = 0; t < w->thread_count; ++t) {
    EXPECT_EQ(w->work_areas[t] != nullptr, have_areas) << "thread " << t;
  }
  if (!have_areas) {
    EXPECT_EQ(w->alloc_line_width, 0u);
    EXPECT_EQ(w->alloc_height, 0u);
    EXPECT_EQ(w->alloc_cfa, 0u);
  } else {
    const bool frame_buffers = w->cfa_buffers->decoded_rows != nullptr;
    EXPECT_EQ(frame_buffers, w->alloc_cfa == 1);
    EXPECT_EQ(w->cfa_buffers->pass_rows != nullptr, w->alloc_cfa == 1);
  }
  EXPECT_EQ(w->descs == nullptr, w->job_args == nullptr);
  if (w->descs == nullptr) {
    EXPECT_EQ(w->job_count, 0u);
  }
  for (u32 i = 0; w->descs != nullptr && i < w->job_count; ++i) {
    EXPECT_NE(w->descs[i], nullptr) << "descriptor " << i;
  }
  if (w->slot_rows == nullptr) {
    EXPECT_EQ(w->row_jobs, 0u);
  }
  const slice_data_row* rows_end = w->slot_rows + u64{w->row_jobs} * w->slot_count;
  for (u32 j = 0; w->job_args != nullptr && j < w->job_count && j < w->row_jobs; ++j) {
    const slice_data_row* row = w->job_args[j].slice.row;
    if (row != nullptr) {
      EXPECT_TRUE(row >= w->slot_rows && row < rows_end) << "slice job " << j;
    }
  }
}

// Sizes a successful fit of `key` must leave.
void expect_fits(const worker* w, const plan_key& key) {
  EXPECT_GE(w->alloc_line_width, key.line_width);
  EXPECT_GE(w->alloc_height, key.height);
  EXPECT_GE(w->job_count, jobs_of(key));
  EXPECT_GE(w->row_jobs, slice_jobs_of(key));
  if (key.cfa != 0) {
    EXPECT_EQ(w->alloc_cfa, 1u);
  }
  for (u32 j = 0; j < slice_jobs_of(key); ++j) {
    EXPECT_EQ(w->job_args[j].slice.row, worker_job_rows(const_cast<worker*>(w), j)) << "slice job " << j;
  }
  if (key.nlt_params.present != 0) {
    EXPECT_GT(w->nlt.count, 0);
  }
}

constexpr picture kSmall{512, 64, 16, 0, 0};
constexpr picture kLarge{2048, 256, 16, 0, 0};
constexpr picture kCfa{1024, 128, 16, 1, 0};
constexpr picture kSmallNlt{512, 64, 16, 0, 1};
constexpr picture kTall{512, 1024, 8, 0, 0};

struct fit_step {
  picture pic;
  bool fits;  // false: -40981
};

struct memory_case {
  const char* name;
  u32 mode;
  u32 default_line_width;
  u32 default_height;
  std::vector<fit_step> steps;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

const std::vector<memory_case>& memory_cases() {
  static const std::vector<memory_case> cases = {
      {"mode0_nothing_presized", 0, 0, 0, {{kSmall, false}}},
      {"mode0_presized_for_cfa", 0, 2048, 256, {{kCfa, true}, {kLarge, true}, {kSmall, true}, {kSmallNlt, true}}},
      {"mode0_too_wide", 0, 1024, 256, {{kSmall, true}, {kLarge, false}, {kSmall, true}}},
      {"mode0_too_tall", 0, 512, 512, {{kSmall, true}, {kTall, false}}},
      {"mode1_nothing_presized", 1, 0, 0, {{kSmall, true}, {kLarge, true}, {kSmall, true}, {kCfa, true}}},
      {"mode1_nlt_on_off", 1, 0, 0, {{kSmall, true}, {kSmallNlt, true}, {kSmall, true}, {kTall, true}}},
      {"mode2_follows", 2, 0, 0, {{kLarge, true}, {kSmall, true}, {kCfa, true}, {kSmallNlt, true}, {kSmall, true}}},
      {"mode2_presized", 2, 1024, 128, {{kSmall, true}, {kTall, true}, {kSmallNlt, true}}},
  };
  return cases;
}

i32 expected_result(const fit_step& step) {
  return step.fits ? static_cast<i32>(jobs_of(key_of(step.pic))) : RC_WORKER_REALLOC_NOT_ALLOWED;
}

void run_step(worker* w, const fit_step& step, const std::string& where) {
  SCOPED_TRACE(where);
  const plan_key key = key_of(step.pic);
  ASSERT_EQ(fit(w, key), expected_result(step));
  expect_consistent(w, where);
  if (step.fits) expect_fits(w, key);
}

class WorkerMemory : public ::testing::TestWithParam<memory_case> {
 protected:
  void TearDown() override { alloc_hook_reset(); }
};

TEST_P(WorkerMemory, SequenceGivesItsAllocationsOrRefusal) {
  const memory_case& c = GetParam();
  worker_ptr w = make_worker(c.mode, c.default_line_width, c.default_height);
  ASSERT_NE(w, nullptr);
  expect_consistent(w.get(), "created");
  for (size_t i = 0; i < c.steps.size(); ++i) run_step(w.get(), c.steps[i], "step " + std::to_string(i));
}

// For every step and every allocation that step makes: that allocation
// fails, the fit reports an allocation code and leaves the worker
// consistent, the same fit then succeeds, and the rest of the sequence runs
// as without the failure. Leaks are caught by the sanitizer build.
TEST_P(WorkerMemory, FailedAllocationAtAnyStepLeavesWorkerUsable) {
  const memory_case& c = GetParam();
  for (size_t failing = 0; failing < c.steps.size(); ++failing) {
    for (u64 k = 1;; ++k) {
      const std::string where = "step " + std::to_string(failing) + ", allocation " + std::to_string(k);
      worker_ptr w = make_worker(c.mode, c.default_line_width, c.default_height);
      ASSERT_NE(w, nullptr);
      for (size_t i = 0; i < failing; ++i) run_step(w.get(), c.steps[i], "replay " + std::to_string(i));

      const fit_step& step = c.steps[failing];
      const plan_key key = key_of(step.pic);
      alloc_fail_at(k);
      const i32 rc = fit(w.get(), key);
      const u64 made = alloc_count();
      alloc_hook_reset();
      if (made < k) {
        // The fit made fewer than k allocations: nothing failed.
        EXPECT_EQ(rc, expected_result(step)) << where;
        break;
      }
      SCOPED_TRACE(where);
      EXPECT_TRUE(rc == RC_WORKER_ALLOCATION_FAILED_1 || rc == RC_WORKER_ALLOCATION_FAILED_2 ||
                  rc == RC_WORKER_ALLOCATION_FAILED_3 || rc == RC_WORKER_ALLOCATION_FAILED_4 ||
                  rc == RC_WORKER_ALLOCATION_FAILED_5 || rc == RC_LAYOUT_ALLOCATION_FAILED)
          << "result " << rc;
      expect_consistent(w.get(), "after the failure");
      for (size_t i = failing; i < c.steps.size(); ++i) run_step(w.get(), c.steps[i], "then step " + std::to_string(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WorkerModes, WorkerMemory, ::testing::ValuesIn(memory_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerCreate, FailedAllocationAtAnyStepReturnsNull) {
  for (u32 mode : {0u, 1u, 2u}) {
    for (u64 k = 1;; ++k) {
      alloc_fail_at(k);
      worker* w = worker_create(kThreads, kSlots, mode, 1024, 64);
      const u64 made = alloc_count();
      alloc_hook_reset();
      if (made < k) {
        ASSERT_NE(w, nullptr) << "mode " << mode;
        worker_destroy(w);
        break;
      }
      EXPECT_EQ(w, nullptr) << "mode " << mode << ", allocation " << k;
      worker_destroy(w);
    }
  }
}

TEST(WorkerCreate, DefaultsPresizeNothing) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->alloc_line_width, 0u);
  EXPECT_EQ(w->alloc_height, 0u);
  EXPECT_EQ(w->alloc_cfa, 0u);
  EXPECT_EQ(w->job_count, 0u);
  EXPECT_EQ(w->row_jobs, 0u);
  EXPECT_EQ(w->slot_count, kSlots);
  EXPECT_EQ(w->nlt.count, 0);
  for (u32 s = 0; s < w->slot_count; ++s) {
    EXPECT_NE(w->slots[s].header, nullptr);
    EXPECT_EQ(w->slots[s].codestream, nullptr);
    EXPECT_EQ(w->slots[s].unmapper, nullptr);
  }
}

TEST(WorkerCreate, CountsBeyondTheirBoundsFail) {
  EXPECT_EQ(worker_create(kMaxThreadCount + 1, kSlots, 1, 0, 0), nullptr);
  EXPECT_EQ(worker_create(0xFFFFFFFFu, kSlots, 1, 0, 0), nullptr);
  EXPECT_EQ(worker_create(kThreads, kMaxSlotCount + 1, 1, 0, 0), nullptr);
  EXPECT_EQ(worker_create(kThreads, 0xFFFFFFFFu, 1, 0, 0), nullptr);
  worker_ptr w(worker_create(kThreads, kMaxSlotCount, 1, 0, 0));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->slot_count, kMaxSlotCount);
}

// Default sizes beyond any picture pre-size only what the largest picture a
// codestream can describe needs: its lines fit, and the frame buffers hold
// every component row of it.
TEST(WorkerCreate, DefaultsBeyondAnyPictureAreBoundedByTheLargestPicture) {
  worker_ptr w = make_worker(1, 0xFFFFFFFFu, 0);
  ASSERT_NE(w, nullptr);
  // Four components of 65535 samples, with padding, fit; nothing near the
  // raw value was taken.
  EXPECT_GE(w->alloc_line_width, 4u * 65535);
  EXPECT_LT(w->alloc_line_width, 4u * 65535 * 2);
  worker_ptr tall = make_worker(1, 0, 0xFFFFFFFFu);
  ASSERT_NE(tall, nullptr);
  EXPECT_GE(tall->row_jobs, 65535u);
  EXPECT_LT(tall->row_jobs, 2u * 65535);
}

TEST(WorkerCreate, SlotCountBelowTwoGivesTwo) {
  worker_ptr w(worker_create(1, 1, 1, 0, 0));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->slot_count, 2u);
}

// Mode 0 pre-sizes for one slice job per line and the frame buffers of a
// colour-filter-array picture.
TEST(WorkerCreate, Mode0PresizesWorstCase) {
  worker_ptr w = make_worker(0, 1024, 102);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->alloc_line_width, 1024u);
  EXPECT_EQ(w->alloc_height, 102u);
  EXPECT_EQ(w->alloc_cfa, 1u);
  EXPECT_EQ(w->row_jobs, 102u);
  EXPECT_GE(w->job_count, 103u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w->cfa_buffers->decoded_rows) % kBufferAlignment, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w->cfa_buffers->pass_rows) % kBufferAlignment, 0u);
  for (u32 t = 0; t < kThreads; ++t) {
    const thread_work_area* area = w->work_areas[t];
    for (const void* line : {static_cast<const void*>(area->coeff_lines), static_cast<const void*>(area->coarse_line_a),
                             static_cast<const void*>(area->coarse_line_b), static_cast<const void*>(area->fine_line_a),
                             static_cast<const void*>(area->fine_line_b)}) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % kBufferAlignment, 0u) << "thread " << t;
    }
  }
  // Frame buffers cover the height rounded up to whole 4-line rows.
  w->cfa_buffers->pass_rows[u64{104} * 1024 - 1] = 7;
  w->work_areas[1]->coeff_lines[u64{5} * 1024 - 1] = 7;
}

// Frame buffers belong to colour-filter-array pictures decoded at full
// resolution; at half resolution no job reads them, so none are taken.
TEST(WorkerMemoryModes, HalfResolutionColourFilterArrayPlanTakesNoFrameBuffers) {
  for (u32 mode : {1u, 2u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    worker_ptr w = make_worker(mode, 0, 0);
    ASSERT_NE(w, nullptr);
    plan_key half = key_of(kCfa);
    half.cfa_full = 0;
    ASSERT_EQ(fit(w.get(), half), static_cast<i32>(jobs_of(half)));
    EXPECT_EQ(w->alloc_cfa, 0u);
    EXPECT_EQ(w->cfa_buffers->decoded_rows, nullptr);
    EXPECT_EQ(w->cfa_buffers->pass_rows, nullptr);
    ASSERT_EQ(fit(w.get(), key_of(kCfa)), static_cast<i32>(jobs_of(key_of(kCfa))));
    EXPECT_EQ(w->alloc_cfa, 1u);
    EXPECT_NE(w->cfa_buffers->decoded_rows, nullptr);
  }
}

TEST(WorkerMemoryModes, Mode1KeepsMemoryForSmallerPicture) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_GT(fit(w.get(), key_of(kLarge)), 0);
  const thread_work_area* area = w->work_areas[0];
  const job_desc* const* descs = w->descs;
  const slice_data_row* rows = w->slot_rows;
  alloc_hook_reset();
  ASSERT_EQ(fit(w.get(), key_of(kSmall)), static_cast<i32>(jobs_of(key_of(kSmall))));
  EXPECT_EQ(alloc_count(), 0u);
  EXPECT_EQ(w->work_areas[0], area);
  EXPECT_EQ(w->descs, descs);
  EXPECT_EQ(w->slot_rows, rows);
  EXPECT_EQ(w->alloc_line_width, kLarge.line_width);
  EXPECT_EQ(w->alloc_height, kLarge.height);
  EXPECT_EQ(w->job_count, jobs_of(key_of(kLarge)));
}

TEST(WorkerMemoryModes, Mode2ShrinksToSmallerPicture) {
  worker_ptr w = make_worker(2, 0, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_GT(fit(w.get(), key_of(kCfa)), 0);
  ASSERT_GT(fit(w.get(), key_of(kSmall)), 0);
  EXPECT_EQ(w->alloc_line_width, kSmall.line_width);
  EXPECT_EQ(w->alloc_height, kSmall.height);
  EXPECT_EQ(w->alloc_cfa, 0u);
  EXPECT_EQ(w->cfa_buffers->decoded_rows, nullptr);
  EXPECT_EQ(w->job_count, jobs_of(key_of(kSmall)));
  EXPECT_EQ(w->row_jobs, slice_jobs_of(key_of(kSmall)));
}

TEST(WorkerMemoryModes, NltFlagAloneRebuildsOnlyTheTable) {
  for (u32 mode : {1u, 2u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    worker_ptr w = make_worker(mode, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_GT(fit(w.get(), key_of(kSmall)), 0);
    const thread_work_area* area = w->work_areas[0];
    const job_desc* const* descs = w->descs;
    const slice_data_row* rows = w->slot_rows;
    ASSERT_GT(fit(w.get(), key_of(kSmallNlt)), 0);
    EXPECT_EQ(w->work_areas[0], area);
    EXPECT_EQ(w->descs, descs);
    EXPECT_EQ(w->slot_rows, rows);
    EXPECT_EQ(w->nlt.count, 65537);
    EXPECT_EQ(w->nlt.entries[0], 1000u);
    ASSERT_GT(fit(w.get(), key_of(kSmall)), 0);
    EXPECT_EQ(w->work_areas[0], area);
    // Mode 2 lets the table go with the flag; mode 1 keeps it.
    EXPECT_EQ(w->nlt.entries == nullptr, mode == 2);
  }
}

// Descriptors come without successor room; the plan reserves each job's
// real edges.
TEST(WorkerJobDescs, SuccessorRoomIsReservedPerJob) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  const i32 total = fit(w.get(), key_of(kSmall));
  ASSERT_GT(total, 1);
  for (u32 i = 0; i < w->job_count; ++i) EXPECT_EQ(w->descs[i]->successor_capacity, 0u);
  ASSERT_EQ(worker_reserve_successors(w.get(), 1, 3), 0);
  EXPECT_GE(w->descs[1]->successor_capacity, 3u);
  EXPECT_EQ(w->descs[0]->successor_capacity, 0u);
  EXPECT_EQ(worker_reserve_successors(w.get(), w->job_count, 1), RC_WORKER_ALLOCATION_FAILED_4);
}

// A failed frame can leave a hand-over buffer named in its slot's word (its
// upper job never took it). When the next plan reallocates the buffers but
// keeps the words, the stale name must not survive into the new pool: the
// slot's next frame would give that buffer back while a job of another
// frame owns it, and two jobs would fill one buffer.
TEST(WorkerHandoffs, ReallocatedPoolInheritsNoStaleWord) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  const picture small{64, 256, 16, 0, 0};
  ASSERT_GE(fit(w.get(), key_of(small)), 0);
  ASSERT_GE(w->row_jobs, 2u);
  ASSERT_NE(w->handoffs.buffers, nullptr);
  const u32 rows = w->row_jobs;

  // Job 1 of slot 0 hands a buffer over that nobody takes.
  const slice_handoffs failed = worker_slice_handoffs(w.get(), 1, 0);
  handoff_buffer* left = handoff_claim(failed.pool);
  ASSERT_NE(left, nullptr);
  handoff_publish(failed.pool, failed.start, left);

  // A wider picture with as many slice jobs: new buffers, the same words.
  const picture wider{128, 256, 16, 0, 0};
  ASSERT_GE(fit(w.get(), key_of(wider)), 0);
  ASSERT_EQ(w->row_jobs, rows);
  const u64 all_free = (u64{1} << w->handoffs.count) - 1;
  ASSERT_EQ(w->handoffs.free_mask.load(), all_free);

  // A job of slot 1's frame owns a buffer while slot 0's next frame clears
  // its words.
  handoff_buffer* owned = handoff_claim(&w->handoffs);
  ASSERT_NE(owned, nullptr);
  const u64 owned_bit = u64{1} << (owned - w->handoffs.buffers);
  worker_clear_handoffs(w.get(), 0);
  EXPECT_EQ(w->handoffs.free_mask.load() & owned_bit, 0u) << "a buffer in use was given back";
  handoff_release(&w->handoffs, owned);
  EXPECT_EQ(w->handoffs.free_mask.load(), all_free);
}

// Words reallocated with the pool kept: a buffer a word still named goes
// back to the pool instead of staying claimed for good.
TEST(WorkerHandoffs, ReallocatedWordsGiveTheirBuffersBack) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_GE(fit(w.get(), key_of({64, 256, 16, 0, 0})), 0);
  ASSERT_GE(w->row_jobs, 2u);
  const u64 all_free = (u64{1} << w->handoffs.count) - 1;
  const slice_handoffs failed = worker_slice_handoffs(w.get(), 1, 0);
  handoff_publish(failed.pool, failed.start, handoff_claim(failed.pool));
  ASSERT_NE(w->handoffs.free_mask.load(), all_free);

  // The same picture in shorter slices: more slice jobs, the same buffers.
  const handoff_buffer* buffers = w->handoffs.buffers;
  const u32 rows = w->row_jobs;
  ASSERT_GE(fit(w.get(), key_of({64, 256, 8, 0, 0})), 0);
  ASSERT_GT(w->row_jobs, rows);
  ASSERT_EQ(w->handoffs.buffers, buffers);
  EXPECT_EQ(w->handoffs.free_mask.load(), all_free);
}

TEST(WorkerWaitSlot, ReturnsAtOnceWithNothingInFlight) {
  worker_ptr w = make_worker(1, 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(worker_wait_slot(w.get(), 0), 0);
  EXPECT_EQ(worker_wait_slot(w.get(), kSlots + 1), 0);
}

}  // namespace
}  // namespace zorvik
