// The job pool: worker threads, slot ring, job table and sticky error.
//
// Frames are numbered by a commit sequence number. The frames in flight are
// commit_seq - in_flight .. commit_seq - 1, in slots head, head + 1, ... (mod
// S). Every pool copy of a job records the frame it runs for next, so a job
// runs only for a committed frame that it has not run for yet, whatever the
// slot indices say when every slot is in flight.
#include "pool/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/ret_codes.h"

namespace zorvik {

struct thread_pool {
  u32 memory_mode = 1;
  u32 slot_count = 2;
  u32 thread_count = 1;
  // Whether the processors outnumber the threads, leaving one for a caller:
  // only then do idle threads and waiting callers spin for long (see
  // kSpinWhileInFlight), so that spinning never takes a processor from a
  // thread with work.
  bool spare_processor = false;
  u32 job_capacity = 0;
  std::thread* thread_list = nullptr;  // thread_count entries, not joinable when never started
  // The ids of the started threads, kept apart from thread_list, whose
  // entries a join rewrites while other threads may still ask whom they run on.
  std::thread::id* thread_ids = nullptr;
  i32 live_threads = 0;  // next thread index; minus thread_count when stopping
  u32 head = 0;
  u32 in_flight = 0;
  job_desc* jobs = nullptr;  // job_capacity entries
  u32 job_count = 0;
  u32* started = nullptr;     // per slot
  u32* finished = nullptr;    // per slot
  i32* result = nullptr;      // per slot
  u64* slot_frame = nullptr;  // per slot: sequence number of the frame committed into it
  u64 commit_seq = 0;         // sequence number that the next commit gets
  i32 sticky_error = 0;
  // Set by destroy once the threads have ended: every wait of a caller
  // returns from then on, a caller that enters or takes the interface mutex
  // is refused, and destroy frees nothing while a caller is inside.
  bool stopping = false;
  u32 waiting_callers = 0;  // callers inside a wait on slot_retired
  // Callers between thread_pool_enter and thread_pool_leave: entry points of
  // the decoder from their start to their end, waits or not.
  u32 entered_callers = 0;
  std::mutex pool_mutex;
  std::mutex interface_mutex;
  std::condition_variable job_ready;
  // Counts the signals of job_ready (changed under pool_mutex), so that a
  // thread spinning outside the lock before it sleeps sees one.
  std::atomic<u32> job_signals{0};
  // in_flight as seen outside the lock by a spinning thread (written with it).
  std::atomic<u32> frames_in_flight{0};
  // Counts the signals of slot_retired (changed under pool_mutex), so that a
  // caller spinning outside the lock sees one.
  std::atomic<u32> retire_signals{0};
  std::condition_variable slot_retired;
  std::condition_variable caller_left;  // a caller's wait ended, or a caller left, while stopping
  thread_pool_hooks hooks;
};

namespace {

using lock_t = std::unique_lock<std::mutex>;

// Wakes the callers waiting on slot_retired. Called with pool_mutex held.
void signal_slot_retired(thread_pool* pool) {
  pool->retire_signals.fetch_add(1, std::memory_order_release);
  pool->slot_retired.notify_all();
}

// Wakes one thread for a job that may have become runnable. Called with
// pool_mutex held.
void signal_job_ready(thread_pool* pool) {
  pool->job_signals.fetch_add(1, std::memory_order_release);
  pool->job_ready.notify_one();
}

// How long a thread that finds no job spins for a signal before it sleeps:
// kSpinAfterFrames, extended while a frame is in flight (and a processor is
// spare) until kSpinAfterFrames after the last frame retired, at most
// kSpinWhileInFlight in all. The threads that finish a frame's last jobs
// first wait for the others (and, with frames decoded one at a time, then
// for the caller's next frame and its first jobs), gaps shorter than waking
// a sleeping thread takes on many systems; spinning across them keeps the
// threads at hand. A decoder with nothing in flight stops spinning soon, and
// one whose frame waits for codestream bytes that do not come stops after
// the longer bound.
constexpr std::chrono::microseconds kSpinAfterFrames{100};
constexpr std::chrono::microseconds kSpinWhileInFlight{1000};

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins (without the lock) until `signals` moves on from `seen` or
// `keep_spinning(now)` says to stop.
template <class KeepSpinning>
void spin_while(const std::atomic<u32>& signals, u32 seen, KeepSpinning keep_spinning) {
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (signals.load(std::memory_order_acquire) != seen) return;
      spin_pause();
    }
    if (!keep_spinning(std::chrono::steady_clock::now())) return;
  }
}

