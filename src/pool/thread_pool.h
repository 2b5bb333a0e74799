// The job pool of a decoder: worker threads, the slot ring of pushed frames and
// the job table of the current frame plan.
//
// One job graph serves every slot. Each job runs once per pushed frame; after a
// successful run it releases its successors and re-arms itself for the next
// slot. A job's `pending` is never reset after a load: re-arming adds
// `initial_pending`, so a release that arrives before the job ran for its
// current frame (from a predecessor already working on the next frame, or
// through a cross-slot edge from the previous frame) counts towards the next
// frame.
//
// Every entry point of the decoder counts itself inside the pool first and
// leaves last (thread_pool_enter / thread_pool_leave), so that destroy frees
// nothing under it. Order of use by an entry point (all under the interface
// mutex):
//   slot = thread_pool_api_lock(pool);          // interface mutex + a free slot
//   ... probe / validate into `slot` ...
//   push: s = thread_pool_next_slot(pool);
//         if plan must be rebuilt (or thread_pool_get_error != 0):
//             thread_pool_drain(pool); thread_pool_load_jobs(pool, descs, n);
//         i32 t = thread_pool_commit_slot(pool);
//         if t == RC_WORKER_STICKY_ERROR: the sticky error was set, nothing was
//             committed: drain, load the plan again, commit again (cannot fail
//             a second time: nothing runs while nothing is committed);
//         thread_pool_wake(pool); ticket = t;
//   thread_pool_api_unlock(pool);
// Pulls call thread_pool_wait_slot(pool, ticket) from any thread, counted but
// without the interface mutex.
//
// Lock order: interface mutex before pool mutex; the pool mutex is never held
// while a job function runs. No function lets an exception escape.
#pragma once

#include "base/base.h"

