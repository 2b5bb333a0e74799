// The frame plan: builds the job graph of a frame into the worker's memory,
// loads it into the pool, and reuses it while pushes keep the same key.
//
// Job table order: the n slice jobs, the P pass jobs, the O output jobs, then
// the locate job, last so that the pool picks it only when nothing else is
// ready.
#include "decoder/frame_plan.h"

#include <algorithm>
#include <atomic>

#include "base/ret_codes.h"
#include "decoder/frame_jobs.h"
#include "decoder/locate.h"
#include "decoder/slot_wait.h"
#include "dispatch/dispatch_table.h"

namespace zorvik {
namespace {

using slice_decoder_fn = i32 (*)(u32, u32, slice_job_args*);

// What a slice job of `record` may read when it runs for `slot_index` on
// thread `thread_index`: the slot's picture header, output format and
// callbacks, the thread's work area and the frame buffer rows. A record
// without a decoder leaves those empty, and the slice decoder refuses the
// view.
slice_job_args slice_view_of(const slice_job_record& record, u32 thread_index, u32 slot_index) {
  slice_job_args view{};
  view.output = {nullptr, 0, nullptr, record.begin_cb, record.end_cb, record.user, slot_index};
  view.row = record.row;
  // The locate job chose this frame's lines beside the bytes.
  if (record.row != nullptr) {
    view.first_line = record.row[slot_index].first_line;
    view.line_count = record.row[slot_index].line_count;
  }
  if (record.decoder == nullptr || record.decoder->worker == nullptr) return view;
  const worker& w = *record.decoder->worker;
  const slot_record& slot = w.slots[slot_index];
  view.output.header = slot.header;
  view.output.output_format = slot.output_format;
  view.output.nlt = &w.nlt;
  view.area = w.work_areas[thread_index];
  view.area_line_width = w.alloc_line_width;
  const cfa_frame_buffers* buffers = w.cfa_buffers;
  if (w.alloc_cfa != 0 && buffers != nullptr && buffers->decoded_rows != nullptr) {
    view.frame_rows = {buffers->decoded_rows, w.alloc_height};
  }
  view.handoffs = worker_slice_handoffs(record.decoder->worker, record.index, slot_index);
  return view;
}

// A slice decoder has its own signature; the job function hands the decoder
// that its dispatch entry holds the view of the job's record for this slot.
template <std::atomic<slice_decoder_fn>& Entry>
i32 run_slice_decoder(u32 thread_index, u32 slot_index, void* args, job_desc*) {
  slice_job_args view{};
  if (args != nullptr) view = slice_view_of(*static_cast<const slice_job_record*>(args), thread_index, slot_index);
  return dispatch_call(Entry, thread_index, slot_index, &view);
}

// A key that no push produces: the codestream family of a real key is 0 or 1.
constexpr u32 kNoPlanFamily = 0xFFFFFFFFu;

void invalidate_plan_key(worker* w) { w->key.jpeg_xs_family = kNoPlanFamily; }

// Jobs of one kind cover consecutive bands of rows (job_bands), their
// descriptors from `first_index` on.
struct band_list {
  u32 first_index;  // table index of band 0
  job_bands bands;

