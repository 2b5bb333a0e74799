// Allocation and release of the per-thread work areas.
#include "slice/slice_records.h"

#include "base/aligned_alloc.h"

namespace zorvik {

// Builds and releases the buffers one worker decodes with. Allocation requests every buffer, tests
// them together and hands an incomplete area to the release function, so a buffer added to one
// function must be added to the other.
thread_work_area* thread_work_area_alloc(u32 line_width) {
  // Zeroing also gives all_zero and the two state arrays their initial 0, as nothing below sets
  // them.
  auto* area = static_cast<thread_work_area*>(mem_calloc(1, sizeof(thread_work_area)));
  if (area == nullptr) return nullptr;
  // A width of 1920 gives 7680 bytes per line, so the five-line block takes 38400.
  const u64 line_bytes = static_cast<u64>(line_width) * sizeof(i32);
  area->aux_buffers[0] = static_cast<u8*>(mem_alloc(kAuxBufferBytes));
  area->aux_buffers[1] = static_cast<u8*>(mem_alloc(kAuxBufferBytes));
  area->hpred_start = static_cast<u8*>(mem_calloc(kMaxEntries, 1));
  area->gcli_buffer = static_cast<u8*>(mem_alloc(line_width));
  area->precincts = static_cast<precinct_record*>(mem_alloc(u64{kPrecinctRecordCapacity} * sizeof(precinct_record)));
  area->coeff_lines = static_cast<i32*>(mem_alloc_aligned(line_bytes * kCoeffLineCount));
  area->coarse_line_a = static_cast<i32*>(mem_alloc_aligned(line_bytes));
  area->coarse_line_b = static_cast<i32*>(mem_alloc_aligned(line_bytes));
  area->fine_line_a = static_cast<i32*>(mem_alloc_aligned(line_bytes));
  area->fine_line_b = static_cast<i32*>(mem_alloc_aligned(line_bytes));
  const bool complete = area->aux_buffers[0] && area->aux_buffers[1] && area->hpred_start && area->gcli_buffer &&
                        area->precincts && area->coeff_lines && area->coarse_line_a && area->coarse_line_b &&
                        area->fine_line_a && area->fine_line_b;
  // A failed request has left a null pointer, which the release calls have to accept.
  if (!complete) {
    thread_buffers_free(area);
    return nullptr;
  }
  return area;
}

void thread_buffers_free(thread_work_area* area) {
  if (area == nullptr) return;
  mem_free(area->aux_buffers[0]);
  mem_free(area->aux_buffers[1]);
  mem_free(area->hpred_start);
  mem_free(area->gcli_buffer);
  mem_free(area->precincts);
  // Buffers from mem_alloc_aligned go back through its own counterpart, not mem_free.
  mem_free_aligned(area->coeff_lines);
  mem_free_aligned(area->coarse_line_a);
  mem_free_aligned(area->coarse_line_b);
  mem_free_aligned(area->fine_line_a);
  mem_free_aligned(area->fine_line_b);
  // Freed last, since the pointers above are read from it.
  mem_free(area);
}

}  // namespace zorvik
