// Job pool tests: scheduler stress on plan-shaped graphs, the failure table of
// the slot ring, and the pool's edge cases (slot counts, pulls, loads, memory).
#include "pool/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ret_codes.h"
#include "support/bounded_call.h"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// Aborts the process with a message when a test runs longer than its limit,
// so that a hang in the pool becomes a failure instead of a stuck run.
class watchdog {
 public:
  explicit watchdog(std::string name, std::chrono::seconds limit = 60s)
      : name_(std::move(name)), thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: '%s' still running after %lld s, aborting\n", name_.c_str(),
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// A job graph as the frame plan builds it: slice jobs, optional pass and output
// jobs with their cross-slot back-edges, and the locate job last.

struct graph {
  u32 slice_jobs = 0;
  std::vector<job_desc> descs;
  std::vector<std::vector<i32>> successors;
  std::vector<std::vector<u32>> same_frame_preds;      // must have run for this frame
  std::vector<std::vector<u32>> previous_frame_preds;  // must have run for the previous frame
  u32 locate_index() const { return static_cast<u32>(descs.size() - 1); }
  u32 size() const { return static_cast<u32>(descs.size()); }
};

void add_edge(graph& g, u32 from, u32 to) {
  g.successors[from].push_back(static_cast<i32>(to));
  g.descs[to].pending++;
  g.descs[to].initial_pending++;
  g.same_frame_preds[to].push_back(from);
}

// Back-edge: `from` (later in the frame) releases `to` for the next frame.
void add_back_edge(graph& g, u32 from, u32 to) {
  g.successors[from].push_back(static_cast<i32>(to));
  g.descs[to].initial_pending++;
  g.previous_frame_preds[to].push_back(from);
}

void start_graph(graph& g, u32 jobs) {
  g.descs.assign(jobs, job_desc{});
  g.successors.assign(jobs, {});
  g.same_frame_preds.assign(jobs, {});
  g.previous_frame_preds.assign(jobs, {});
}

void finish_graph(graph& g) {
  for (u32 i = 0; i < g.size(); ++i) {
    g.descs[i].successor_count = static_cast<u32>(g.successors[i].size());
    g.descs[i].successors = g.successors[i].empty() ? nullptr : g.successors[i].data();
    g.descs[i].successor_capacity = g.successors[i].size();
  }
}

// n slice jobs released by the locate job, plus random forward edges between
// slice jobs (0 or more per job).
graph plain_graph(u32 n, std::mt19937& rng) {
  graph g;
  g.slice_jobs = n;
  start_graph(g, n + 1);
  for (u32 j = 0; j < n; ++j) {
    g.descs[j].pending = g.descs[j].initial_pending = 1;  // the locate job's release
    g.same_frame_preds[j].push_back(n);
  }
  for (u32 j = 0; j + 1 < n; ++j) {
    const u32 edges = rng() % 3;
    for (u32 e = 0; e < edges; ++e) {
      const u32 to = j + 1 + rng() % (n - j - 1);
      if (std::find(g.successors[j].begin(), g.successors[j].end(), static_cast<i32>(to)) == g.successors[j].end()) {
        add_edge(g, j, to);
        add_back_edge(g, to, j);  // as the plan does: j never runs two frames ahead of `to`
      }
    }
  }
  finish_graph(g);
  return g;
}

// A colour-filter-array plan of a picture of `height` rows: slice jobs of
// `slice_height` lines, pass and output jobs of `rows` rows, precinct height 4,
// with the same windows and back-edges as the frame plan.
graph cfa_graph(u32 height, u32 slice_height, u32 rows, u32 pad_lines) {
  const u32 precinct = 4;
  const u32 n = (height + slice_height - 1) / slice_height;
  const u32 passes = (height + rows - 1) / rows;
  const u32 out_height = height - pad_lines / 2;
  const u32 outputs = (out_height + rows - 1) / rows;
  graph g;
  g.slice_jobs = n;
  start_graph(g, n + passes + outputs + 1);
  const u32 locate = n + passes + outputs;
  auto slice_first = [&](u32 q) { return q * slice_height; };
  auto slice_count = [&](u32 q) { return q + 1 == n ? height - q * slice_height : slice_height; };
  for (u32 q = 0; q < n; ++q) {
    g.descs[q].pending = g.descs[q].initial_pending = 1;
    g.same_frame_preds[q].push_back(locate);
  }
  auto window = [&](u32 first, u32 count, u32* lo, u32* hi) {
    *lo = first > 0 ? first - 1 : 0;
    *hi = std::min(first + count, height - 1);
  };
  for (u32 p = 0; p < passes; ++p) {
    const u32 job = n + p, first = p * rows, count = p + 1 == passes ? height - first : rows;
    u32 lo, hi;
    window(first, count, &lo, &hi);
    for (u32 q = 0; q < n; ++q) {
      if (slice_first(q) <= hi && slice_first(q) + slice_count(q) + precinct > lo) {
        add_edge(g, q, job);
        add_back_edge(g, job, q);
      }
    }
  }
  for (u32 o = 0; o < outputs; ++o) {
    const u32 job = n + passes + o, first = o * rows, count = o + 1 == outputs ? out_height - first : rows;
    u32 lo, hi;
    window(first, count, &lo, &hi);
    for (u32 p = 0; p < passes; ++p) {
      const u32 pf = p * rows, pc = p + 1 == passes ? height - pf : rows;
      if (pf <= hi && pf + pc > lo) {
        add_edge(g, n + p, job);
        add_back_edge(g, job, n + p);
      }
    }
    for (u32 q = 0; q < n; ++q) {
      if (slice_first(q) <= hi && slice_first(q) + slice_count(q) + precinct > lo) add_back_edge(g, job, q);
    }
  }
  finish_graph(g);
  return g;
}

// ---------------------------------------------------------------------------
// A simulated decoder: the pool, the plan, one argument per slot (the frame
// number the push stored there) and per-job per-frame run counters.

struct simulation;

struct job_args {
  simulation* sim;
  u32 index;
};

struct simulation {
  thread_pool* pool = nullptr;
  graph plan;
  std::vector<job_args> args;
  std::vector<u64> slot_frame;  // written by the push before its commit
  u64 frames = 0;
  std::unique_ptr<std::atomic<u32>[]> runs;  // [frame * jobs + job]
  std::atomic<u32> violations{0};
  std::string first_violation;
  std::mutex violation_mutex;
  bool plan_loaded = false;
  u64 plan_first_frame = 0;  // first frame pushed with the current plan load

