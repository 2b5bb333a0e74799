// A worker with a decoder around it, whose slots the tests fill the way the
// probe does and push the way the push does, with test functions in place of
// the slice decoders that record every slice job they run.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/frame_plan.h"
#include "decoder/header_parser.h"
#include "decoder/slot_wait.h"
#include "decoder/worker.h"
#include "support/dispatch_testing.h"
#include "support/slice_writer.h"

namespace zorvik::test {

// One run of a slice job, as the test slice decoder saw it.
struct slice_run {
  u32 slot;
  u32 first_line;
  u32 line_count;
  const u8* data;
  u32 size;
  const u8* codestream;  // the slot's codestream when the job ran
  i64 readable;          // the slot's readable count when the job ran
};

// What the test slice decoder records and how it answers. One instance at a
// time (a harness owns it).
struct slice_recorder {
  std::mutex mutex;
  std::vector<slice_run> runs;
  std::atomic<i32> result{0};            // returned by every run ...
  std::atomic<i64> fail_first_line{-1};  // ... or only by the job at this first line (-1: every job)
  worker* w = nullptr;

  static std::atomic<slice_recorder*>& current() {
    static std::atomic<slice_recorder*> instance{nullptr};
    return instance;
  }

  static i32 run(u32, u32 slot, slice_job_args* args) {
    slice_recorder* self = current().load();
    slot_record& record = self->w->slots[slot];
    const slice_data_row entry = args->row[slot];
    {
      std::lock_guard lock(self->mutex);
      self->runs.push_back({slot, args->first_line, args->line_count, entry.data, entry.size, record.codestream,
                            slot_readable(&record)});
    }
    const i64 only = self->fail_first_line.load();
    return (only < 0 || only == args->first_line) ? self->result.load() : 0;
  }

  std::vector<slice_run> take() {
    std::lock_guard lock(mutex);
    std::vector<slice_run> out;
    out.swap(runs);
    return out;
  }
};

inline u8* test_begin_stripe(u32, u32, i32, u64, void*) { return nullptr; }
inline u8* other_begin_stripe(u32, u32, i32, u64, void*) { return nullptr; }
inline void test_end_stripe(u32, u32, i32, u64, u8*, void*) {}

struct pushed_frame {
  ret_code rc;
  u32 ticket;
};

class frame_harness {
 public:
  // A worker pre-sized for `line_width` x `height` (nothing when both are 0).
  explicit frame_harness(u32 threads = 2, u32 slots = 3, u32 memory_mode = 1, u32 sdi_mode = 0, u32 line_width = 0,
                         u32 height = 0)
      : overrides_(&slice_recorder::run) {
    w = worker_create(threads, slots, memory_mode, line_width, height);
    dec.sdi_mode = sdi_mode;
    dec.worker = w;
    recorder.w = w;
    slice_recorder::current().store(&recorder);
  }
  ~frame_harness() {
    worker_destroy(w);
    slice_recorder::current().store(nullptr);
  }
  frame_harness(const frame_harness&) = delete;
  frame_harness& operator=(const frame_harness&) = delete;

  // Fills the slot that the next push fills as the probe does: the parsed
  // main header of `cs`, the codestream with `readable` of its `total`
  // bytes (all of cs when total is negative) and the header length.
  u32 prepare(const std::vector<u8>& cs, i64 readable, i64 total = -1) {
    const u32 s = thread_pool_next_slot(w->pool);
    slot_record& slot = w->slots[s];
    pic_header_clear_extension_fields(slot.header);
    const i32 length = jxs_parse_main_header(&slot.header, cs.data(), cs.size());
    EXPECT_GT(length, 0) << "the test's main header does not parse";
    const i64 size = total < 0 ? static_cast<i64>(cs.size()) : total;
    slot_set_codestream(&slot, cs.data(), size, readable);
    slot.header_length = length;
    return s;
  }

  pushed_frame push(void* user = nullptr, begin_stripe_fn begin = test_begin_stripe,
                    end_stripe_fn end = test_end_stripe) {
    pushed_frame f{0, 0xFFFFFFFFu};
    f.rc = worker_submit_frame(w, frame_request{&dec, begin, end, user}, &f.ticket);
    return f;
  }

  // Pulls a ticket, failing the test instead of hanging when the frame
  // never retires.
  ret_code pull(u32 ticket, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto result = std::async(std::launch::async, [this, ticket] { return worker_wait_slot(w, ticket); });
    if (result.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "slot " << ticket << " did not retire";
      // Let everything through so that the worker can be destroyed.
      for (u32 s = 0; s < w->slot_count; ++s) slot_raise_readable(&w->slots[s], INT64_MAX);
    }
    return result.get();
  }

  worker* w = nullptr;
  decoder dec{};
  slice_recorder recorder;

 private:
  scoped_slice_decoders overrides_;
};

// The header of a small picture with 4-line precincts: 64 x 40 pixels, three
// components, slices of 8 lines (30 bands).
inline header_spec small_nly2_spec() {
  header_spec spec = preset_nlt();
  spec.pih.Wf = 64;
  spec.pih.Hf = 40;
  spec.pih.Hsl = 2;
  return spec;
}

// A colour-filter-array picture of 20 component rows of 32 samples, 2-line
// precincts, slices of 8 lines, a quadratic transform.
inline header_spec small_cfa_spec() {
  header_spec spec = preset_cfa();
  spec.pih.Wf = 64;
  spec.pih.Hf = 40;
  spec.pih.Hsl = 4;
  return spec;
}

// The main header of `spec` followed by slices whose precincts have
// lprc_of(row) body bytes; the geometry comes from the parsed header.
inline written_codestream codestream_of(header_spec spec, const std::function<u32(u32)>& lprc_of, u32 seed = 1) {
  const written_header header = write_main_header(spec);
  pic_header* h = pic_header_alloc(1, 4096);
  pic_header_clear_extension_fields(h);
  const i32 length = jxs_parse_main_header(&h, header.bytes.data(), header.bytes.size());
  EXPECT_EQ(static_cast<size_t>(length), header.header_length);
  const slice_geometry geometry{h->Hf, h->slice_height, h->precinct_height, h->Nb};
  pic_header_free(h);
  return append_slices(header, geometry, lprc_of, seed);
}

}  // namespace zorvik::test
