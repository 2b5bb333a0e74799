// Creation, memory fitting and destruction of the worker.
#include "decoder/worker.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/aligned_alloc.h"
#include "base/ret_codes.h"
#include "decoder/slot_wait.h"

namespace zorvik {

namespace {

constexpr u32 kWorstCasePrecinctHeight = 4;
// Picture width and height are 16-bit fields of the codestream.
constexpr u64 kLargestPictureSide = 0xFFFF;
// Padding of one component's line beyond its width, in samples (below this).
constexpr u64 kLinePaddingPerComponent = 128;
constexpr u32 kNoLimit = 0xFFFFFFFFu;
// Job counts travel in the signed result of worker_fit_memory.
constexpr u64 kMaxJobs = static_cast<u64>(std::numeric_limits<i32>::max());

// The pool allocates through the same counted allocator as the worker, so
// that one injected failure can hit any allocation of a creation or a fit.
thread_pool_hooks pool_allocation_hooks() {
  thread_pool_hooks hooks{};
  hooks.allocate = [](u64 bytes, void*) { return mem_alloc(bytes); };
  hooks.release = [](void* block, void*) { mem_free(block); };
  return hooks;
}

// The largest plan a picture of `height` lines of `line_width` samples can
// need: one slice job per line and, in mode 0, the frame buffers and
// whole-frame jobs of a colour-filter-array picture.
plan_key worst_case_key(u32 memory_mode, u32 line_width, u32 height) {
  plan_key key{};
  key.line_width = line_width;
  key.height = height;
  key.slice_height = height != 0 ? 1 : 0;
  key.precinct_height = kWorstCasePrecinctHeight;
  key.frame_job_rows = static_cast<u32>(rows_per_job(static_cast<i32>(kWorstCasePrecinctHeight),
                                                     static_cast<i32>(key.slice_height), static_cast<i32>(line_width)));
  key.cfa = memory_mode == 0 ? 1 : 0;
  key.cfa_full = key.cfa;
  return key;
}

bool nlt_flag(const plan_key& key) { return plan_key_uses_nlt(key); }

// What a new plan asks of the worker's memory.
struct memory_changes {
  bool buffers;
  bool descs;
  bool rows;
  bool table;
  bool any_but_table() const { return buffers || descs || rows; }
};

bool thread_buffers_complete(const worker* w) {
  if (w->work_areas == nullptr || w->cfa_buffers == nullptr) return false;
  for (u32 t = 0; t < w->thread_count; ++t) {
    if (w->work_areas[t] == nullptr) return false;
  }
  return true;
}

// The frame buffers follow the key's whole-frame flag: only a colour-filter-
// array picture decoded at full resolution leaves its lines in them, so a
// picture decoded at half resolution gets none.
memory_changes changes_for(const worker* w, const plan_key& key, u32 total, u32 slice_jobs) {
  const bool table_built = w->nlt.count > 0;
  const bool flag = nlt_flag(key);
  memory_changes c{};
  if (w->memory_mode == 2) {
    c.buffers = w->alloc_line_width != key.line_width || w->alloc_height != key.height || w->alloc_cfa != key.cfa_full;
    c.descs = w->job_count != total;
    c.rows = w->row_jobs != slice_jobs;
    c.table = table_built != flag;
  } else {
    c.buffers = w->alloc_line_width < key.line_width || w->alloc_height < key.height ||
                (key.cfa_full != 0 && w->alloc_cfa == 0);
    c.descs = w->job_count < total;
    c.rows = w->row_jobs < slice_jobs;
    c.table = flag && !table_built;
  }
  // Whatever a failed resize left missing must be allocated again.
  c.buffers = c.buffers || !thread_buffers_complete(w);
  c.descs = c.descs || w->descs == nullptr || w->job_args == nullptr;
  c.rows = c.rows || w->slot_rows == nullptr;
  return c;
}

void point_slice_jobs_at_rows(worker* w, u32 slice_jobs) {
  for (u32 j = 0; j < slice_jobs; ++j) w->job_args[j].slice.row = worker_job_rows(w, j);
}

// Builds the table when the key asks for it, allocating it first when it is
// not allocated; in mode 2 a key without the flag frees it. An allocated
// table is never reallocated: its size does not depend on the plan.
ret_code update_table(worker* w, const plan_key& key, bool must_change) {
  if (!nlt_flag(key)) {
    if (must_change && w->memory_mode == 2) nlt_table_free(&w->nlt);
    return 0;
  }
  if (w->nlt.entries == nullptr && nlt_table_alloc(&w->nlt) != 0) return RC_LAYOUT_ALLOCATION_FAILED;
  // A refused build leaves the table empty; the frame plan decides what that
  // means for the frame.
  (void)nlt_table_build(&w->nlt, key.nlt_params, true);
  return 0;
}

ret_code alloc_slot_records(worker* w, u32 header_table_bytes) {
  void* block = mem_calloc(w->slot_count, sizeof(slot_record));
  if (block == nullptr) return RC_DECODER_ALLOCATION_FAILED;
  auto* slots = static_cast<slot_record*>(block);
  for (u32 s = 0; s < w->slot_count; ++s) new (&slots[s]) slot_record{};
  w->slots = slots;
  for (u32 s = 0; s < w->slot_count; ++s) {
    slots[s].header = pic_header_alloc(w->memory_mode, header_table_bytes);
    if (slots[s].header == nullptr) return RC_DECODER_ALLOCATION_FAILED;
  }
  return 0;
}

void close_slots(worker* w) {
  if (w->slots == nullptr) return;
  for (u32 s = 0; s < w->slot_count; ++s) slot_close(&w->slots[s]);
}

void free_slot_records(worker* w) {
  if (w->slots == nullptr) return;
  for (u32 s = 0; s < w->slot_count; ++s) {
    slot_record& slot = w->slots[s];
    slot_set_unmapper(&slot, nullptr);
    pic_header_free(slot.header);
    slot.~slot_record();
  }
  mem_free(w->slots);
  w->slots = nullptr;
}

// Empties the handoff words of every slot, giving their buffers back to the
// pool (nothing runs: the plan is being rebuilt or the worker destroyed).
void clear_all_handoff_words(worker* w) {
  if (w->handoff_words == nullptr) return;
  handoff_clear(w->handoffs.buffers != nullptr ? &w->handoffs : nullptr, w->handoff_words,
                u64{w->row_jobs} * w->slot_count, 1);
}

}  // namespace

u32 largest_line_width(u32 width) {
  const u64 component = std::min<u64>(width, kLargestPictureSide) + kLinePaddingPerComponent;
  return static_cast<u32>(kMaxComponents * component);
}

u32 largest_picture_rows(u32 height) {
  const u64 rows = std::min<u64>(height, kLargestPictureSide);
  return static_cast<u32>(std::max<u64>(rows, (rows + 3) / 2));
}

worker* worker_create(u32 thread_count, u32 slot_count, u32 memory_mode, u32 default_line_width, u32 default_height,
                      u32 header_table_bytes) {
  if (thread_count > kMaxThreadCount || slot_count > kMaxSlotCount) return nullptr;
  // The pool runs at least one thread; each has its work area.
  thread_count = std::max(thread_count, 1u);
  // Pre-sizing beyond the largest picture could serve no push.
  default_line_width = std::min(default_line_width, largest_line_width(kNoLimit));
  default_height = std::min(default_height, largest_picture_rows(kNoLimit));
  header_table_bytes = std::min(header_table_bytes, largest_line_width(kNoLimit));

  auto* w = static_cast<worker*>(mem_calloc(1, sizeof(worker)));
  if (w == nullptr) return nullptr;
  w->key = worst_case_key(memory_mode, default_line_width, default_height);
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  const u64 total = worker_count_jobs(w->key, counts, rows);
  if (total > kMaxJobs) {
    worker_destroy(w);
    return nullptr;
  }

  w->memory_mode = memory_mode;
  w->thread_count = thread_count;
  const thread_pool_hooks hooks = pool_allocation_hooks();
  w->pool = thread_pool_create(thread_count, slot_count, static_cast<u32>(total), memory_mode, &hooks);
  if (w->pool == nullptr) {
    worker_destroy(w);
    return nullptr;
  }
  w->slot_count = thread_pool_slot_count(w->pool);
  w->work_areas = static_cast<thread_work_area**>(mem_calloc(thread_count, sizeof(thread_work_area*)));
  const bool built = w->work_areas != nullptr &&
                     worker_alloc_thread_buffers(w, w->key.line_width, w->key.height, w->key.cfa_full) == 0 &&
                     worker_alloc_job_descs(w, static_cast<u32>(total)) == 0 &&
                     worker_alloc_slot_rows(w, counts[JOB_KIND_SLICE]) == 0 && nlt_table_alloc(&w->nlt) == 0 &&
                     alloc_slot_records(w, header_table_bytes) == 0;
  if (!built) {
    worker_destroy(w);
    return nullptr;
  }
  return w;
}

void worker_destroy(worker* w) {
  if (w == nullptr) return;
  // A frame whose bytes never became readable keeps its job waiting for a
  // raise that can no longer come: end every readable-bytes wait first, so
  // that such a job returns and its frame fails. Then the threads stop
  // before anything they might use is freed.
  close_slots(w);
  thread_pool_destroy(w->pool);
  w->pool = nullptr;
  free_slot_records(w);
  worker_free_thread_buffers(w);
  worker_free_job_descs(w);
  worker_free_slot_rows(w);
  nlt_table_free(&w->nlt);
  mem_free(w->work_areas);
  mem_free(w);
}

slot_record* worker_ticket_slot(worker* w, u32 ticket) {
  if (w == nullptr || w->pool == nullptr || ticket >= w->slot_count) return nullptr;
  return thread_pool_ticket_handed_out(w->pool, ticket) ? &w->slots[ticket] : nullptr;
}

ret_code worker_wait_slot(worker* w, u32 ticket) { return thread_pool_wait_slot(w->pool, ticket); }

ret_code worker_alloc_thread_buffers(worker* w, u32 line_width, u32 height, u32 cfa) {
  worker_free_thread_buffers(w);
  if (w->work_areas == nullptr) return RC_WORKER_ALLOCATION_FAILED_2;
  for (u32 t = 0; t < w->thread_count; ++t) {
    w->work_areas[t] = thread_work_area_alloc(line_width);
    if (w->work_areas[t] == nullptr) {
      worker_free_thread_buffers(w);
      return RC_WORKER_ALLOCATION_FAILED_2;
    }
  }
  w->cfa_buffers = static_cast<cfa_frame_buffers*>(mem_calloc(1, sizeof(cfa_frame_buffers)));
  if (w->cfa_buffers == nullptr) {
    worker_free_thread_buffers(w);
    return RC_WORKER_ALLOCATION_FAILED_1;
  }
  if (cfa == 1) {
    const u64 rows = (u64{height} + 3) & ~u64{3};
    u64 bytes = 0;
    const bool fits = mul_u64(rows, line_width, &bytes) && mul_u64(bytes, sizeof(i32), &bytes);
    if (fits) {
      w->cfa_buffers->decoded_rows = static_cast<i32*>(mem_alloc_aligned(bytes));
      w->cfa_buffers->pass_rows = static_cast<i32*>(mem_alloc_aligned(bytes));
    }
    if (w->cfa_buffers->decoded_rows == nullptr || w->cfa_buffers->pass_rows == nullptr) {
      worker_free_thread_buffers(w);
      return RC_WORKER_ALLOCATION_FAILED_1;
    }
  }
  // Two buffers a thread: a job's hand-over waits for the job above to
  // reach its look-ahead, while the thread may already run its next job.
  if (w->thread_count >= 2 && !handoff_pool_alloc(&w->handoffs, std::min<u32>(2 * w->thread_count, 64), line_width)) {
    worker_free_thread_buffers(w);
    return RC_WORKER_ALLOCATION_FAILED_2;
  }
  // Recorded only now, so that the sizes never claim what is not there.
  w->alloc_line_width = line_width;
  w->alloc_height = height;
  w->alloc_cfa = cfa == 1 ? 1 : 0;
  return 0;
}

void worker_free_thread_buffers(worker* w) {
  if (w->work_areas != nullptr) {
    for (u32 t = 0; t < w->thread_count; ++t) {
      thread_buffers_free(w->work_areas[t]);
      w->work_areas[t] = nullptr;
    }
  }
  if (w->cfa_buffers != nullptr) {
    mem_free_aligned(w->cfa_buffers->decoded_rows);
    mem_free_aligned(w->cfa_buffers->pass_rows);
    mem_free(w->cfa_buffers);
    w->cfa_buffers = nullptr;
  }
  // A word may still name a buffer (a failed frame's upper job never took
  // it): emptied now, it cannot name a buffer of the next pool, which the
  // slot's next frame would then give back while another job owns it.
  clear_all_handoff_words(w);
  handoff_pool_free(&w->handoffs);
  w->alloc_line_width = 0;
  w->alloc_height = 0;
  w->alloc_cfa = 0;
}

ret_code worker_alloc_job_descs(worker* w, u32 n) {
  worker_free_job_descs(w);
  w->descs = static_cast<job_desc**>(mem_calloc(n, sizeof(job_desc*)));
  w->job_args = static_cast<job_args_record*>(mem_calloc(n, sizeof(job_args_record)));
  if (w->descs == nullptr || w->job_args == nullptr) {
    worker_free_job_descs(w);
    return RC_WORKER_ALLOCATION_FAILED_3;
  }
  // The count covers the array from here on, so a failure below frees the
  // descriptors made so far.
  w->job_count = n;
  for (u32 i = 0; i < n; ++i) {
    // Successor room is reserved by the frame plan, which knows the edges.
    w->descs[i] = job_desc_alloc(0);
    if (w->descs[i] == nullptr) {
      worker_free_job_descs(w);
      return RC_WORKER_ALLOCATION_FAILED_4;
    }
  }
  return 0;
}

void worker_free_job_descs(worker* w) {
  if (w->descs != nullptr) {
    for (u32 i = 0; i < w->job_count; ++i) job_desc_free(w->descs[i]);
  }
  mem_free(w->descs);
  mem_free(w->job_args);
  w->descs = nullptr;
  w->job_args = nullptr;
  w->job_count = 0;
}

ret_code worker_reserve_successors(worker* w, u32 index, u32 count) {
  if (index >= w->job_count) return RC_WORKER_ALLOCATION_FAILED_4;
  return job_desc_reserve_successors(w->descs[index], count) ? 0 : RC_WORKER_ALLOCATION_FAILED_4;
}

ret_code worker_alloc_slot_rows(worker* w, u32 n) {
  worker_free_slot_rows(w);
  w->slot_rows = static_cast<slice_data_row*>(mem_calloc(u64{w->slot_count} * n, sizeof(slice_data_row)));
  if (w->slot_rows == nullptr) return RC_WORKER_ALLOCATION_FAILED_5;
  w->handoff_words = static_cast<std::atomic<u32>*>(mem_calloc(u64{w->slot_count} * n, sizeof(std::atomic<u32>)));
  if (w->handoff_words == nullptr) {
    worker_free_slot_rows(w);
    return RC_WORKER_ALLOCATION_FAILED_5;
  }
  w->row_jobs = n;
  return 0;
}

void worker_free_slot_rows(worker* w) {
  // No argument record keeps pointing at the rows.
  if (w->job_args != nullptr) {
    for (u32 j = 0; j < w->row_jobs && j < w->job_count; ++j) w->job_args[j].slice.row = nullptr;
  }
  // Buffers still named by a word go back to the pool with it.
  clear_all_handoff_words(w);
  mem_free(w->slot_rows);
  mem_free(w->handoff_words);
  w->slot_rows = nullptr;
  w->handoff_words = nullptr;
  w->row_jobs = 0;
}

i32 worker_fit_memory(worker* w, const plan_key& key, u32 counts[JOB_KIND_COUNT], u32 rows[JOB_KIND_COUNT]) {
  const u64 counted = worker_count_jobs(key, counts, rows);
  // The result carries the count in a signed value.
  if (counted > kMaxJobs) return RC_WORKER_ALLOCATION_FAILED_3;
  const u32 total = static_cast<u32>(counted);
  const u32 slice_jobs = counts[JOB_KIND_SLICE];

  const memory_changes change = changes_for(w, key, total, slice_jobs);
  if (change.any_but_table()) {
    if (w->memory_mode == 0) return RC_WORKER_REALLOC_NOT_ALLOWED;
    if (change.buffers) worker_free_thread_buffers(w);
    if (change.descs) worker_free_job_descs(w);
    if (change.rows) worker_free_slot_rows(w);
    if (change.rows) {
      if (const ret_code rc = worker_alloc_slot_rows(w, slice_jobs); rc != 0) return rc;
    }
    if (change.descs) {
      if (const ret_code rc = worker_alloc_job_descs(w, total); rc != 0) return rc;
    }
    if (change.buffers) {
      if (const ret_code rc = worker_alloc_thread_buffers(w, key.line_width, key.height, key.cfa_full); rc != 0) {
        return rc;
      }
    }
  }
  point_slice_jobs_at_rows(w, slice_jobs);
  if (const ret_code rc = update_table(w, key, change.table); rc != 0) return rc;
  return static_cast<i32>(total);
}

}  // namespace zorvik