// A thread without a job: spins until job_ready is signalled after `seen`,
// for as long as kSpinWhileInFlight and kSpinAfterFrames allow.
void spin_for_job(const thread_pool* pool, u32 seen) {
  const auto start = std::chrono::steady_clock::now();
  const auto longest = start + kSpinWhileInFlight;
  auto until = start + kSpinAfterFrames;
  spin_while(pool->job_signals, seen, [&](std::chrono::steady_clock::time_point now) {
    if (pool->spare_processor && pool->frames_in_flight.load(std::memory_order_relaxed) != 0) {
      until = std::min(now + kSpinAfterFrames, longest);
    }
    return now < until;
  });
}

// A caller near the end of the frame it waits for: spins until
// slot_retired is signalled after `seen`, at most kSpinWhileInFlight.
void spin_for_retirement(const thread_pool* pool, u32 seen) {
  const auto until = std::chrono::steady_clock::now() + kSpinWhileInFlight;
  spin_while(pool->retire_signals, seen, [until](std::chrono::steady_clock::time_point now) { return now < until; });
}

void* hooked_allocate(const thread_pool_hooks& hooks, u64 bytes) {
  if (bytes > static_cast<u64>(SIZE_MAX)) return nullptr;
  if (hooks.allocate) return hooks.allocate(bytes, hooks.user);
  return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}

void hooked_release(const thread_pool_hooks& hooks, void* memory) {
  if (!memory) return;
  if (hooks.release) {
    hooks.release(memory, hooks.user);
  } else {
    std::free(memory);
  }
}

// count * size in 64 bits; false on overflow.
bool array_bytes(u64 count, u64 size, u64* bytes) {
  if (size != 0 && count > UINT64_MAX / size) return false;
  *bytes = count * size;
  return true;
}

template <class T>
T* allocate_zeroed(const thread_pool_hooks& hooks, u64 count) {
  u64 bytes = 0;
  if (!array_bytes(count, sizeof(T), &bytes)) return nullptr;
  void* memory = hooked_allocate(hooks, bytes);
  if (memory && bytes) std::memset(memory, 0, static_cast<std::size_t>(bytes));
  return static_cast<T*>(memory);
}

// Gives `job` room for n successors (exactly n when `exact`), keeping its
// entries. The old list is freed only after the new one exists, so on failure
// the descriptor still owns a valid list.
bool resize_successors(const thread_pool_hooks& hooks, job_desc* job, u64 n, bool exact) {
  if (job->successor_capacity >= n && !(exact && job->successor_capacity != n)) return true;
  i32* list = nullptr;
  if (n > 0) {
    list = allocate_zeroed<i32>(hooks, n);
    if (!list) return false;
    u64 keep = job->successor_count < n ? job->successor_count : n;
    if (keep) std::memcpy(list, job->successors, static_cast<std::size_t>(keep * sizeof(i32)));
  }
  hooked_release(hooks, job->successors);
  job->successors = list;
  job->successor_capacity = n;
  if (job->successor_count > n) job->successor_count = static_cast<u32>(n);
  return true;
}

bool all_slots_in_flight(const thread_pool* pool) { return pool->in_flight == pool->slot_count; }

u32 next_push_slot(const thread_pool* pool) { return (pool->head + pool->in_flight) % pool->slot_count; }

