// The worker: everything a decoder needs to decode frames. It owns the job
// pool with its threads, the job descriptors and their argument records, one
// record per slot, the slice data rows, a work area per thread, the frame
// buffers of colour-filter-array pictures, the non-linear-transform table and
// the key of the current frame plan.
//
// Memory management modes: 0 never reallocates after creation (a plan that
// needs more fails with -40981), 2 reallocates to exactly what each new plan
// needs, every other value grows only when a plan needs more.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/base.h"
#include "base/pic_header.h"
#include "decoder/job_args.h"
#include "decoder/nlt_table.h"
#include "decoder/plan_key.h"
#include "pool/thread_pool.h"
#include "slice/line_handoff.h"
#include "slice/slice_records.h"

namespace zorvik {

struct sdi_unmapper;

// One pushed frame's slot.
struct slot_record {
  u32 output_format;
  pic_header* header;    // written by the probe and by output validation
  const u8* codestream;  // the caller's bytes (the mapped buffer with SDI input); null until probed
  i64 total_size;        // bytes of the whole codestream (of the mapped buffer with SDI input)
  i64 readable;          // leading bytes that may be read; guarded by `mutex`
  i64 header_length;     // offset of the first slice header (payload bytes with SDI input)
  std::mutex mutex;
  std::condition_variable readable_changed;  // broadcast when `readable` grows
  sdi_unmapper* unmapper;                    // with SDI-mapped input, else null; set through slot_set_unmapper
  bool closed;                               // set by release: waits end at once; guarded by `mutex`
  u32 waiters;                               // threads waiting for readable bytes; guarded by `mutex`
  // Set with the codestream (by the probe), cleared by the push that commits
  // the slot and by a failed probe (all under the interface mutex): only the
  // codestream of a registered slot may be pushed or asked for its SDI
  // information. Once its frame has been pushed, the caller may free the
  // codestream whenever the frame has ended, so a slot that the ring comes
  // round to again holds a pointer nothing may read.
  bool registered;
};

// Frame buffers of colour-filter-array pictures decoded at full resolution:
// (alloc_height rounded up to 4) rows of alloc_line_width samples each,
// 32-byte aligned, present only while alloc_cfa is 1.
struct cfa_frame_buffers {
  i32* unused[2];     // always null
  i32* decoded_rows;  // component lines written by the slice decoders
  i32* pass_rows;     // output of the whole-frame pass
};

struct worker {
  u32 memory_mode;
  u32 thread_count;
  u32 alloc_line_width;           // samples; 0 while no work areas are allocated
  u32 alloc_height;               // lines of the frame buffers
  u32 alloc_cfa;                  // 1 while the frame buffers are allocated
  u32 job_count;                  // descriptors and argument records allocated
  u32 row_jobs;                   // slice jobs with slice data rows allocated
  thread_work_area** work_areas;  // one per thread, indexed by the job's thread index
  thread_pool* pool;
  job_desc** descs;           // job_count descriptors
  job_args_record* job_args;  // job_count records
  slice_data_row* slot_rows;  // row_jobs groups of slot_count entries
  // Look-ahead lines handed between neighbouring slice jobs: the pool
  // (allocated with the work areas when there are two threads or more) and
  // one handoff word per slice job and slot, beside the slot rows.
  handoff_pool handoffs;
  std::atomic<u32>* handoff_words;  // row_jobs groups of slot_count words
  plan_key key;
  u32 slot_count;      // S, the pool's slot count
  slot_record* slots;  // slot_count records
  cfa_frame_buffers* cfa_buffers;
  nlt_table nlt;
};

// Most threads and slots a worker is created with; creation fails beyond.
// Every thread costs a stack and a work area (2.5 MB of precinct records and
// lines of the widest picture); 1024 is above the logical processor count
// of today's largest servers, beyond which no frame decodes faster. The slot
// bound is the one the slot-count setter enforces.
inline constexpr u32 kMaxThreadCount = 1024;
inline constexpr u32 kMaxSlotCount = ZORVIK_MAX_SLOT_COUNT;

// The widest line layout, in 32-bit samples, of a picture at most `width`
// samples wide: up to four components, each its width plus less than 128
// samples of padding (bands rounded to code groups, half widths to 32).
// Width and height are 16-bit fields of the codestream, so a larger `width`
// gives the widest line of any picture.
u32 largest_line_width(u32 width);

// Component-plane lines of the tallest picture at most `height` lines high:
// the height, or (height + 3) / 2 for a colour-filter-array mosaic of that
// many rows; at most what a 16-bit height field can give.
u32 largest_picture_rows(u32 height);

// A worker pre-sized for the largest plan a picture of `default_height`
// lines of `default_line_width` samples can need (nothing pre-sized when
// both are 0), with slot header tables of `header_table_bytes`, or nullptr
// when anything fails. Nothing is pre-sized beyond the largest picture a
// codestream can describe, and more than kMaxThreadCount threads or
// kMaxSlotCount slots fail.
worker* worker_create(u32 thread_count, u32 slot_count, u32 memory_mode, u32 default_line_width, u32 default_height,
                      u32 header_table_bytes);

// As above, with header tables of the default line width.
inline worker* worker_create(u32 thread_count, u32 slot_count, u32 memory_mode, u32 default_line_width,
                             u32 default_height) {
  return worker_create(thread_count, slot_count, memory_mode, default_line_width, default_height, default_line_width);
}

// Stops and joins the pool's threads, then frees everything; nullptr is accepted.
void worker_destroy(worker* w);

// The slot record of a ticket that a push has handed out, or nullptr for a
// value that no push has returned (a slot never filled yet, or no slot
// index at all): the check of the interface calls that take a ticket (the
// pull and the readable-bytes calls).
slot_record* worker_ticket_slot(worker* w, u32 ticket);

// Waits until the ticket's slot has retired and returns its result.
ret_code worker_wait_slot(worker* w, u32 ticket);

// Fits the worker's memory to the plan of `key` (already stored as w->key,
// the pool drained): the total number of jobs of the plan, or -40981 to
// -40986 or -68. Writes the job counts and rows per job of each kind.
// After a failure nothing points at freed memory and the recorded sizes
// claim only what is allocated, so the next call allocates what is missing.
i32 worker_fit_memory(worker* w, const plan_key& key, u32 counts[JOB_KIND_COUNT], u32 rows[JOB_KIND_COUNT]);

// A work area of line width `line_width` per thread and, when `cfa` is 1,
// the frame buffers for `height` lines; 0, -40983 (a work area) or -40982 (a
// frame buffer). Replaces what was allocated; on failure nothing stays.
ret_code worker_alloc_thread_buffers(worker* w, u32 line_width, u32 height, u32 cfa);

// Frees every work area and the frame buffers; the sizes drop to 0.
void worker_free_thread_buffers(worker* w);

// `n` job descriptors without successor room (the frame plan reserves room
// for each job's real edges), and n argument records; 0,
// -40984 (the arrays) or -40985 (a descriptor). Replaces what was
// allocated; on failure nothing stays.
ret_code worker_alloc_job_descs(worker* w, u32 n);

// Frees the descriptors and the argument records; job_count drops to 0.
void worker_free_job_descs(worker* w);

// Room for `count` successors in job `index`'s descriptor, for the frame
// plan once it knows the job's edges. 0 or -40985.
ret_code worker_reserve_successors(worker* w, u32 index, u32 count);

// slot_count entries for each of `n` slice jobs; 0 or -40986. Replaces what
// was allocated; on failure nothing stays.
ret_code worker_alloc_slot_rows(worker* w, u32 n);

// Frees the slice data rows and clears the argument records' row pointers.
void worker_free_slot_rows(worker* w);

// Slice job j's group of slot_count row entries.
inline slice_data_row* worker_job_rows(worker* w, u32 job) {
  return w->slot_rows + static_cast<u64>(job) * w->slot_count;
}

// What slice job `job` of `slot` hands over and takes: the word of its start
// and of the next job's start (none at the picture's first and at the last
// job with a row), or nothing when the worker has no pool.
inline slice_handoffs worker_slice_handoffs(worker* w, u32 job, u32 slot) {
  if (w->handoffs.buffers == nullptr || w->handoff_words == nullptr || job >= w->row_jobs || slot >= w->slot_count) {
    return {};
  }
  std::atomic<u32>* words = w->handoff_words + slot;
  return {&w->handoffs, job > 0 ? words + u64{job} * w->slot_count : nullptr,
          job + 1 < w->row_jobs ? words + u64{job + 1} * w->slot_count : nullptr};
}

// Empties the handoff words of `slot`, before its frame's slice jobs run.
inline void worker_clear_handoffs(worker* w, u32 slot) {
  if (w->handoff_words == nullptr || slot >= w->slot_count) return;
  handoff_clear(&w->handoffs, w->handoff_words + slot, w->row_jobs, w->slot_count);
}

}  // namespace zorvik