  // Failure injection: frame -> (job, code).
  std::map<u64, std::pair<u32, i32>> failures;
  // Gates: the gated job (every job but the locate job when kAllJobs) waits
  // until the gate of its frame is open.
  static constexpr u32 kAllJobs = ~0u;
  bool use_gates = false;
  u32 gated_job = kAllJobs;
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  std::vector<bool> gate_open;
  // While set, the locate job waits, so that nothing of the frames pushed
  // meanwhile runs yet.
  bool hold_locate = false;

  std::atomic<u32>& run(u64 frame, u32 job) { return runs[frame * plan.size() + job]; }

  void violation(const std::string& text) {
    if (violations.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> lock(violation_mutex);
      first_violation = text;
    }
  }

  void set_locate_hold(bool hold) {
    {
      std::lock_guard<std::mutex> lock(gate_mutex);
      hold_locate = hold;
    }
    gate_cv.notify_all();
  }

  void open_gate(u64 frame) {
    {
      std::lock_guard<std::mutex> lock(gate_mutex);
      gate_open[frame] = true;
    }
    gate_cv.notify_all();
  }
};

std::string describe(const char* what, u32 job, u64 frame) {
  return std::string(what) + " job " + std::to_string(job) + " frame " + std::to_string(frame);
}

i32 simulated_job(u32 thread_index, u32 slot, void* raw, job_desc*) {
  auto* a = static_cast<job_args*>(raw);
  simulation& sim = *a->sim;
  (void)thread_index;
  const u64 frame = sim.slot_frame[slot];
  if (frame >= sim.frames) {
    sim.violation(describe("ran for an unknown frame:", a->index, frame));
    return 0;
  }
  for (u32 p : sim.plan.same_frame_preds[a->index]) {
    if (sim.run(frame, p).load() != 1) sim.violation(describe("predecessor missing before", a->index, frame));
  }
  if (frame > sim.plan_first_frame) {
    for (u32 p : sim.plan.previous_frame_preds[a->index]) {
      if (sim.run(frame - 1, p).load() != 1)
        sim.violation(describe("previous-frame predecessor missing before", a->index, frame));
    }
  }
  const bool gated =
      sim.gated_job == simulation::kAllJobs ? a->index != sim.plan.locate_index() : a->index == sim.gated_job;
  if (sim.use_gates) {
    std::unique_lock<std::mutex> lock(sim.gate_mutex);
    if (gated) sim.gate_cv.wait(lock, [&] { return sim.gate_open[frame]; });
    if (a->index == sim.plan.locate_index()) sim.gate_cv.wait(lock, [&] { return !sim.hold_locate; });
  }
  // Counted before the locate job releases the slice jobs: they may start
  // while it still runs.
  if (sim.run(frame, a->index).fetch_add(1) != 0) sim.violation(describe("ran twice:", a->index, frame));
  if (a->index == sim.plan.locate_index()) {
    for (u32 j = 0; j < sim.plan.slice_jobs; ++j) thread_pool_release_job(sim.pool, j);
  }
  auto failure = sim.failures.find(frame);
  if (failure != sim.failures.end() && failure->second.first == a->index) return failure->second.second;
  return 0;
}

// Owns a pool and a simulation; push() follows the frame plan's steps.
class pool_fixture {
 public:
  pool_fixture(u32 threads, u32 slots, graph plan, u64 frames, u32 memory_mode = 1) {
    sim_.plan = std::move(plan);
    sim_.frames = frames;
    sim_.runs.reset(new std::atomic<u32>[frames * sim_.plan.size()]());
    sim_.gate_open.assign(frames, false);
    sim_.args.resize(sim_.plan.size());
    for (u32 i = 0; i < sim_.plan.size(); ++i) {
      sim_.args[i] = {&sim_, i};
      sim_.plan.descs[i].fn = simulated_job;
      sim_.plan.descs[i].args = &sim_.args[i];
    }
    sim_.pool = thread_pool_create(threads, slots, sim_.plan.size(), memory_mode);
    sim_.slot_frame.assign(sim_.pool ? thread_pool_slot_count(sim_.pool) : 0, ~u64{0});
  }
  ~pool_fixture() { thread_pool_destroy(sim_.pool); }