// Frame numbers that are committed and not yet retired.
bool frame_committed(const thread_pool* pool, u64 frame) { return frame < pool->commit_seq; }
bool frame_retired(const thread_pool* pool, u64 frame) { return frame + pool->in_flight < pool->commit_seq; }

// Whether a caller waiting for a frame spins rather than sleeps: a
// processor is spare, every job of the oldest frame in flight has started,
// and frames have jobs enough (more than two a thread) that the last ones
// are short beside the frame.
bool caller_spins(const thread_pool* pool) {
  return pool->spare_processor && pool->in_flight > 0 && pool->started[pool->head] >= pool->job_count &&
         pool->job_count > 2 * pool->thread_count;
}

// Retires head slots that are complete, or failed with nothing of theirs still
// running; a failure passes -4098 down the ring while the sticky error is set.
void retire_slots(thread_pool* pool) {
  while (pool->in_flight > 0) {
    const u32 h = pool->head;
    const bool complete = pool->finished[h] == pool->job_count;
    const bool failed_and_idle = pool->result[h] != 0 && pool->finished[h] == pool->started[h];
    if (!complete && !failed_and_idle) return;
    const i32 r = pool->result[h];
    pool->started[h] = 0;
    pool->finished[h] = 0;
    pool->head = (h + 1) % pool->slot_count;
    pool->in_flight--;
    pool->frames_in_flight.store(pool->in_flight, std::memory_order_relaxed);
    // A slot's result is cleared when it is committed, not here: the new head
    // may be the slot the next push fills, whose old result is still unpulled.
    if (pool->sticky_error != 0 && r != 0 && pool->in_flight > 0) pool->result[pool->head] = RC_PREVIOUS_SLOT_FAILED;
    signal_slot_retired(pool);
  }
}

// The first job in table order that is idle, ready, not behind a retired frame
// and not in a failed slot; only that candidate is considered. Returns its
// index when it may run now, -1 otherwise.
i64 runnable_job(const thread_pool* pool) {
  for (u32 i = 0; i < pool->job_count; ++i) {
    const job_desc& job = pool->jobs[i];
    if (job.running || job.pending > 0 || frame_retired(pool, job.frame)) continue;
    const bool committed = frame_committed(pool, job.frame);
    if (committed && pool->result[job.slot] != 0) continue;
    if (committed && pool->started[job.slot] < pool->job_count) return i;
    return -1;
  }
  return -1;
}

// Bookkeeping after job `index` ran for its slot with result rc.
void finish_job(thread_pool* pool, u32 index, i32 rc) {
  job_desc& job = pool->jobs[index];
  const u32 slot = job.slot;
  job.running = 0;
  pool->finished[slot]++;
  if (rc != 0 || pool->result[slot] != 0) {
    // The job stays at this frame; its successors are never released for it.
    if (pool->result[slot] == 0) {
      pool->result[slot] = rc;
      pool->sticky_error = RC_WORKER_STICKY_ERROR;
    }
  } else {
    u32 ready = 0;
    for (u32 k = 0; k < job.successor_count; ++k) {
      const u32 next = static_cast<u32>(job.successors[k]);
      if (next >= pool->job_count) continue;  // never write outside the table
      if (--pool->jobs[next].pending <= 0) ready++;
    }
    job.pending += job.initial_pending;
    job.slot = (slot + 1) % pool->slot_count;
    job.frame++;
    // A thread_pool_release_job for the new frame that arrived early was held.
    if (job.release_frame > job.frame) job.pending--;
    if (job.pending <= 0) ready++;  // the job itself, ready for its next frame
    // This thread takes one ready job itself; wake one thread for each other.
    for (u32 k = 1; k < ready; ++k) signal_job_ready(pool);
  }
  retire_slots(pool);
}

