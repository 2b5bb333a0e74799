// The slice decoder of pictures with 4-line precincts (two vertical levels),
// with and without reduced-resolution support, written once as a template
// over the build (its readers, its output stage) and the kind (full or
// reduced resolution); each build's source file instantiates it.
//
// A job with first line F and n lines parses the headers of its precincts and
// of the next slice's first two (pass 1), then decodes them precinct by
// precinct (pass 2): per precinct two coarse steps (packets 0 and 1, then 2
// and 3, horizontally synthesised into a coarse line and fed to the coarser
// vertical level), each followed, once the coarser level has a line ready, by
// a level-1 step on the precinct before (packets 4 to 6 or 7 to 9: the
// level-1 low and high rows, fed to the finer vertical level, whose lines go
// to the output stage). A job that does not start at the top primes both
// vertical levels with the high rows of its first precinct and writes from
// F + 4 on; the last precinct is followed by a flush. Every picture line is
// thus written by exactly one job.
//
// Coefficient lines of the work area: line 0 receives the band lines of the
// packet being decoded (entry offsets count whole precinct lines, so each
// packet is decoded with its base moved back by its precinct line); line 1
// holds the coarse line and then the coarser level's output; line 2 is the
// horizontal synthesis scratch line and then the finer level's output; line
// 3 holds a level-1 high row while its low row waits beside it.
#pragma once
#include "base/base.h"
#include "slice/line_synthesis.h"
#include "slice/slice_job.h"

namespace zorvik {

namespace {
namespace nly2_detail {

constexpr u32 kPrecinctHeight = 4;

// One slice job of the 4-line decoders.
template <class Build, slice_kind Kind>
struct nly2_job {
  slice_job_detail::slice_job<Build, Kind> job;  // the state and steps both families share
  static constexpr bool kReduced = decltype(job)::kReduced;

  // The coarse line of precinct line s into line 1. (Pictures with
  // components coded without decomposition have 2-line precincts, so there
  // is nothing to copy aside here.)
  void synthesise_coarse_line(u32 s) {
    const coeff_base source{job.lines[0], -static_cast<i64>(s) * job.w};
    horizontal_inverse_multilevel_reduced(job.lines_ctx, s, job.lvA[s], job.lvB[s], job.k, false, source, job.lines[2],
                                          job.lines[1], nullptr);
  }

  // The level-1 low row of step s: packet 4 + 3s, its horizontal level, the
  // finer vertical level, and the output of a line that became ready.
  i32 level1_low_row(u32 index, u32 s) {
    i32 rc = job.decode_packet(index, 4 + 3 * s, 0, s);
    if (rc < 0) return rc;
    horizontal_inverse_level_reduced(job.lines_ctx, s, job.lines[1], job.lines[0], job.lines[2]);
    return low_row_vertical_step(job.lines[2]);
  }

  // A level-1 low row in `line` through the finer vertical level, in place,
  // and the output of a line that became ready.
  i32 low_row_vertical_step(i32* line) {
    if (vertical_inverse_fine_reduced(job.lines_ctx, -1, line, line) == 0) return 0;
    return job.write_line(line);
  }

  // The level-1 high row of step s: packets 5 + 3s and 6 + 3s.
  i32 level1_high_row(u32 index, u32 s) {
    i32 rc = job.decode_packet(index, 5 + 3 * s, 0, 2 + s);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 6 + 3 * s, 1, 2 + s);
    if (rc < 0) return rc;
    if (job.zero_levels()) horizontal_inverse_level(job.lines_ctx, 2 + s, job.lines[0], job.lines[1], job.lines[2]);
    if (vertical_inverse_fine_reduced(job.lines_ctx, static_cast<i32>(2 + s), job.lines[2], job.lines[2]) != 0) {
      if (job.lines_ctx.ph == 0) {
        rc = job.output_line(job.lines[2]);
        if (rc < 0) return rc;
      }
      job.out_line += 1;
    }
    return 0;
  }

  i32 level1_step(u32 index, u32 s) {
    if (pairs_level1_rows(s)) return level1_rows_paired(index, s);
    const i32 rc = level1_low_row(index, s);
    if (rc < 0) return rc;
    return level1_high_row(index, s);
  }

  // Whether a level-1 step can take its low and high rows through the finer
  // vertical level in one pass: at full resolution, once the level emits a
  // line per row, and where every component's high row has both its band
  // lines (a missing one leaves the row's line unwritten for the level).
  bool pairs_level1_rows(u32 s) const {
    if (kReduced || job.area->fine_state[0] < 6) return false;
    for (u32 c = 0; c < job.h->Nc && c < kMaxComponents; ++c) {
      if (job.h->line_entry[c][2 + s][0] < 0 || job.h->line_entry[c][2 + s][1] < 0) return false;
    }
    return true;
  }

  // Both rows of level-1 step s when pairs_level1_rows(s): the low row is
  // synthesised into coefficient line 2 and the high row into line 3, the
  // finer level takes the two at once and the two picture lines follow. The
  // lines written and the codes returned are those of the two rows: when the
  // high row's packets fail, the low row's step and picture line are
  // finished first, as level1_low_row would have.
  i32 level1_rows_paired(u32 index, u32 s) {
    i32 rc = job.decode_packet(index, 4 + 3 * s, 0, s);
    if (rc < 0) return rc;
    i32* even = job.lines[2];
    i32* odd = job.lines[3];
    horizontal_inverse_level_reduced(job.lines_ctx, s, job.lines[1], job.lines[0], even);
    rc = job.decode_packet(index, 5 + 3 * s, 0, 2 + s);
    if (rc == 0) rc = job.decode_packet(index, 6 + 3 * s, 1, 2 + s);
    if (rc < 0) {
      const i32 out_rc = low_row_vertical_step(even);
      return out_rc < 0 ? out_rc : rc;
    }
    horizontal_inverse_level(job.lines_ctx, 2 + s, job.lines[0], job.lines[1], odd);
    vertical_inverse_fine_pair(job.lines_ctx, static_cast<i32>(2 + s), even, odd, even, odd);
    for (i32* line : {even, odd}) {
      rc = job.write_line(line);
      if (rc < 0) return rc;
    }
    return 0;
  }