namespace zorvik {

struct job_desc;
struct thread_pool;

// A job: (thread index 0 .. thread_count-1, slot index, argument record, the
// pool's copy of the job) -> 0 or a negative return code. The thread index
// selects the thread's own work area; the slot index the slot record.
using job_fn = i32 (*)(u32 thread_index, u32 slot_index, void* args, job_desc* job);

struct job_desc {
  job_fn fn = nullptr;
  void* args = nullptr;
  // Releases still missing for the job's current frame; ready at 0 or less.
  i32 pending = 0;
  // Releases the job needs per frame; added to `pending` when the job re-arms.
  i32 initial_pending = 0;
  // Number of valid entries in `successors`.
  u32 successor_count = 0;
  // Table indices of the jobs this job releases after a successful run.
  i32* successors = nullptr;
  // Room in `successors` (entries). Sized to the job's real edges, never to
  // the job count; grow it with job_desc_reserve_successors.
  u64 successor_capacity = 0;
  // Pool copies only: set while a thread runs the job.
  u8 running = 0;
  // Pool copies only: the slot the job runs for next.
  u32 slot = 0;
  // Pool copies only: commit sequence number of the frame the job runs for
  // next. A job runs only for a frame that is committed and that it has not
  // run for yet (the slot alone cannot tell the head slot from the slot the
  // next push fills when every slot is in flight).
  u64 frame = 0;
  // Pool copies only: the frame that the job's next thread_pool_release_job
  // belongs to (the n-th release after a load is for the n-th frame).
  u64 release_frame = 0;
};

// Optional allocation and thread-start hooks (tests use them to inject
// failures). Null members fall back to malloc / free / always start; give
// `allocate` and `release` together. Memory of the pool (its record, per-slot
// counters, job table, successor lists and thread list) goes through them.
struct thread_pool_hooks {
  void* (*allocate)(u64 bytes, void* user) = nullptr;
  void (*release)(void* memory, void* user) = nullptr;
  // Return false to make the start of thread `index` fail.
  bool (*may_start_thread)(u32 index, void* user) = nullptr;
  void* user = nullptr;
};

// A new pool with `slot_count` slots (raised to 2 when smaller), `thread_count`
// threads (at least 1) and a job table of `job_capacity` empty descriptors.
// memory_mode: 0 never reallocate the table, 1 grow only, 2 fit exactly; other
// values behave as 1. NULL when an allocation or a thread start fails
// (everything made so far is destroyed). `hooks` is copied; may be null.
thread_pool* thread_pool_create(u32 thread_count, u32 slot_count, u32 job_capacity, u32 memory_mode,
                                const thread_pool_hooks* hooks = nullptr);

// Stops and joins the threads (a running job finishes first, so a job must
// not wait for anything that only the caller can provide: the worker ends the
// slots' readable-bytes waits before). Then ends every wait of a caller that
// is still blocked in the pool (a pull of a frame that did not retire returns
// RC_THREAD_ABORTED), refuses callers that enter or take the interface mutex
// from then on, and frees everything once no caller is inside: neither one
// counted by thread_pool_enter nor one in a wait. It never takes the
// interface mutex, which counted callers may be queued on. Accepts NULL.
void thread_pool_destroy(thread_pool* pool);

// Counts the calling thread as a caller inside the pool until the matching
// thread_pool_leave; destroy frees nothing while a caller is inside. false,
// counting nothing, once destroy has ended the callers' waits: the entry
// point then returns RC_THREAD_ABORTED without using the pool. Calls nest.
// Accepts NULL (false).
bool thread_pool_enter(thread_pool* pool);
void thread_pool_leave(thread_pool* pool);

// Takes the interface mutex (held until thread_pool_api_unlock), waits while
// all slots are in flight and returns the slot that the next push fills.
// Returns RC_THREAD_ABORTED, without the mutex, when destroy has ended the
// waits before the mutex was taken or while the call waited for a slot. The
// caller must be counted inside (thread_pool_enter): destroy waits for it,
// not for the mutex.
i32 thread_pool_api_lock(thread_pool* pool);
void thread_pool_api_unlock(thread_pool* pool);

// The slot that the next push fills, after waiting while all slots are in
// flight; does not take the interface mutex.
u32 thread_pool_next_slot(thread_pool* pool);

// 0, or RC_WORKER_STICKY_ERROR (-4103) once a job has failed since the last load.
i32 thread_pool_get_error(thread_pool* pool);

// Returns when no slot is in flight, or once the pool's threads have ended
// because it is being destroyed.
void thread_pool_drain(thread_pool* pool);

// Installs a new job graph of n jobs (the caller's descriptors, copied; the
// pool keeps no pointer into them). Waits until no slot is in flight first.
// Results: 0; RC_POOL_REALLOC_NOT_ALLOWED (-4100, memory mode 0 and n above
// the capacity; the old plan stays); RC_POOL_ALLOCATION_FAILED (-4101, the
// table) or RC_POOL_ALLOCATION_FAILED_2 (-4102, a successor list): the pool
// then holds no plan (job count 0) and a later load can succeed;
// RC_THREAD_ABORTED when the pool is being destroyed. Clears the
// sticky error. Results of earlier slots stay readable until their slot is
// committed again.
i32 thread_pool_load_jobs(thread_pool* pool, const job_desc* const* jobs, u32 n);

// Commits the slot that the next push fills: clears its result, gives it the
// next commit sequence number, and, when that took the last free slot, waits
// until the oldest slot retires. Returns the slot index (the ticket, >= 0).
// Returns RC_WORKER_STICKY_ERROR (-4103) without committing when the sticky
// error is set (tested under the same hold of the pool mutex as the commit):
// the caller then drains, reloads the plan and commits again. Returns
// RC_THREAD_ABORTED without committing when the pool is being destroyed.
i32 thread_pool_commit_slot(thread_pool* pool);

// Signals once that a job may have become ready (after a commit).
void thread_pool_wake(thread_pool* pool);

// Counts one release of job `job_index` by the locate job, which releases each
// job it releases once per frame, frames in order. A release for the job's
// current frame counts at once (waking a thread when the job became ready); a
// release for a later frame is held until the job has re-armed for that frame.
void thread_pool_release_job(thread_pool* pool, u32 job_index);

// Waits until the slot of `ticket` (taken modulo the slot count) has retired
// and returns its result: 0, the failure code of its own job, -4098 when an
// earlier slot failed, or -4103 while the sticky error is set and the slot has
// no code of its own. Returns at once when the slot is not in flight, and
// with RC_THREAD_ABORTED when the pool is destroyed before the frame retired.
i32 thread_pool_wait_slot(thread_pool* pool, u32 ticket);

// Whether a commit has returned `ticket` since the pool was created: a slot
// index below the slot count that a push has filled at least once.
bool thread_pool_ticket_handed_out(thread_pool* pool, u32 ticket);

// The pool's job table: n empty descriptors (successor lists are sized at each
// load). 0 or RC_POOL_ALLOCATION_FAILED; after a failure nothing stays
// allocated and the capacity is 0. The pool must hold no table.
i32 thread_pool_alloc_jobs(thread_pool* pool, u32 n);
// Frees every descriptor's successor list, then the table (capacity 0).
void thread_pool_free_jobs(thread_pool* pool);

// One descriptor with room for n successors (n may be 0), or NULL.
job_desc* job_desc_alloc(u64 n);
// Frees a descriptor and its successor list; accepts NULL.
void job_desc_free(job_desc* job);
// Makes room for at least n successors, keeping existing entries. false (and
// the descriptor unchanged) when memory runs out.
bool job_desc_reserve_successors(job_desc* job, u64 n);
// For n descriptors (array of pointers): fn, args, pending, initial_pending,
// successor_count, running and frame to 0, slot to `slot`. Successor storage
// is kept.
void job_desc_reset_all(job_desc* const* jobs, u32 n, u32 slot);

// Read-only views (taken under the pool mutex).
u32 thread_pool_slot_count(thread_pool* pool);
// Whether no slot is in flight: a drain would return at once.
bool thread_pool_idle(thread_pool* pool);
// Whether the calling thread is one of the pool's worker threads (a job, or a
// stripe callback that a job calls, is running on it). Accepts NULL.
bool thread_pool_is_own_thread(const thread_pool* pool);
#if defined(ZORVIK_TEST_HOOKS)
// Views only tests need; they exist in the testing core alone.
u32 thread_pool_in_flight(thread_pool* pool);
u32 thread_pool_job_capacity(thread_pool* pool);
// Callers blocked in a wait for a slot to retire (pulls, pushes, drains).
u32 thread_pool_waiting_callers(thread_pool* pool);
// Callers counted inside by thread_pool_enter, waiting or not.
u32 thread_pool_entered_callers(thread_pool* pool);
// Whether destroy has told the threads (all started) to stop.
bool thread_pool_threads_told_to_stop(thread_pool* pool);
#endif

}  // namespace zorvik