void worker_thread_main(thread_pool* pool) noexcept {
  lock_t lock(pool->pool_mutex);
  const i32 index = pool->live_threads++;
  if (pool->live_threads <= 0) return;
  const u32 thread_index = static_cast<u32>(index);
  for (;;) {
    i64 found = -1;
    bool spun = false;
    for (;;) {
      if (pool->live_threads <= 0) return;
      found = runnable_job(pool);
      if (found >= 0) break;
      if (!spun) {
        // Every signal is given under the lock after the state changed, and
        // the state is looked at again under the lock after the spin, so a
        // signal during the spin is never lost.
        const u32 seen = pool->job_signals.load(std::memory_order_relaxed);
        lock.unlock();
        spin_for_job(pool, seen);
        lock.lock();
        spun = true;
        continue;
      }
      pool->job_ready.wait(lock);
      spun = false;
    }
    const u32 job_index = static_cast<u32>(found);
    job_desc* job = &pool->jobs[job_index];
    job->running = 1;
    pool->started[job->slot]++;
    // A caller waiting for the oldest frame spins from its last job on.
    if (pool->waiting_callers > 0 && job->slot == pool->head && pool->started[job->slot] == pool->job_count) {
      signal_slot_retired(pool);
    }
    const job_fn fn = job->fn;
    const u32 slot = job->slot;
    void* const args = job->args;
    lock.unlock();
    const i32 rc = fn ? fn(thread_index, slot, args, job) : 0;
    lock.lock();
    finish_job(pool, job_index, rc);
  }
}

void free_jobs_unlocked(thread_pool* pool) {
  if (pool->jobs) {
    for (u32 i = 0; i < pool->job_capacity; ++i) hooked_release(pool->hooks, pool->jobs[i].successors);
    hooked_release(pool->hooks, pool->jobs);
  }
  pool->jobs = nullptr;
  pool->job_capacity = 0;
  pool->job_count = 0;
}

i32 alloc_jobs_unlocked(thread_pool* pool, u32 n) {
  pool->jobs = nullptr;
  pool->job_capacity = 0;
  pool->job_count = 0;
  if (n == 0) return 0;
  u64 bytes = 0;
  if (!array_bytes(n, sizeof(job_desc), &bytes)) return RC_POOL_ALLOCATION_FAILED;
  void* memory = hooked_allocate(pool->hooks, bytes);
  if (!memory) return RC_POOL_ALLOCATION_FAILED;
  job_desc* table = static_cast<job_desc*>(memory);
  for (u32 i = 0; i < n; ++i) new (&table[i]) job_desc{};
  pool->jobs = table;
  pool->job_capacity = n;
  return 0;
}

// A caller's wait on slot_retired until `done` holds or the pool stops;
// whether `done` holds. The caller counts as waiting meanwhile, so that
// destroy does not free the pool under it.
template <class Done>
bool wait_retirement(thread_pool* pool, lock_t& lock, Done done) {
  pool->waiting_callers++;
  u32 spun_at = pool->retire_signals.load(std::memory_order_relaxed) - 1;
  while (!pool->stopping && !done()) {
    // Once every job of the oldest frame runs, its end is near: the caller
    // spins for it (once per signal) rather than sleeping through the wake.
    const u32 seen = pool->retire_signals.load(std::memory_order_relaxed);
    if (caller_spins(pool) && seen != spun_at) {
      spun_at = seen;
      lock.unlock();
      spin_for_retirement(pool, seen);
      lock.lock();
      continue;
    }
    pool->slot_retired.wait(lock);
  }
  pool->waiting_callers--;
  if (pool->stopping) pool->caller_left.notify_all();
  return done();
}

bool wait_slot_free(thread_pool* pool, lock_t& lock) {
  return wait_retirement(pool, lock, [pool] { return !all_slots_in_flight(pool); });
}

bool wait_nothing_in_flight(thread_pool* pool, lock_t& lock) {
  return wait_retirement(pool, lock, [pool] { return pool->in_flight == 0; });
}