  // Coarse step s on precinct `index`, then the level-1 step s of the
  // precinct before (of this one when the proxy height removes both levels).
  i32 coarse_step(u32 index, u32 s) {
    i32 rc = job.decode_packet(index, 2 * s, 0, s);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 2 * s + 1, 0, s);
    if (rc < 0) return rc;
    synthesise_coarse_line(s);
    bool ready = true;
    if (job.lines_ctx.ph < 2) ready = feed_coarse_level(job.lines_ctx, job.lines[1]) >= 6;
    if (!ready) return 0;
    const bool same_precinct = kReduced && job.lines_ctx.ph >= 2;
    if (!same_precinct && index == 0) return 0;  // no precinct before: cannot happen with a ready level
    return level1_step(same_precinct ? index : index - 1, s);
  }

  // The first precinct of a job below the top: its high rows prime both
  // vertical levels; nothing is output.
  i32 prime(u32 index) {
    static constexpr u32 kGcliOnly[] = {0, 1, 4, 5, 6, 7};
    for (u32 p : kGcliOnly) {
      if (p >= job.h->packet_count) continue;
      const i32 rc = job.decode_gclis_only(index, p);
      if (rc < 0) return rc;
    }
    i32 rc = job.decode_packet(index, 2, 0, 1);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 3, 0, 1);
    if (rc < 0) return rc;
    synthesise_coarse_line(1);
    if (job.lines_ctx.ph < 2) vertical_inverse_coarse_reduced(job.lines_ctx, job.lines[1], nullptr);
    rc = job.decode_packet(index, 8, 0, 3);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 9, 1, 3);
    if (rc < 0) return rc;
    if (job.zero_levels()) horizontal_inverse_level(job.lines_ctx, 3, job.lines[0], job.lines[1], job.lines[2]);
    vertical_inverse_fine_reduced(job.lines_ctx, 3, job.lines[2], nullptr);
    return 0;
  }

  // After the last precinct of the job: its level-1 rows, and at the
  // picture's bottom the ends of both vertical levels.
  i32 flush(u32 index, bool bottom) {
    i32 rc = 0;
    if (job.lines_ctx.ph < 2) {
      vertical_inverse_coarse_reduced(job.lines_ctx, nullptr, job.lines[1]);
      rc = level1_step(index, 0);
      if (rc < 0) return rc;
    }
    if (!bottom) return 0;
    vertical_inverse_coarse_reduced(job.lines_ctx, nullptr, job.lines[1]);
    rc = job.decode_packet(index, 7, 0, 1);
    if (rc < 0) return rc;
    horizontal_inverse_level_reduced(job.lines_ctx, 1, job.lines[1], job.lines[0], job.lines[2]);
    vertical_inverse_fine_reduced(job.lines_ctx, -1, job.lines[2], job.lines[2]);
    rc = job.write_line(job.lines[2]);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 8, 0, 3);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 9, 1, 3);
    if (rc < 0) return rc;
    if (job.zero_levels()) horizontal_inverse_level(job.lines_ctx, 3, job.lines[0], job.lines[1], job.lines[2]);
    vertical_inverse_fine_reduced(job.lines_ctx, 3, job.lines[2], job.lines[2]);
    if (job.lines_ctx.ph == 0) {
      rc = job.output_line(job.lines[2]);
      if (rc < 0) return rc;
    }
    job.out_line += 1;
    if (job.lines_ctx.ph != 0) return 0;
    for (int drain = 0; drain < 2; ++drain) {
      vertical_inverse_fine_reduced(job.lines_ctx, -1, nullptr, job.lines[2]);
      rc = job.write_line(job.lines[2]);
      if (rc < 0) return rc;
    }
    return 0;
  }

  // Pass 2.
  i32 decode_precincts() {
    job.reset_vertical_states();
    const u32 F = job.F, n = job.n, Hf = job.Hf;
    for (u32 line = F, index = 0; line < F + n + 2 * kPrecinctHeight; line += kPrecinctHeight, ++index) {
      if (line >= Hf) return 0;
      const bool priming = line == F && F > 0;
      const bool bottom = line + kPrecinctHeight >= Hf && F + n == Hf;
      const bool last = line + kPrecinctHeight >= F + n + 2 * kPrecinctHeight || bottom;
      i32 rc = 0;
      if (priming) {
        rc = prime(index);
      } else {
        rc = coarse_step(index, 0);
        if (rc == 0) rc = coarse_step(index, 1);
      }
      if (rc == 0 && last) rc = flush(index, bottom);
      if (rc < 0) return rc;
    }
    return 0;
  }
};

}  // namespace nly2_detail
}  // namespace

// The job function body of both 4-line slice decoders of one build.
template <class Build, slice_kind Kind>
i32 slice_decoder_nly2_t(u32 slot, const slice_job_args* args, output_stage_fn output) {
  nly2_detail::nly2_job<Build, Kind> nly2{};
  i32 rc = nly2.job.setup(slot, args, output, nly2_detail::kPrecinctHeight);
  if (rc < 0) return rc;
  rc = nly2.job.parse_headers();
  if (rc < 0) return rc;
  return nly2.decode_precincts();
}

}  // namespace zorvik
