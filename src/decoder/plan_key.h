// The key under which the frame plan is cached, the number of jobs of each
// kind that a key gives, and the rows of one whole-frame job of a
// colour-filter-array picture, bounded by the level-2 cache.
#pragma once
#include <algorithm>

#include "base/base.h"
#include "decoder/nlt_table.h"
#include "zorvik.h"

namespace zorvik {

struct pic_header;

// The values of a push that decide the shape of the job graph and what its
// jobs hand to the stripe callbacks. A push whose key equals the stored one
// may reuse the plan.
struct plan_key {
  u32 sdi_mode;                // the decoder's V210 SDI mode
  u32 line_width;              // samples of one line of all components (32-bit samples)
  u32 height;                  // Hf: picture height (component-plane height for colour-filter-array pictures)
  u32 pad_lines;               // padding lines added to colour-filter-array pictures (0 to 3)
  u32 slice_height;            // lines per slice
  u32 frame_job_rows;          // rows_per_job(precinct_height, slice_height, line_width)
  u32 precinct_height;         // 2 or 4
  u32 jpeg_xs_family;          // 1 unless the profile is 1 or 2 (the RDD35 family, 0)
  u32 cfa;                     // 1 for a colour-filter-array picture
  u32 cfa_full;                // 1 when cfa and not decoded at half resolution
  u32 reduced;                 // 1 when any proxy or cut level is non-zero
  nlt_param_block nlt_params;  // the header's transform block, compared byte by byte
  zorvik_callback_begin_write_output_stripe begin_cb;
  zorvik_callback_end_write_output_stripe end_cb;  // may be null
  void* user;
  // What decides how many slices one slice job takes (slice_bands_of):
  u32 threads;           // worker threads of the pool; 0 gives one job per slice
  u32 whole_codestream;  // 1 when the whole codestream was readable at the push
};

// The key of a push: the slot's picture header record (probed and validated),
// the decoder's SDI mode and the push's callbacks and user pointer.
// frame_job_rows comes from rows_per_job with the process's cache size.
plan_key plan_key_make(const pic_header& header, u32 sdi_mode, zorvik_callback_begin_write_output_stripe begin_cb,
                       zorvik_callback_end_write_output_stripe end_cb, void* user);

// Every field equal; the transform block compared byte by byte.
bool plan_key_equal(const plan_key& a, const plan_key& b);

// Every field equal but the two that only choose how many slices a slice
// job takes (threads, whole_codestream): a plan of either key decodes a
// frame of the other correctly, only with other job sizes.
bool plan_key_equal_but_division(const plan_key& a, const plan_key& b);

// The key's transform flag: the plan needs the non-linear-transform table.
bool plan_key_uses_nlt(const plan_key& key);

// Job kinds, indexing the count and rows arrays. (The plan's job table
// orders them differently: slice, pass, output jobs, then the locate job.)
enum job_kind : u32 {
  JOB_KIND_LOCATE = 0,
  JOB_KIND_SLICE = 1,
  JOB_KIND_PASS = 2,
  JOB_KIND_OUTPUT = 3,
  JOB_KIND_COUNT = 4,
};

// Consecutive jobs over a picture cut into `units` units of `unit_rows`
// rows each; the last job ends at row `end` (which may lie short of or
// beyond the last unit's end). With `taper` 0 job k starts at unit
// floor(k x units / count), so the jobs differ by at most one unit. With
// `taper` 1 the jobs shrink from about twice the mean to one unit: job k
// starts at unit k + floor(e x k x (2 count - k) / count^2), e = units -
// count, so that the threads that take the last jobs of a frame finish
// close together.
struct job_bands {
  u32 count;  // jobs; at most `units`
  u32 units;
  u32 unit_rows;
  u32 end;
  u32 taper = 0;