// Ends the threads: a thread running a job finishes it (and retires what it
// completes) first.
void stop_threads(thread_pool* pool) {
  {
    lock_t lock(pool->pool_mutex);
    pool->live_threads = -static_cast<i32>(pool->thread_count);
    pool->job_signals.fetch_add(1, std::memory_order_release);
  }
  pool->job_ready.notify_all();
  if (pool->thread_list == nullptr) return;
  for (u32 i = 0; i < pool->thread_count; ++i) {
    if (pool->thread_list[i].joinable()) pool->thread_list[i].join();
  }
}

// With no thread left, ends every wait of a caller: pulls, pushes waiting
// for a slot, drains and loads return, and a caller that enters or takes the
// interface mutex from now on is refused. Then waits until no caller is
// inside, without the interface mutex: callers queued on it take it in turn,
// find every wait ended and leave.
void release_callers(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  pool->stopping = true;
  signal_slot_retired(pool);
  pool->caller_left.wait(lock, [pool] { return pool->waiting_callers == 0 && pool->entered_callers == 0; });
}

}  // namespace

thread_pool* thread_pool_create(u32 thread_count, u32 slot_count, u32 job_capacity, u32 memory_mode,
                                const thread_pool_hooks* hooks) {
  const thread_pool_hooks chosen = hooks ? *hooks : thread_pool_hooks{};
  void* memory = hooked_allocate(chosen, sizeof(thread_pool));
  if (!memory) return nullptr;
  thread_pool* pool = nullptr;
  try {
    pool = new (memory) thread_pool{};
  } catch (...) {
    hooked_release(chosen, memory);
    return nullptr;
  }
  pool->hooks = chosen;
  pool->memory_mode = memory_mode;
  pool->slot_count = slot_count < 2 ? 2 : slot_count;
  pool->thread_count = thread_count < 1 ? 1 : thread_count;
  pool->spare_processor = pool->thread_count < std::thread::hardware_concurrency();
  const u32 S = pool->slot_count;
  pool->started = allocate_zeroed<u32>(chosen, S);
  pool->finished = allocate_zeroed<u32>(chosen, S);
  pool->result = allocate_zeroed<i32>(chosen, S);
  pool->slot_frame = allocate_zeroed<u64>(chosen, S);
  if (!pool->started || !pool->finished || !pool->result || !pool->slot_frame ||
      thread_pool_alloc_jobs(pool, job_capacity) != 0) {
    thread_pool_destroy(pool);
    return nullptr;
  }
  pool->thread_list = allocate_zeroed<std::thread>(chosen, pool->thread_count);
  pool->thread_ids = allocate_zeroed<std::thread::id>(chosen, pool->thread_count);
  if (!pool->thread_list || !pool->thread_ids) {
    thread_pool_destroy(pool);
    return nullptr;
  }
  for (u32 i = 0; i < pool->thread_count; ++i) new (&pool->thread_list[i]) std::thread();
  for (u32 i = 0; i < pool->thread_count; ++i) new (&pool->thread_ids[i]) std::thread::id();
  for (u32 i = 0; i < pool->thread_count; ++i) {
    bool started = !chosen.may_start_thread || chosen.may_start_thread(i, chosen.user);
    if (started) {
      try {
        pool->thread_list[i] = std::thread(worker_thread_main, pool);
        pool->thread_ids[i] = pool->thread_list[i].get_id();
      } catch (...) {
        started = false;
      }
    }
    if (!started) {
      thread_pool_destroy(pool);
      return nullptr;
    }
  }
  return pool;
}

void thread_pool_destroy(thread_pool* pool) {
  if (!pool) return;
  stop_threads(pool);
  release_callers(pool);
  if (pool->thread_list) {
    for (u32 i = 0; i < pool->thread_count; ++i) pool->thread_list[i].~thread();
  }
  const thread_pool_hooks hooks = pool->hooks;
  hooked_release(hooks, pool->thread_list);
  hooked_release(hooks, pool->thread_ids);
  free_jobs_unlocked(pool);
  hooked_release(hooks, pool->started);
  hooked_release(hooks, pool->finished);
  hooked_release(hooks, pool->result);
  hooked_release(hooks, pool->slot_frame);
  pool->~thread_pool();
  hooked_release(hooks, pool);
}