  simulation& sim() { return sim_; }
  thread_pool* pool() { return sim_.pool; }

  i32 load() {
    std::vector<const job_desc*> pointers;
    for (const job_desc& d : sim_.plan.descs) pointers.push_back(&d);
    return thread_pool_load_jobs(sim_.pool, pointers.data(), static_cast<u32>(pointers.size()));
  }

  // The push: pick the slot, store the frame's argument, rebuild when the
  // plan is not loaded or a failure is pending, commit (rebuilding once more
  // when the commit finds the sticky error set). Returns the ticket or a code.
  i32 push(u64 frame) {
    thread_pool* pool = sim_.pool;
    thread_pool_api_lock(pool);
    const u32 slot = thread_pool_next_slot(pool);
    sim_.slot_frame[slot] = frame;
    i32 ticket = 0;
    if (!sim_.plan_loaded || thread_pool_get_error(pool) != 0) {
      ticket = rebuild(frame);
      if (ticket != 0) {
        thread_pool_api_unlock(pool);
        return ticket;
      }
    }
    ticket = thread_pool_commit_slot(pool);
    if (ticket == RC_WORKER_STICKY_ERROR) {
      const i32 rc = rebuild(frame);
      ticket = rc != 0 ? rc : thread_pool_commit_slot(pool);
    }
    if (ticket >= 0) thread_pool_wake(pool);
    thread_pool_api_unlock(pool);
    return ticket;
  }

  i32 rebuild(u64 frame) {
    thread_pool_drain(sim_.pool);
    sim_.plan_first_frame = frame;
    const i32 rc = load();
    sim_.plan_loaded = rc == 0;
    return rc;
  }

  bool frame_complete(u64 frame) {
    for (u32 j = 0; j < sim_.plan.size(); ++j)
      if (sim_.run(frame, j).load() != 1) return false;
    return true;
  }

