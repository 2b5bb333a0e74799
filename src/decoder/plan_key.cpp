// The plan key, the job counts of a key and the rows of a whole-frame job.
#include "decoder/plan_key.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/pic_header.h"
#include "slice/slice_records.h"

namespace zorvik {
namespace {

u32 flag(bool value) { return value ? 1u : 0u; }

// ceil(a / b) for b > 0; 0 when a is 0 or less.
u64 ceil_div(i64 a, i64 b) { return a <= 0 ? 0 : static_cast<u64>((a + b - 1) / b); }

// Slice jobs of a picture of `height` lines. A last slice of at most one
// precinct row cannot run as a job of its own (its job would write none of
// its lines), so the job before it takes it over. That covers a slice height
// equal to the precinct height, where every last slice is one precinct row
// even when the height is a multiple of it; the only slice is never folded.
u64 slice_job_count(u32 height, u32 slice_height, u32 precinct_height) {
  const u64 slices = ceil_div(height, slice_height);
  if (slices < 2) return slices;
  const u32 remainder = height % slice_height;
  const bool short_remainder = remainder >= 1 && remainder <= precinct_height;
  const bool one_row_slices = remainder == 0 && slice_height == precinct_height;
  return (short_remainder || one_row_slices) ? slices - 1 : slices;
}

// Units of the longest job of `bands`.
u64 longest_job_units(const job_bands& bands) {
  u64 longest = 0;
  for (u32 k = 0; k < bands.count; ++k) {
    const u64 next = k + 1 == bands.count ? bands.units : bands.first_unit(k + 1);
    longest = std::max<u64>(longest, next - bands.first_unit(k));
  }
  return longest;
}

// The fewest jobs over `units` slices of `slice_height` lines for which no
// job needs more precinct records than a work area holds. A job of u slices
// has at most u x slice_height lines and a folded last slice (at most one
// precinct row more); the slice decoder needs a record for each of its
// precinct rows and for the two of its look-ahead. When even one slice is
// too much, one job per slice: the slice decoder then refuses each job.
u64 most_units_for_records(u32 slice_height, u32 precinct_height) {
  constexpr u64 kRowsBesideOwn = 3;  // two look-ahead rows, one of a folded slice
  const u64 own_rows = kPrecinctRecordCapacity - kRowsBesideOwn;
  return own_rows * precinct_height / slice_height;
}

u64 least_jobs_for_records(u64 units, u32 slice_height, u32 precinct_height) {
  const u64 most_units = most_units_for_records(slice_height, precinct_height);
  return most_units == 0 ? units : (units + most_units - 1) / most_units;
}

// Slice jobs wanted for a key's picture of `units` slices. With several
// threads, slices are put together only where every job gets two of them or
// more: with fewer slices per job the longer jobs at the start of a frame
// cost more at its end, with all threads waiting for the last ones, than the
// few precinct rows they save (measured 13 % slower on 64-line slices of a
// 4K picture with 8 threads and the synchronous call).
u64 slice_jobs_wanted(const plan_key& key, u64 units) {
  if (key.whole_codestream == 0 || key.threads == 0) return units;
  if (key.threads == 1) return 1;
  const u64 wanted = u64{key.threads} * kSliceJobsPerThread;
  return units >= 2 * wanted ? wanted : units;
}

// sysconf name of the size of a cache level, or -1 when there is none.
int cache_size_name(i32 level) {
  switch (level) {
    case 1: return _SC_LEVEL1_DCACHE_SIZE;
    case 2: return _SC_LEVEL2_CACHE_SIZE;
    case 3: return _SC_LEVEL3_CACHE_SIZE;
    case 4: return _SC_LEVEL4_CACHE_SIZE;
    default: return -1;
  }
}

}  // namespace

plan_key plan_key_make(const pic_header& header, u32 sdi_mode, zorvik_callback_begin_write_output_stripe begin_cb,
                       zorvik_callback_end_write_output_stripe end_cb, void* user) {
  plan_key key;
  std::memset(&key, 0, sizeof(key));
  key.sdi_mode = sdi_mode;
  key.line_width = header.line_width;
  key.height = header.Hf;
  key.pad_lines = header.cfa_pad_lines;
  key.slice_height = header.slice_height;
  key.frame_job_rows = static_cast<u32>(
      std::max(0, rows_per_job(static_cast<i32>(header.precinct_height), static_cast<i32>(header.slice_height),
                               static_cast<i32>(std::min<u32>(header.line_width, INT32_MAX)))));
  key.precinct_height = header.precinct_height;
  key.jpeg_xs_family = flag(header.profile != 1 && header.profile != 2);
  key.cfa = flag(header.cfa != 0);
  key.cfa_full = flag(header.cfa != 0 && header.cfa_half_res == 0);
  key.reduced = flag(header.proxy_w != 0 || header.proxy_h != 0 || header.cut_h != 0 || header.cut_v != 0);
  key.nlt_params = nlt_param_block_of(header);
  key.begin_cb = begin_cb;
  key.end_cb = end_cb;
  key.user = user;
  return key;
}

bool plan_key_equal(const plan_key& a, const plan_key& b) {
  return plan_key_equal_but_division(a, b) && a.threads == b.threads && a.whole_codestream == b.whole_codestream;
}

bool plan_key_equal_but_division(const plan_key& a, const plan_key& b) {
  return a.sdi_mode == b.sdi_mode && a.line_width == b.line_width && a.height == b.height &&
         a.pad_lines == b.pad_lines && a.slice_height == b.slice_height && a.frame_job_rows == b.frame_job_rows &&
         a.precinct_height == b.precinct_height && a.jpeg_xs_family == b.jpeg_xs_family && a.cfa == b.cfa &&
         a.cfa_full == b.cfa_full && a.reduced == b.reduced &&
         std::memcmp(&a.nlt_params, &b.nlt_params, sizeof(nlt_param_block)) == 0 && a.begin_cb == b.begin_cb &&
         a.end_cb == b.end_cb && a.user == b.user;
}

bool plan_key_uses_nlt(const plan_key& key) { return key.nlt_params.present != 0; }

job_bands slice_bands_of(const plan_key& key) {
  if (key.slice_height == 0) return {0, 0, 0, key.height};
  const u64 units = slice_job_count(key.height, key.slice_height, key.precinct_height);
  u64 jobs = std::min(slice_jobs_wanted(key, units), units);
  jobs = std::max(jobs, least_jobs_for_records(units, key.slice_height, key.precinct_height));
  job_bands bands{static_cast<u32>(jobs), static_cast<u32>(units), key.slice_height, key.height, 0};
  // Tapered jobs, where they take several slices and the longest still fits
  // in a work area's records.
  if (jobs < units) {
    job_bands tapered = bands;
    tapered.taper = 1;
    if (longest_job_units(tapered) <= most_units_for_records(key.slice_height, key.precinct_height)) bands = tapered;
  }
  return bands;
}

slice_tail_plan slice_tail_of(const plan_key& key, const job_bands& bands) {
  const slice_tail_plan fixed{bands.count, 0};
  if (key.whole_codestream == 0 || key.cfa_full != 0 || key.threads < 2 || bands.taper == 0) return fixed;
  if (bands.count <= key.threads) return fixed;
  return {key.threads, static_cast<u32>(most_units_for_records(key.slice_height, key.precinct_height))};
}

bool tail_divider::take(double cost) {
  ++taken;
  ++seen;
  done += cost;
  const u64 units_left = units - seen;
  const u64 jobs_left = jobs - job - 1;
  if (units_left == 0) return true;
  if (jobs_left == 0) return false;
  // The jobs after this one must be able to take every unit left, one or
  // more each and none more than most_units.
  const bool must_end = taken >= most_units || units_left == jobs_left;
  const bool may_end = units_left <= jobs_left * most_units;
  // The first k of n jobs end at k (2n - k) / n^2 of the cost; the next
  // unit's middle is guessed half this unit's cost further on.
  const double k = job + 1;
  const double n = jobs;
  const bool share_reached = done + cost / 2 >= total_cost * k * (2 * n - k) / (n * n);
  if (must_end || (may_end && share_reached)) {
    ++job;
    taken = 0;
    return true;
  }
  return false;
}

u64 worker_count_jobs(const plan_key& key, u32 counts[JOB_KIND_COUNT], u32 rows[JOB_KIND_COUNT]) {
  const u32 height = key.height;
  const u32 band = key.frame_job_rows;
  const job_bands slices = slice_bands_of(key);
  // The first job's lines: the longest jobs' (within a slice; the last job
  // may also carry a folded slice).
  const u64 slices_per_job = slices.count > 1 ? slices.first_unit(1) : std::max<u32>(slices.units, 1);
  rows[JOB_KIND_LOCATE] = height;
  rows[JOB_KIND_SLICE] = static_cast<u32>(std::min<u64>(slices_per_job * key.slice_height, UINT32_MAX));
  rows[JOB_KIND_PASS] = band;
  rows[JOB_KIND_OUTPUT] = band;

  counts[JOB_KIND_LOCATE] = height != 0 ? 1 : 0;
  counts[JOB_KIND_SLICE] = slices.count;
  const bool whole_frame = key.cfa_full == 1 && band != 0;
  // The mosaic ends pad_lines / 2 component rows before the last one.
  const i64 output_rows = i64{height} - key.pad_lines / 2;
  counts[JOB_KIND_PASS] = whole_frame ? static_cast<u32>(ceil_div(height, band)) : 0;
  counts[JOB_KIND_OUTPUT] = whole_frame ? static_cast<u32>(ceil_div(output_rows, band)) : 0;

  u64 total = 0;
  for (u32 kind = 0; kind < JOB_KIND_COUNT; ++kind) total += counts[kind];
  return total;
}

i32 rows_per_job(i32 precinct_height, i32 slice_height, i32 line_width, i64 l2_cache_bytes) {
  if (precinct_height <= 0 || slice_height <= 0 || line_width <= 0) return 0;
  // An unknown size (-1) read as unsigned is no bound at all.
  const u64 fitting_rows = static_cast<u64>(l2_cache_bytes) / (4 * static_cast<u64>(line_width));
  i32 rows = static_cast<i32>(std::min<u64>(static_cast<u64>(slice_height), fitting_rows));
  if (precinct_height > rows) rows = precinct_height;
  return rows - rows % precinct_height;
}

i32 rows_per_job(i32 precinct_height, i32 slice_height, i32 line_width) {
  return rows_per_job(precinct_height, slice_height, line_width, l2_cache_size());
}

i64 cache_size_from_query(long queried_bytes) {
  if (queried_bytes > 0) return queried_bytes;
  log_to_stream(stderr, "GetLogicalProcessorInformation is not supported\n");
  return -1;
}

i64 cache_size_of_level(i32 level) {
  const int name = cache_size_name(level);
  if (name < 0) return -1;
  return cache_size_from_query(sysconf(name));
}

i64 l2_cache_size() {
  // The cache does not change while the process runs; one query serves every
  // push, and a missing size is reported once.
  static const i64 size = cache_size_of_level(2);
  return size;
}

}  // namespace zorvik
