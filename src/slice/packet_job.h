// What every packet decode of one precinct shares: the packet job (the
// precinct's record, the thread's GCLI buffer and the picture's coding
// choices), the readers of one packet and where its coefficients go. The GCLI
// decoder and the packet decoder are written against these records.
#pragma once
#include <smmintrin.h>

#include "base/base.h"
#include "base/pic_header.h"
#include "slice/bitreader.h"
#include "slice/plane_reader_family.h"
#include "slice/slice_records.h"

namespace zorvik {

// Bit-plane counts above this refuse the code group.
inline constexpr i32 kMaxCodedPlanes = 15;

// Where the coefficients of a packet go: sample index `offset` + 4 x the
// entry's code-group offset from `origin`. The offset takes the precinct line
// of the packet back off the entry offsets, which count whole precinct lines.
struct coeff_base {
  i32* origin;
  i64 offset;
};

// What every packet decode of one precinct needs.
struct packet_job {
  const pic_header* h;
  const precinct_record* precinct;
  u8* gcli_buffer;
  const u8* hpred_start;
  u8* all_zero;
  bool slice_start;  // the precinct is the first of its slice
  bool reduced;      // reduced resolution: entries above level_limit are dropped
  i32 level_limit;   // NLy - max(proxy and cut levels)
  u32 fs;            // signs in the separate sign sub-packet
  u32 uniform;       // uniform dequantiser (else deadzone)
  i32 shift;         // Fq
  bool run_mode;     // Rm
  // Entries found all zero are left unwritten: every reader of this job's
  // band lines looks at the all-zero flags first (full-resolution jobs).
  bool zero_entries_unwritten;
};

// The readers of one packet; the plane reader is the build's own.
template <class Build>
struct packet_readers {
  bitreader sig;
  bitreader gcli;
  typename plane_reader_family<Build>::reader data;
  bitreader sign;
};

// Helpers below sit in an unnamed namespace, so that every build's source
// file keeps its own copy compiled with its own instruction set.
namespace {

inline i32* coeff_at(const coeff_base& base, u32 group_offset) {
  return base.origin + (base.offset + 4 * i64{group_offset});
}

// True when a reduced-resolution decode drops entry e.
inline bool entry_dropped(const packet_job& job, u32 e) {
  return job.reduced && static_cast<i32>(job.h->entry_level[e]) > job.level_limit;
}
}  // namespace

}  // namespace zorvik