 private:
  simulation sim_;
};

// ---------------------------------------------------------------------------
// Scheduler stress.

struct stress_case {
  const char* shape;
  u32 slots;
  u32 threads;
  u64 frames;
};

void PrintTo(const stress_case& c, std::ostream* os) {
  *os << c.shape << " S=" << c.slots << " threads=" << c.threads << " frames=" << c.frames;
}

class ThreadPoolStress : public ::testing::TestWithParam<stress_case> {};

TEST_P(ThreadPoolStress, EveryJobRunsOncePerFrameInDependencyOrder) {
  const stress_case c = GetParam();
  watchdog guard("ThreadPoolStress");
  std::mt19937 rng(1234 + c.slots * 31 + c.threads);
  graph plan = std::string(c.shape) == "plain" ? plain_graph(12, rng) : cfa_graph(64, 16, 8, 2);
  pool_fixture fx(c.threads, c.slots, std::move(plan), c.frames);
  ASSERT_NE(fx.pool(), nullptr);
  const u32 S = thread_pool_slot_count(fx.pool());

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<std::pair<u32, u64>> queue;  // (ticket, frame)
  bool pushing_done = false;
  std::atomic<u32> pull_failures{0};
  std::string pull_failure;

  std::thread puller([&] {
    for (;;) {
      std::pair<u32, u64> item;
      {
        std::unique_lock<std::mutex> lock(queue_mutex);
        queue_cv.wait(lock, [&] { return !queue.empty() || pushing_done; });
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      const i32 rc = thread_pool_wait_slot(fx.pool(), item.first);
      // A slot retires only when all its jobs ran; slots retire in push order.
      if (rc != 0 || !fx.frame_complete(item.second)) {
        if (pull_failures.fetch_add(1) == 0)
          pull_failure = "pull of frame " + std::to_string(item.second) + " rc " + std::to_string(rc);
      }
    }
  });

  for (u64 f = 0; f < c.frames; ++f) {
    const i32 ticket = fx.push(f);
    ASSERT_GE(ticket, 0) << "push of frame " << f;
    // After a push returns at most S - 1 frames are in flight, so every frame
    // pushed S - 1 or more pushes earlier has retired, and with it all before.
    if (f + 1 >= S) {
      EXPECT_TRUE(fx.frame_complete(f + 1 - S)) << "frame " << f + 1 - S << " after push " << f;
    }
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      queue.emplace_back(static_cast<u32>(ticket), f);
    }
    queue_cv.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    pushing_done = true;
  }
  queue_cv.notify_one();
  puller.join();
  thread_pool_drain(fx.pool());

  EXPECT_EQ(pull_failures.load(), 0u) << pull_failure;
  EXPECT_EQ(fx.sim().violations.load(), 0u) << fx.sim().first_violation;
  for (u64 f = 0; f < c.frames; ++f) ASSERT_TRUE(fx.frame_complete(f)) << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Plans, ThreadPoolStress,
                         ::testing::Values(stress_case{"plain", 2, 1, 2000}, stress_case{"plain", 2, 4, 3000},
                                           stress_case{"plain", 3, 2, 3000}, stress_case{"plain", 4, 8, 3000},
                                           stress_case{"plain", 8, 32, 3000}, stress_case{"cfa", 2, 1, 1000},
                                           stress_case{"cfa", 2, 3, 2000}, stress_case{"cfa", 4, 8, 2000},
                                           stress_case{"cfa", 5, 16, 2000}, stress_case{"cfa", 8, 32, 2000}));

// ---------------------------------------------------------------------------
// Failures in the slot ring (S = 4, three frames in flight).

graph two_slice_graph() {
  graph g;
  g.slice_jobs = 2;
  start_graph(g, 3);
  for (u32 j = 0; j < 2; ++j) {
    g.descs[j].pending = g.descs[j].initial_pending = 1;
    g.same_frame_preds[j].push_back(2);
  }
  finish_graph(g);
  return g;
}

constexpr i32 kFailure = -43949;

struct failure_case {
  const char* name;
  u32 failing;  // which of the three frames fails
  bool pull_after_rebuild;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class ThreadPoolFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(ThreadPoolFailure, EachPullGetsItsOwnCode) {
  const failure_case c = GetParam();
  watchdog guard("ThreadPoolFailure");
  pool_fixture fx(4, 4, two_slice_graph(), 16);
  ASSERT_NE(fx.pool(), nullptr);
  simulation& sim = fx.sim();
  // Slice job 1 of each frame waits at its gate, so earlier frames stay in
  // flight while slice job 0 of the failing frame fails.
  sim.use_gates = true;
  sim.gated_job = 1;
  sim.failures[c.failing] = {0, kFailure};

  // Occupy a few slots first so that the failing frames sit at another place
  // of the ring than its start.
  for (u64 f = 3; f < 5; ++f) sim.open_gate(f);
  std::vector<i32> tickets;
  // Frames 0..2 are the three frames under test; pushed after two good frames.
  const i32 warm_a = fx.push(3), warm_b = fx.push(4);
  ASSERT_GE(warm_a, 0);
  ASSERT_GE(warm_b, 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), warm_a), 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), warm_b), 0);
  sim.set_locate_hold(true);
  for (u64 f = 0; f < 3; ++f) {
    tickets.push_back(fx.push(f));
    ASSERT_GE(tickets.back(), 0);
  }
  EXPECT_EQ(thread_pool_in_flight(fx.pool()), 3u);
  sim.set_locate_hold(false);
  // The failing frame fails while the frames before it are still held.
  while (thread_pool_get_error(fx.pool()) == 0) std::this_thread::sleep_for(1ms);
  for (u64 f = 0; f < 3; ++f) sim.open_gate(f);

  std::vector<i32> expected(3);
  for (u32 f = 0; f < 3; ++f)
    expected[f] = f < c.failing ? RC_WORKER_STICKY_ERROR : f == c.failing ? kFailure : RC_PREVIOUS_SLOT_FAILED;

  if (!c.pull_after_rebuild) {
    for (u32 f = 0; f < 3; ++f) EXPECT_EQ(thread_pool_wait_slot(fx.pool(), tickets[f]), expected[f]) << "frame " << f;
  }
  // The next push rebuilds the plan and decodes normally.
  sim.open_gate(5);
  const i32 next = fx.push(5);
  ASSERT_GE(next, 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), next), 0);
  EXPECT_TRUE(fx.frame_complete(5));
  if (c.pull_after_rebuild) {
    // Frames older than the failure completed: without the sticky error they
    // report success; the failed frame and those behind it keep their codes.
    for (u32 f = 0; f < 3; ++f) {
      const i32 want = expected[f] == RC_WORKER_STICKY_ERROR ? 0 : expected[f];
      EXPECT_EQ(thread_pool_wait_slot(fx.pool(), tickets[f]), want) << "frame " << f;
    }
  }
  EXPECT_EQ(thread_pool_get_error(fx.pool()), 0);
  EXPECT_EQ(sim.violations.load(), 0u) << sim.first_violation;
}