  u32 first_unit(u32 k) const {
    if (taper == 0) return static_cast<u32>(u64{k} * units / count);
    const u64 extra = units - count;
    const u64 c = count;
    return static_cast<u32>(k + extra * k * (2 * c - k) / (c * c));
  }
  u32 first(u32 k) const { return unit_rows * first_unit(k); }
  u32 rows(u32 k) const { return (k + 1 == count ? end : first(k + 1)) - first(k); }
  // The job whose units hold `row` (rows past the last unit: the last job).
  u32 band_of_row(u64 row) const {
    const u64 unit = std::min<u64>(row / unit_rows, units - 1);
    u32 lo = 0, hi = count - 1;  // the last job starting at or before `unit`
    while (lo < hi) {
      const u32 mid = lo + (hi - lo + 1) / 2;
      if (first_unit(mid) <= unit) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }
};

// Whole codestreams get about this many slice jobs per worker thread (one
// job per frame for one thread): enough that the last jobs of a frame are
// short beside the frame, few enough that the look-ahead and the priming
// precinct row of every job stay a small share of the work.
inline constexpr u32 kSliceJobsPerThread = 4;

// How the slice jobs of `key` divide the picture's slices. The units are the
// slices, the last one taking over a last slice of at most one precinct row
// (a job of its own would write none of its lines; the only slice is never
// folded away). A codestream that is wholly readable at the push is cut into
// kSliceJobsPerThread tapered jobs per thread (one for one thread) where
// that gives every job two units or more, else one job per unit; a progressive one keeps one job per slice, so
// that a slice is decoded as soon as its bytes arrive. No job gets more precinct
// rows, with its look-ahead, than a work area holds records for, unless a
// single slice already does.
job_bands slice_bands_of(const plan_key& key);

// Where the slice jobs of a plan may be divided again for each frame. A
// wholly readable frame whose tapered jobs have neither whole-frame jobs
// after them nor a thread count of one is divided by its bytes from job
// `fixed_jobs` on: the jobs before keep their bands, so that every thread
// starts at once, and while they run the locate job reads the lengths of
// the remaining slices and gives each remaining job about its tapered share
// of their cost. Slices differ in size by twenty times and more within a
// picture (flat sky above, foliage below), and jobs of equal slice counts
// then end far apart, with threads idle at the end of every frame.
struct slice_tail_plan {
  u32 fixed_jobs;  // the plan's slice job count where no job is divided again
  u32 most_units;  // most units one job may take (its records must fit a work area)
};
slice_tail_plan slice_tail_of(const plan_key& key, const job_bands& bands);

// Divides the units left after the fixed jobs among the remaining jobs, one
// unit at a time in picture order: each job takes the units whose middles lie
// within its share of the total cost, the shares shrinking from about twice
// the mean to nothing as the tapered bands do; every job takes at least one
// unit and at most `most_units`, and the last job takes what is left.
struct tail_divider {
  double total_cost;
  u32 jobs;
  u32 units;
  u32 most_units;
  u32 job = 0;    // the job taking units now
  u32 taken = 0;  // units of that job so far
  u32 seen = 0;   // units handed out
  double done = 0;

  // Hands out the next unit, of `cost`; true when the job that took it ends
  // with it (always with the last unit).
  bool take(double cost);
};

// Jobs of each kind of `key` and the rows each job of that kind covers
// (locate: the height; slice: the lines of its longest jobs without the
// folded last slice, slice_bands_of; pass and output: the key's
// frame_job_rows). Returns the total.
u64 worker_count_jobs(const plan_key& key, u32 counts[JOB_KIND_COUNT], u32 rows[JOB_KIND_COUNT]);

// Component rows per whole-frame job: as many rows of `line_width` 32-bit
// samples as fit in `l2_cache_bytes`, at most `slice_height`, at least
// `precinct_height`, in whole precinct rows. A cache size of -1 (unknown)
// gives no bound. 0 when any argument but the cache size is 0 or less.
i32 rows_per_job(i32 precinct_height, i32 slice_height, i32 line_width, i64 l2_cache_bytes);

// As above with the process's level-2 cache size (l2_cache_size).
i32 rows_per_job(i32 precinct_height, i32 slice_height, i32 line_width);

// Size in bytes of the processor's cache of level `level` (1 data, 2, 3, 4),
// or -1. Queries the system each call; when the system cannot tell the size
// of a cache it knows the level of, prints the line of an unavailable
// cache-size query to stderr.
i64 cache_size_of_level(i32 level);

// The level-2 cache size, queried once per process (thread-safe) and kept.
i64 l2_cache_size();

// What cache_size_of_level makes of one answer of the system: the size, or
// -1 (with the diagnostic line) when the answer is 0 or less. Exposed so that
// tests can drive the "cannot be had" path.
i64 cache_size_from_query(long queried_bytes);

}  // namespace zorvik