i32 thread_pool_api_lock(thread_pool* pool) {
  pool->interface_mutex.lock();
  {
    lock_t lock(pool->pool_mutex);
    if (!pool->stopping && wait_slot_free(pool, lock)) return static_cast<i32>(next_push_slot(pool));
  }
  pool->interface_mutex.unlock();
  return RC_THREAD_ABORTED;
}

void thread_pool_api_unlock(thread_pool* pool) { pool->interface_mutex.unlock(); }

bool thread_pool_enter(thread_pool* pool) {
  if (pool == nullptr) return false;
  lock_t lock(pool->pool_mutex);
  if (pool->stopping) return false;
  pool->entered_callers++;
  return true;
}

void thread_pool_leave(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  pool->entered_callers--;
  if (pool->stopping) pool->caller_left.notify_all();
}

u32 thread_pool_next_slot(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  wait_slot_free(pool, lock);
  return next_push_slot(pool);
}

i32 thread_pool_get_error(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->sticky_error;
}

void thread_pool_drain(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  wait_nothing_in_flight(pool, lock);
}

i32 thread_pool_load_jobs(thread_pool* pool, const job_desc* const* jobs, u32 n) {
  lock_t lock(pool->pool_mutex);
  if (!wait_nothing_in_flight(pool, lock)) return RC_THREAD_ABORTED;
  const bool exact = pool->memory_mode == 2;
  const bool must_resize = exact ? pool->job_capacity != n : pool->job_capacity < n;
  if (must_resize) {
    if (pool->memory_mode == 0) return RC_POOL_REALLOC_NOT_ALLOWED;
    free_jobs_unlocked(pool);
    const i32 rc = alloc_jobs_unlocked(pool, n);
    if (rc != 0) return rc;
  }
  // No job runs while job_count is 0, so the copies can be made in place.
  pool->job_count = 0;
  for (u32 i = 0; i < n; ++i) {
    const job_desc& from = *jobs[i];
    job_desc& to = pool->jobs[i];
    if (!resize_successors(pool->hooks, &to, from.successor_count, exact)) {
      to.successor_count = 0;
      return RC_POOL_ALLOCATION_FAILED_2;
    }
    to.fn = from.fn;
    to.args = from.args;
    to.pending = from.pending;
    to.initial_pending = from.initial_pending;
    to.successor_count = from.successor_count;
    if (from.successor_count)
      std::memcpy(to.successors, from.successors, static_cast<std::size_t>(from.successor_count) * sizeof(i32));
    to.running = 0;
    to.slot = pool->head;
    to.frame = pool->commit_seq;
    to.release_frame = pool->commit_seq;
  }
  pool->job_count = n;
  for (u32 s = 0; s < pool->slot_count; ++s) {
    pool->started[s] = 0;
    pool->finished[s] = 0;
  }
  pool->sticky_error = 0;
  return 0;
}

i32 thread_pool_commit_slot(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  if (!wait_slot_free(pool, lock)) return RC_THREAD_ABORTED;
  if (pool->sticky_error != 0) return RC_WORKER_STICKY_ERROR;
  const u32 s = next_push_slot(pool);
  pool->result[s] = 0;
  pool->started[s] = 0;
  pool->finished[s] = 0;
  pool->slot_frame[s] = pool->commit_seq++;
  pool->in_flight++;
  pool->frames_in_flight.store(pool->in_flight, std::memory_order_relaxed);
  retire_slots(pool);  // a plan without jobs completes at once
  // Taking the last free slot returns only once the oldest slot retired.
  wait_slot_free(pool, lock);
  return static_cast<i32>(s);
}

void thread_pool_wake(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  signal_job_ready(pool);
}