INSTANTIATE_TEST_SUITE_P(Ring, ThreadPoolFailure,
                         ::testing::Values(failure_case{"head", 0, false}, failure_case{"middle", 1, false},
                                           failure_case{"tail", 2, false}, failure_case{"head_pulled_late", 0, true},
                                           failure_case{"middle_pulled_late", 1, true},
                                           failure_case{"tail_pulled_late", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadPoolFailure, CommitWhileStickyCommitsNothingAndTheRebuildGivesOwnTickets) {
  watchdog guard("ThreadPoolFailure.Commit");
  pool_fixture fx(2, 4, two_slice_graph(), 8);
  ASSERT_NE(fx.pool(), nullptr);
  fx.sim().failures[0] = {0, kFailure};
  const i32 failed = fx.push(0);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), failed), kFailure);
  ASSERT_EQ(thread_pool_get_error(fx.pool()), RC_WORKER_STICKY_ERROR);

  // The failure landed after the planner's test: the commit refuses.
  const u32 before = thread_pool_next_slot(fx.pool());
  EXPECT_EQ(thread_pool_commit_slot(fx.pool()), RC_WORKER_STICKY_ERROR);
  EXPECT_EQ(thread_pool_in_flight(fx.pool()), 0u);
  EXPECT_EQ(thread_pool_next_slot(fx.pool()), before);

  // Pushes after it take the rebuild path: each frame runs under its own ticket.
  const i32 a = fx.push(1);
  const i32 b = fx.push(2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), a), 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), b), 0);
  EXPECT_TRUE(fx.frame_complete(1));
  EXPECT_TRUE(fx.frame_complete(2));
}

TEST(ThreadPoolFailure, FailureBehindACfaFrameStillRunningLetsItFinish) {
  watchdog guard("ThreadPoolFailure.Cfa");
  pool_fixture fx(4, 4, cfa_graph(32, 8, 8, 0), 8);
  ASSERT_NE(fx.pool(), nullptr);
  simulation& sim = fx.sim();
  // The last output job (rows 24..31) shares no rows with slice job 0, so the
  // second frame's slice job 0 can fail while the first frame still runs.
  sim.use_gates = true;
  sim.gated_job = 11;
  sim.failures[1] = {0, kFailure};
  sim.set_locate_hold(true);
  const i32 t0 = fx.push(0), t1 = fx.push(1), t2 = fx.push(2);
  ASSERT_GE(t2, 0);
  sim.set_locate_hold(false);
  while (thread_pool_get_error(fx.pool()) == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(fx.frame_complete(0));
  for (u64 f = 0; f < 3; ++f) sim.open_gate(f);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t0), RC_WORKER_STICKY_ERROR);
  EXPECT_TRUE(fx.frame_complete(0));
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t1), kFailure);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t2), RC_PREVIOUS_SLOT_FAILED);
  thread_pool_drain(fx.pool());
  sim.open_gate(3);
  const i32 t3 = fx.push(3);
  ASSERT_GE(t3, 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t3), 0);
  EXPECT_TRUE(fx.frame_complete(3));
  EXPECT_EQ(sim.violations.load(), 0u) << sim.first_violation;
}

// ---------------------------------------------------------------------------
// Edge cases of the slot ring.

TEST(ThreadPoolRing, RequestedSlotCountBelowTwoGivesTwo) {
  for (u32 requested : {0u, 1u, 2u, 5u}) {
    thread_pool* pool = thread_pool_create(1, requested, 0, 1);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(thread_pool_slot_count(pool), std::max(requested, 2u)) << "requested " << requested;
    thread_pool_destroy(pool);
  }
}

TEST(ThreadPoolRing, WithTwoSlotsTheSecondPushWaitsForTheFirstFrame) {
  watchdog guard("ThreadPoolRing.TwoSlots");
  pool_fixture fx(2, 0, two_slice_graph(), 4);
  ASSERT_NE(fx.pool(), nullptr);
  simulation& sim = fx.sim();
  sim.use_gates = true;
  const i32 first = fx.push(0);  // returns at once although its frame is held
  ASSERT_GE(first, 0);
  EXPECT_EQ(thread_pool_in_flight(fx.pool()), 1u);
  std::atomic<bool> second_returned{false};
  i32 second = -1;
  std::thread pusher([&] {
    second = fx.push(1);
    second_returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_returned.load());
  sim.open_gate(1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_returned.load()) << "must wait for the oldest frame, not any frame";
  sim.open_gate(0);
  pusher.join();
  EXPECT_TRUE(fx.frame_complete(0));
  EXPECT_NE(second, first);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), first), 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), second), 0);
}

TEST(ThreadPoolRing, PullWithNothingInFlightReturnsTheStoredResult) {
  watchdog guard("ThreadPoolRing.Pull");
  pool_fixture fx(1, 3, two_slice_graph(), 4);
  ASSERT_NE(fx.pool(), nullptr);
  for (u32 ticket = 0; ticket < 6; ++ticket) EXPECT_EQ(thread_pool_wait_slot(fx.pool(), ticket), 0);
  fx.sim().failures[0] = {1, kFailure};
  const i32 t = fx.push(0);
  ASSERT_GE(t, 0);
  thread_pool_drain(fx.pool());
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t), kFailure);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t + 3), kFailure) << "tickets are taken modulo S";
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), (t + 1) % 3), RC_WORKER_STICKY_ERROR);
}