  u32 count() const { return bands.count; }
  u32 first(u32 k) const { return bands.first(k); }
  u32 rows(u32 k) const { return bands.rows(k); }
};

// Whole-frame bands: one job per `step` rows, the last ending at `end`.
band_list whole_frame_bands(u32 first_index, u32 count, u32 step, u32 end) {
  return {first_index, {count, count, step, end}};
}

// Calls visit(k) for every band k whose rows [first, first + rows + reach)
// meet the window [lo, hi].
template <class Visit>
void for_each_band_meeting(const band_list& list, u32 reach, i64 lo, i64 hi, Visit&& visit) {
  if (list.count() == 0 || list.bands.unit_rows == 0) return;
  // Bands before the one holding row lo - reach end (with their reach) at or
  // before lo.
  const u32 k0 = list.bands.band_of_row(static_cast<u64>(std::max<i64>(lo - i64{reach}, 0)));
  for (u32 k = k0; k < list.count() && list.first(k) <= hi; ++k) {
    if (i64{list.first(k)} + list.rows(k) + reach > lo) visit(k);
  }
}

// The window of rows that a whole-frame band reads: its own rows and one row
// on each side, within the picture.
struct row_window {
  i64 lo;
  i64 hi;
};
row_window window_of(const band_list& bands, u32 k, u32 height) {
  const i64 first = bands.first(k);
  return {std::max<i64>(first - 1, 0), std::min<i64>(first + bands.rows(k), i64{height} - 1)};
}

struct plan_shape {
  band_list slices;
  band_list passes;
  band_list outputs;
  u32 locate_index;
  u32 total;
  u32 height;
  u32 precinct_height;
};

plan_shape shape_of(const plan_key& key, const u32 counts[JOB_KIND_COUNT], u32 total) {
  plan_shape s{};
  const u32 n = counts[JOB_KIND_SLICE];
  const u32 p = counts[JOB_KIND_PASS];
  const u32 o = counts[JOB_KIND_OUTPUT];
  s.slices = {0, slice_bands_of(key)};
  s.passes = whole_frame_bands(n, p, key.frame_job_rows, key.height);
  s.outputs = whole_frame_bands(n + p, o, key.frame_job_rows, key.height - key.pad_lines / 2);
  s.locate_index = n + p + o;
  s.total = total;
  s.height = key.height;
  s.precinct_height = key.precinct_height;
  return s;
}

// The edges of the graph. A dependency a -> b: a releases b within a frame
// (b waits for it in every frame). A cross-slot edge a -> b: a of one frame
// releases b of the next frame, which only counts in b's re-arming, so b's
// first frame does not wait for it.
enum class edge_kind { dependency, cross_slot };

template <class Edge>
void for_each_edge(const plan_shape& s, Edge&& edge) {
  // Pass bands after the slice jobs that write their window, and back.
  for (u32 p = 0; p < s.passes.count(); ++p) {
    const u32 pass = s.passes.first_index + p;
    const row_window win = window_of(s.passes, p, s.height);
    for_each_band_meeting(s.slices, s.precinct_height, win.lo, win.hi, [&](u32 q) {
      edge(s.slices.first_index + q, pass, edge_kind::dependency);
      edge(pass, s.slices.first_index + q, edge_kind::cross_slot);
    });
  }
  // Output bands after the pass bands of their window, and back; slice jobs
  // of the next frame also wait for the output bands that read their rows.
  for (u32 o = 0; o < s.outputs.count(); ++o) {
    const u32 output = s.outputs.first_index + o;
    const row_window win = window_of(s.outputs, o, s.height);
    for_each_band_meeting(s.passes, 0, win.lo, win.hi, [&](u32 q) {
      edge(s.passes.first_index + q, output, edge_kind::dependency);
      edge(output, s.passes.first_index + q, edge_kind::cross_slot);
    });
    for_each_band_meeting(s.slices, s.precinct_height, win.lo, win.hi,
                          [&](u32 q) { edge(output, s.slices.first_index + q, edge_kind::cross_slot); });
  }
}

// Counts each job's successors and the releases it waits for, reserves room
// for exactly that many successors, then writes the lists.
ret_code fill_edges(worker* w, const plan_shape& s) {
  job_desc* const* descs = w->descs;
  for_each_edge(s, [&](u32 from, u32 to, edge_kind kind) {
    descs[from]->successor_count++;
    descs[to]->initial_pending++;
    if (kind == edge_kind::dependency) descs[to]->pending++;
  });
  for (u32 i = 0; i < s.total; ++i) {
    const u32 successors = descs[i]->successor_count;
    // Nothing is kept from an earlier plan, so no stale entry is copied.
    descs[i]->successor_count = 0;
    if (const ret_code rc = worker_reserve_successors(w, i, successors); rc != 0) return rc;
  }
  for_each_edge(s, [&](u32 from, u32 to, edge_kind) {
    job_desc* job = descs[from];
    job->successors[job->successor_count++] = static_cast<i32>(to);
  });
  return 0;
}

void fill_jobs(worker* w, const plan_shape& s, const plan_key& key, const frame_request& request) {
  const job_fn slice_fn = slice_job_function(key);
  for (u32 j = 0; j < s.slices.count(); ++j) {
    job_desc* job = w->descs[j];
    slice_job_record& args = w->job_args[j].slice;  // `row` was set by worker_fit_memory
    args.decoder = request.dec;
    args.begin_cb = request.begin_cb;
    args.end_cb = request.end_cb;
    args.user = request.user;
    args.first_line = s.slices.first(j);
    args.line_count = s.slices.rows(j);
    args.index = j;
    job->fn = slice_fn;
    job->args = &args;
    job->pending = 1;  // the locate job's release
    job->initial_pending = 1;
  }
  for (u32 p = 0; p < s.passes.count(); ++p) {
    const u32 index = s.passes.first_index + p;
    frame_pass_args& args = w->job_args[index].pass;
    args = {request.dec, s.passes.first(p), s.passes.rows(p)};
    w->descs[index]->fn = frame_pass_job;
    w->descs[index]->args = &args;
  }
  for (u32 o = 0; o < s.outputs.count(); ++o) {
    const u32 index = s.outputs.first_index + o;
    frame_output_args& args = w->job_args[index].output;
    args = {request.dec, request.begin_cb, request.end_cb, request.user, s.outputs.first(o), s.outputs.rows(o)};
    w->descs[index]->fn = frame_output_job;
    w->descs[index]->args = &args;
  }
  if (s.locate_index < s.total) {
    locate_slices_args& args = w->job_args[s.locate_index].locate;
    args = {request.dec, s.slices.count(), s.slices.bands.units, slice_tail_of(key, s.slices.bands)};
    w->descs[s.locate_index]->fn = locate_slices_job;
    w->descs[s.locate_index]->args = &args;
  }
}

// Drains the pool, fits the worker's memory to `key`, builds the graph and
// loads it. On failure the key is invalidated and the pool holds no job
// whose argument record may have been freed or rewritten.
ret_code rebuild_plan(worker* w, const plan_key& key, const frame_request& request) {
  thread_pool_drain(w->pool);
  w->key = key;
  u32 counts[JOB_KIND_COUNT] = {};
  u32 rows[JOB_KIND_COUNT] = {};
  ret_code rc = worker_fit_memory(w, key, counts, rows);
  if (rc >= 0) {
    const plan_shape shape = shape_of(key, counts, static_cast<u32>(rc));
    job_desc_reset_all(w->descs, shape.total, 0);
    fill_jobs(w, shape, key, request);
    rc = fill_edges(w, shape);
    if (rc == 0) rc = thread_pool_load_jobs(w->pool, w->descs, shape.total);
  }
  if (rc != 0) {
    invalidate_plan_key(w);
    // An empty plan cannot fail to load, and leaves nothing to run.
    (void)thread_pool_load_jobs(w->pool, nullptr, 0);
  }
  return rc;
}

// Bytes of the slices after the main header that the locate job steps over
// in any frame of this picture: a slice header for every slice and a
// precinct header for every precinct row, even when every precinct is empty.
constexpr u64 kSliceHeaderBytes = 6;
u64 least_slice_bytes(const pic_header& h) {
  if (h.precinct_height == 0 || h.slice_height == 0) return 0;
  const u64 rows = (u64{h.Hf} + h.precinct_height - 1) / h.precinct_height;
  const u64 slices = (u64{h.Hf} + h.slice_height - 1) / h.slice_height;
  const u64 precinct_header_bytes = (2 * u64{h.Nb} + 47) / 8;
  return slices * kSliceHeaderBytes + rows * precinct_header_bytes;
}

// Most bytes the slot's codestream can hold: its total size, of which only
// 80 of every 88 mapped bytes carry payload with SDI-mapped input.
u64 codestream_capacity(const slot_record& slot, u32 sdi_mode) {
  const u64 total = slot.total_size > 0 ? static_cast<u64>(slot.total_size) : 0;
  return sdi_mode != 0 ? total / 88 * 80 : total;
}

// A plan with whole-frame jobs sizes its frame buffers by the picture the
// header claims. The claim is only taken when the codestream's total size
// can hold the slices of that many lines; a shorter codestream could only
// fail in its locate job, after the buffers were taken.
ret_code check_codestream_holds_picture(const slot_record& slot, u32 sdi_mode) {
  const u64 header_length = slot.header_length > 0 ? static_cast<u64>(slot.header_length) : 0;
  const u64 needed = header_length + least_slice_bytes(*slot.header);
  return needed > codestream_capacity(slot, sdi_mode) ? RC_LOCATE_INVALID_5 : RC_SUCCESS;
}

// A colour-filter-array picture applies the non-linear-transform table to
// every sample; a transform that got no table cannot be decoded.
bool transform_without_table(const worker* w, const plan_key& key) {
  return key.cfa != 0 && plan_key_uses_nlt(key) && w->nlt.count <= 0;
}

plan_key frame_key(worker* w, u32 slot, const frame_request& request) {
  slot_record& record = w->slots[slot];
  plan_key key = plan_key_make(*record.header, request.dec->sdi_mode, request.begin_cb, request.end_cb, request.user);
  key.threads = w->thread_count;
  key.whole_codestream = slot_wholly_readable(&record) ? 1 : 0;
  return key;
}

// A push rebuilds the plan for another key or after a failure. A key that
// differs only in how the slices are divided into jobs rebuilds only while
// no frame is in flight: the stored plan decodes the frame as well, and a
// rebuild would first wait for every frame in flight.
bool must_rebuild(worker* w, const plan_key& key) {
  if (thread_pool_get_error(w->pool) != 0) return true;
  if (plan_key_equal(key, w->key)) return false;
  return !plan_key_equal_but_division(key, w->key) || thread_pool_idle(w->pool);
}

}  // namespace

job_fn slice_job_function(const plan_key& key) {
  const bool reduced = key.reduced != 0;
  if (key.jpeg_xs_family == 0) {
    return reduced ? run_slice_decoder<kernel_dispatch_table::slice_decoder_rdd35_proxy>
                   : run_slice_decoder<kernel_dispatch_table::slice_decoder_rdd35_full>;
  }
  if (key.precinct_height == 4) {
    return reduced ? run_slice_decoder<kernel_dispatch_table::slice_decoder_nly2_proxy>
                   : run_slice_decoder<kernel_dispatch_table::slice_decoder_nly2_full>;
  }
  return reduced ? run_slice_decoder<kernel_dispatch_table::slice_decoder_nly1_proxy>
                 : run_slice_decoder<kernel_dispatch_table::slice_decoder_nly1_full>;
}

ret_code worker_submit_frame(worker* w, const frame_request& request, u32* ticket) {
  thread_pool* pool = w->pool;
  const u32 slot = thread_pool_next_slot(pool);
  const plan_key key = frame_key(w, slot, request);
  if (key.cfa_full != 0) {
    if (const ret_code rc = check_codestream_holds_picture(w->slots[slot], request.dec->sdi_mode); rc != 0) return rc;
  }
  if (must_rebuild(w, key)) {
    if (const ret_code rc = rebuild_plan(w, key, request); rc != 0) return rc;
  }
  if (transform_without_table(w, key)) return RC_NLT_UNSUPPORTED_70;
  i32 committed = thread_pool_commit_slot(pool);
  if (committed == RC_WORKER_STICKY_ERROR) {
    // A frame failed after the test above: nothing was committed. Rebuild
    // (which clears the failure once the ring is empty) and commit again;
    // with nothing in flight no job can fail in between.
    if (const ret_code rc = rebuild_plan(w, key, request); rc != 0) return rc;
    committed = thread_pool_commit_slot(pool);
  }
  if (committed < 0) return committed;
  *ticket = static_cast<u32>(committed);
  thread_pool_wake(pool);
  return 0;
}

}  // namespace zorvik
