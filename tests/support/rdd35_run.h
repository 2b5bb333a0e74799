// Runs the RDD35 slice decoders as job functions, slice by slice, the way
// the frame plan would: a slot's picture header, one thread's work area, the
// job's slice data row and stripe callbacks that capture every output line
// at guard pages.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/pic_header.h"
#include "slice/slice_records.h"
#include "slice/slice_view.h"
#include "support/guard_lines.h"
#include "support/rdd35_writer.h"
#include "support/reference_rdd35.h"

namespace zorvik::test {

using slice_decoder_fn = i32 (*)(u32, u32, slice_job_args*);

// One build of both RDD35 decoders.
struct rdd35_build {
  const char* name;
  bool (*usable)();
  slice_decoder_fn proxy;
  slice_decoder_fn full;
};

// Baseline, AVX2 and AVX-512.
const std::vector<rdd35_build>& rdd35_builds();

// A picture header filled for a frame, owned.
struct rdd35_header {
  pic_header* record = nullptr;
  ret_code rc = 0;
  explicit rdd35_header(const rdd35_frame& frame, const rdd35_reduction& r = {});
  ~rdd35_header();
  rdd35_header(const rdd35_header&) = delete;
  rdd35_header& operator=(const rdd35_header&) = delete;
};

struct rdd35_decode {
  std::vector<i32> rc;                 // per slice job
  std::unique_ptr<guard_lines> lines;  // every captured output line
  u32 height = 0;                      // output lines
  i32 first_failure() const {
    for (i32 c : rc)
      if (c != 0) return c;
    return 0;
  }
};

// Decodes every slice of `slices` (the frame's own when empty) with `decoder`
// into `format`; the header's decode options come from `r`.
// A caller's work area (kept afterwards for a look at its records) is used
// when given, and the frame rows of a full-resolution colour-filter-array
// picture are handed to every job.
rdd35_decode rdd35_run(const rdd35_frame& frame, slice_decoder_fn decoder, u32 format, const rdd35_reduction& r,
                       const std::vector<std::vector<u8>>* slices = nullptr, thread_work_area* area = nullptr,
                       slice_frame_rows frame_rows = {nullptr, 0});

// A work area for line width `line_width` whose every buffer and record
// holds garbage (byte `fill`), as another job might leave it.
thread_work_area* rdd35_littered_area(u32 line_width, u8 fill);

// The first difference between the decoded lines and the reference, or empty.
std::string rdd35_difference(const rdd35_decode& got, const reference_picture& want);

}  // namespace zorvik::test