TEST(ThreadPoolRing, DestroyWithIdleThreadsReturns) {
  watchdog guard("ThreadPoolRing.Destroy");
  for (u32 threads : {1u, 2u, 8u, 32u}) {
    thread_pool* pool = thread_pool_create(threads, 2, 4, 1);
    ASSERT_NE(pool, nullptr);
    if (threads == 8) std::this_thread::sleep_for(10ms);  // threads parked on the condition
    thread_pool_destroy(pool);
  }
  thread_pool_destroy(nullptr);
}

// A plan of one job that nothing ever releases: a committed frame never
// retires. Destroying the pool ends the wait of a pull of that frame (with
// the abort code), of a push waiting for a free slot, of a drain and of an
// entry point waiting in the interface lock for a slot (with the abort
// code, the mutex given back), and returns once they have left.
TEST(ThreadPoolRing, DestroyEndsTheWaitsOfCallers) {
  thread_pool* pool = thread_pool_create(2, 2, 1, 1);
  ASSERT_NE(pool, nullptr);
  job_desc never_ready{};
  never_ready.fn = [](u32, u32, void*, job_desc*) { return 0; };
  never_ready.pending = never_ready.initial_pending = 1;
  const job_desc* plan[] = {&never_ready};
  ASSERT_EQ(thread_pool_load_jobs(pool, plan, 1), 0);
  const i32 ticket = thread_pool_commit_slot(pool);
  ASSERT_EQ(ticket, 0);
  thread_pool_wake(pool);

  test::bounded_call pull([pool] { return thread_pool_wait_slot(pool, 0); });
  test::bounded_call push([pool] { return thread_pool_commit_slot(pool); });  // takes the last slot
  test::bounded_call drain([pool] {
    thread_pool_drain(pool);
    return 0;
  });
  ASSERT_TRUE(test::eventually([pool] { return thread_pool_waiting_callers(pool) == 3; })) << "the three callers wait";
  // Counted inside, as the entry points are: it gives the mutex back after
  // its wait has ended, and destroy does not wait for the mutex.
  test::bounded_call locked([pool] {
    if (!thread_pool_enter(pool)) return 1;
    const i32 rc = thread_pool_api_lock(pool);
    thread_pool_leave(pool);
    return rc;
  });
  ASSERT_TRUE(test::eventually([pool] { return thread_pool_waiting_callers(pool) == 4; }))
      << "the interface lock waits for a slot";
  test::bounded_call destroy([pool] {
    thread_pool_destroy(pool);
    return 0;
  });
  ASSERT_TRUE(destroy.result_within(5s).has_value()) << "destroy did not end";
  EXPECT_EQ(pull.result_within(5s), std::optional<i32>(RC_THREAD_ABORTED));
  EXPECT_TRUE(push.result_within(5s).has_value());
  EXPECT_TRUE(drain.result_within(5s).has_value());
  EXPECT_EQ(locked.result_within(5s), std::optional<i32>(RC_THREAD_ABORTED));
}

// A caller counted inside the pool, outside any wait: destroy ends the
// waits, from then on refuses a caller that enters or asks for the
// interface lock (without waiting for the mutex, which destroy does not
// take), and frees nothing until the caller inside has left.
TEST(ThreadPoolRing, DestroyWaitsForTheCallersInsideAndRefusesNewOnes) {
  thread_pool* pool = thread_pool_create(2, 2, 0, 1);
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(thread_pool_enter(pool));
  EXPECT_EQ(thread_pool_entered_callers(pool), 1u);
  test::bounded_call destroy([pool] {
    thread_pool_destroy(pool);
    return 0;
  });
  const auto refused = [pool] {
    if (!thread_pool_enter(pool)) return true;
    thread_pool_leave(pool);
    return false;
  };
  ASSERT_TRUE(test::eventually(refused)) << "entering is never refused";
  EXPECT_EQ(thread_pool_api_lock(pool), RC_THREAD_ABORTED);
  EXPECT_EQ(thread_pool_entered_callers(pool), 1u);
  EXPECT_FALSE(destroy.result_within(50ms).has_value()) << "destroy did not wait for the caller inside";
  thread_pool_leave(pool);
  EXPECT_TRUE(destroy.result_within(5s).has_value()) << "destroy did not end";
}