void thread_pool_release_job(thread_pool* pool, u32 job_index) {
  lock_t lock(pool->pool_mutex);
  if (job_index >= pool->job_count) return;
  job_desc& job = pool->jobs[job_index];
  // The locate job releases each job once per frame, frames in order, so the
  // n-th release of a job belongs to the n-th frame since the load. Releases
  // up to the job's current frame count now; one for a later frame is held
  // until the job re-arms for that frame. Counting it at once would let a
  // locate job two frames ahead stand in for a release that has not come yet
  // (a cross-slot edge from the previous frame).
  const u64 frame = job.release_frame++;
  if (frame > job.frame) return;
  if (--job.pending <= 0) signal_job_ready(pool);
}

i32 thread_pool_wait_slot(thread_pool* pool, u32 ticket) {
  lock_t lock(pool->pool_mutex);
  const u32 s = ticket % pool->slot_count;
  if (!wait_slot_free(pool, lock)) return RC_THREAD_ABORTED;
  const u32 offset = (s + pool->slot_count - pool->head) % pool->slot_count;
  if (offset < pool->in_flight) {
    // Wait for this slot's frame, not for a later frame committed into it.
    const u64 frame = pool->slot_frame[s];
    if (!wait_retirement(pool, lock, [pool, frame] { return frame_retired(pool, frame); })) {
      return RC_THREAD_ABORTED;
    }
  }
  if (pool->sticky_error != 0 && pool->result[s] == 0) return pool->sticky_error;
  return pool->result[s];
}

i32 thread_pool_alloc_jobs(thread_pool* pool, u32 n) { return alloc_jobs_unlocked(pool, n); }

void thread_pool_free_jobs(thread_pool* pool) { free_jobs_unlocked(pool); }

job_desc* job_desc_alloc(u64 n) {
  void* memory = std::malloc(sizeof(job_desc));
  if (!memory) return nullptr;
  job_desc* job = new (memory) job_desc{};
  if (!resize_successors(thread_pool_hooks{}, job, n, false)) {
    std::free(job);
    return nullptr;
  }
  return job;
}

void job_desc_free(job_desc* job) {
  if (!job) return;
  std::free(job->successors);
  std::free(job);
}

bool job_desc_reserve_successors(job_desc* job, u64 n) { return resize_successors(thread_pool_hooks{}, job, n, false); }

void job_desc_reset_all(job_desc* const* jobs, u32 n, u32 slot) {
  for (u32 i = 0; i < n; ++i) {
    job_desc* job = jobs[i];
    job->fn = nullptr;
    job->args = nullptr;
    job->pending = 0;
    job->initial_pending = 0;
    job->successor_count = 0;
    job->running = 0;
    job->slot = slot;
    job->frame = 0;
    job->release_frame = 0;
  }
}

u32 thread_pool_slot_count(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->slot_count;
}

bool thread_pool_idle(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->in_flight == 0;
}

bool thread_pool_is_own_thread(const thread_pool* pool) {
  if (pool == nullptr || pool->thread_ids == nullptr) return false;
  // Written before the pool is handed out, read-only until it is freed.
  const std::thread::id self = std::this_thread::get_id();
  for (u32 i = 0; i < pool->thread_count; ++i) {
    if (pool->thread_ids[i] == self) return true;
  }
  return false;
}

bool thread_pool_ticket_handed_out(thread_pool* pool, u32 ticket) {
  lock_t lock(pool->pool_mutex);
  // Commit n (counted from 0) fills slot n mod S: every commit advances
  // head + in_flight by one and a retirement leaves that sum as it is. So the
  // slots handed out so far are those below the number of commits.
  return ticket < pool->slot_count && u64{ticket} < pool->commit_seq;
}

#if defined(ZORVIK_TEST_HOOKS)
u32 thread_pool_in_flight(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->in_flight;
}

u32 thread_pool_waiting_callers(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->waiting_callers;
}

u32 thread_pool_entered_callers(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->entered_callers;
}

bool thread_pool_threads_told_to_stop(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->live_threads < 0;
}

u32 thread_pool_job_capacity(thread_pool* pool) {
  lock_t lock(pool->pool_mutex);
  return pool->job_capacity;
}
#endif

}  // namespace zorvik