// A ticket is handed out once a commit has returned it.
TEST(ThreadPoolRing, TicketsAreHandedOutInRingOrder) {
  thread_pool* pool = thread_pool_create(1, 3, 0, 1);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(thread_pool_load_jobs(pool, nullptr, 0), 0);
  for (u32 t = 0; t < 5; ++t) EXPECT_FALSE(thread_pool_ticket_handed_out(pool, t)) << t;
  for (u32 pushed = 1; pushed <= 4; ++pushed) {
    const i32 ticket = thread_pool_commit_slot(pool);
    ASSERT_EQ(ticket, static_cast<i32>((pushed - 1) % 3));
    for (u32 t = 0; t < 5; ++t) {
      EXPECT_EQ(thread_pool_ticket_handed_out(pool, t), t < std::min(pushed, 3u)) << pushed << " " << t;
    }
  }
  EXPECT_FALSE(thread_pool_ticket_handed_out(pool, 0xFFFFFFFFu));
  thread_pool_destroy(pool);
}

TEST(ThreadPoolRing, PlanWithoutJobsRetiresAtCommit) {
  watchdog guard("ThreadPoolRing.Empty");
  thread_pool* pool = thread_pool_create(1, 2, 0, 1);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(thread_pool_load_jobs(pool, nullptr, 0), 0);
  for (int i = 0; i < 5; ++i) {
    const i32 t = thread_pool_commit_slot(pool);
    ASSERT_GE(t, 0);
    EXPECT_EQ(thread_pool_wait_slot(pool, t), 0);
  }
  EXPECT_EQ(thread_pool_in_flight(pool), 0u);
  thread_pool_destroy(pool);
}

// ---------------------------------------------------------------------------
// Loading plans and memory.

TEST(ThreadPoolLoad, MemoryModeZeroRefusesALargerPlanAndKeepsTheOldOne) {
  watchdog guard("ThreadPoolLoad.Mode0");
  pool_fixture fx(2, 2, two_slice_graph(), 4, /*memory_mode=*/0);
  ASSERT_NE(fx.pool(), nullptr);
  ASSERT_EQ(fx.load(), 0);
  fx.sim().plan_loaded = true;
  std::vector<job_desc> bigger(4);
  std::vector<const job_desc*> pointers;
  for (const job_desc& d : bigger) pointers.push_back(&d);
  EXPECT_EQ(thread_pool_load_jobs(fx.pool(), pointers.data(), 4), RC_POOL_REALLOC_NOT_ALLOWED);
  EXPECT_EQ(thread_pool_job_capacity(fx.pool()), 3u);
  const i32 t = fx.push(0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(thread_pool_wait_slot(fx.pool(), t), 0);
  EXPECT_TRUE(fx.frame_complete(0));
}

TEST(ThreadPoolLoad, CapacityFollowsTheMemoryMode) {
  struct row {
    u32 mode, capacity, load, expected;
  } rows[] = {{1, 8, 3, 8}, {1, 2, 3, 3}, {2, 8, 3, 3}, {2, 2, 3, 3}, {7, 8, 3, 8}, {0, 8, 3, 8}};
  std::vector<job_desc> descs(3);
  std::vector<const job_desc*> pointers;
  for (const job_desc& d : descs) pointers.push_back(&d);
  for (const row& r : rows) {
    thread_pool* pool = thread_pool_create(1, 2, r.capacity, r.mode);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(thread_pool_load_jobs(pool, pointers.data(), r.load), 0) << "mode " << r.mode;
    EXPECT_EQ(thread_pool_job_capacity(pool), r.expected) << "mode " << r.mode << " capacity " << r.capacity;
    thread_pool_destroy(pool);
  }
}

TEST(ThreadPoolLoad, JobDescriptorsHoldOnlyTheirRealEdges) {
  job_desc* job = job_desc_alloc(0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->successors, nullptr);
  EXPECT_EQ(job->successor_capacity, 0u);
  ASSERT_TRUE(job_desc_reserve_successors(job, 3));
  job->successors[0] = 7;
  job->successor_count = 1;
  ASSERT_TRUE(job_desc_reserve_successors(job, 100));
  EXPECT_EQ(job->successors[0], 7);
  EXPECT_GE(job->successor_capacity, 100u);
  job_desc* array[] = {job};
  job->fn = simulated_job;
  job->pending = 3;
  job->running = 1;
  job_desc_reset_all(array, 1, 5);
  EXPECT_EQ(job->fn, nullptr);
  EXPECT_EQ(job->pending, 0);
  EXPECT_EQ(job->successor_count, 0u);
  EXPECT_EQ(job->running, 0);
  EXPECT_EQ(job->slot, 5u);
  EXPECT_NE(job->successors, nullptr) << "storage is kept";
  job_desc_free(job);
  job_desc_free(nullptr);
}

// Allocation hooks that fail the k-th allocation and count what is live.
struct failing_allocator {
  std::atomic<i64> countdown{-1};  // fail when it reaches 0; negative: never
  std::atomic<i64> live{0};
  std::atomic<u32> threads_allowed{~0u};

  static void* allocate(u64 bytes, void* user) {
    auto* self = static_cast<failing_allocator*>(user);
    if (self->countdown.load() >= 0 && self->countdown.fetch_sub(1) == 0) return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) self->live++;
    return p;
  }
  static void release(void* memory, void* user) {
    static_cast<failing_allocator*>(user)->live--;
    std::free(memory);
  }
  static bool may_start(u32 index, void* user) {
    return index < static_cast<failing_allocator*>(user)->threads_allowed.load();
  }
  thread_pool_hooks hooks() {
    thread_pool_hooks h;
    h.allocate = allocate;
    h.release = release;
    h.may_start_thread = may_start;
    h.user = this;
    return h;
  }
};

TEST(ThreadPoolMemory, CreationFailsCleanlyAtEveryAllocationAndThreadStart) {
  watchdog guard("ThreadPoolMemory.Create");
  failing_allocator probe;
  const thread_pool_hooks probe_hooks = probe.hooks();
  thread_pool* pool = thread_pool_create(3, 4, 5, 1, &probe_hooks);
  ASSERT_NE(pool, nullptr);
  thread_pool_destroy(pool);
  EXPECT_EQ(probe.live.load(), 0);

  // Seven allocations: the pool, four per-slot arrays, the table, the threads.
  for (i64 k = 0; k < 9; ++k) {
    failing_allocator alloc;
    alloc.countdown = k;
    const thread_pool_hooks hooks = alloc.hooks();
    thread_pool* p = thread_pool_create(3, 4, 5, 1, &hooks);
    if (p) {
      EXPECT_GE(k, 7) << "allocation " << k << " failed but creation succeeded";
      thread_pool_destroy(p);
    }
    EXPECT_EQ(alloc.live.load(), 0) << "allocation " << k;
  }
  for (u32 started = 0; started < 3; ++started) {
    failing_allocator alloc;
    alloc.threads_allowed = started;
    const thread_pool_hooks hooks = alloc.hooks();
    EXPECT_EQ(thread_pool_create(3, 2, 2, 1, &hooks), nullptr) << "start fails after " << started;
    EXPECT_EQ(alloc.live.load(), 0);
  }
}

TEST(ThreadPoolMemory, FailedLoadLeavesNoPlanAndTheNextLoadSucceeds) {
  watchdog guard("ThreadPoolMemory.Load");
  std::mt19937 rng(3);
  graph plan = plain_graph(6, rng);
  for (u32 j = 0; j + 1 < 6; ++j) {  // every slice job gets a successor list
    if (plan.successors[j].empty()) {
      add_edge(plan, j, j + 1);
      add_back_edge(plan, j + 1, j);
    }
  }
  finish_graph(plan);
  auto run_plan = [&](thread_pool* pool) {
    // Drive one frame of the plain plan through the pool.
    simulation sim;
    sim.pool = pool;
    sim.plan = plan;
    finish_graph(sim.plan);
    sim.frames = 1;
    sim.runs.reset(new std::atomic<u32>[sim.plan.size()]());
    sim.args.resize(sim.plan.size());
    std::vector<const job_desc*> pointers;
    for (u32 i = 0; i < sim.plan.size(); ++i) {
      sim.args[i] = {&sim, i};
      sim.plan.descs[i].fn = simulated_job;
      sim.plan.descs[i].args = &sim.args[i];
      pointers.push_back(&sim.plan.descs[i]);
    }
    sim.slot_frame.assign(thread_pool_slot_count(pool), 0);
    const i32 rc = thread_pool_load_jobs(pool, pointers.data(), sim.plan.size());
    if (rc != 0) return rc;
    const i32 t = thread_pool_commit_slot(pool);
    if (t < 0) return t;
    thread_pool_wake(pool);
    const i32 result = thread_pool_wait_slot(pool, t);
    for (u32 j = 0; j < sim.plan.size(); ++j) EXPECT_EQ(sim.run(0, j).load(), 1u) << "job " << j;
    EXPECT_EQ(sim.violations.load(), 0u) << sim.first_violation;
    return result;
  };
  struct row {
    const char* what;
    u32 capacity;  // below the plan: the table is reallocated first
    i64 fail_at;   // allocation index counted from the load
    i32 expected;
  } rows[] = {
      {"table", 2, 0, RC_POOL_ALLOCATION_FAILED},
      {"first successor list", 2, 1, RC_POOL_ALLOCATION_FAILED_2},
      {"later successor list", 16, 2, RC_POOL_ALLOCATION_FAILED_2},
  };
  for (const row& r : rows) {
    failing_allocator alloc;
    const thread_pool_hooks hooks = alloc.hooks();
    thread_pool* pool = thread_pool_create(2, 2, r.capacity, 1, &hooks);
    ASSERT_NE(pool, nullptr) << r.what;
    alloc.countdown = r.fail_at;
    EXPECT_EQ(run_plan(pool), r.expected) << r.what;
    EXPECT_EQ(thread_pool_commit_slot(pool) >= 0, true) << r.what << ": a pool without a plan still commits";
    thread_pool_drain(pool);
    EXPECT_EQ(run_plan(pool), 0) << r.what << ": the next load succeeds";
    thread_pool_destroy(pool);
    EXPECT_EQ(alloc.live.load(), 0) << r.what;
  }
}

}  // namespace
}  // namespace zorvik
