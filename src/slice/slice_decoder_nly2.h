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
//
// A job's look-ahead precincts are the next job's first two. Where both jobs
// run at once, the next job hands over what this job takes from them (their
// coarse lines, level-1 HL band lines and high rows; slice/line_handoff.h)
// and this job runs its vertical steps from those instead of decoding the
// precincts again.
#pragma once
#include <cstring>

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
  void synthesise_coarse_line(u32 s, i32* to) {
    const coeff_base source{job.lines[0], -static_cast<i64>(s) * job.w};
    horizontal_inverse_multilevel_reduced(job.lines_ctx, s, job.lvA[s], job.lvB[s], job.k, false, source, job.lines[2],
                                          to, nullptr);
  }

  // The look-ahead hand-over. Line k of a precinct in a buffer: k = 0, 1
  // hold the coarse line of precinct line k in their first half and the HL
  // band line of level-1 row k in their second (where a decoded line holds
  // it); k = 2, 3 hold the high rows 0 and 1. Each depends on the
  // precinct's bytes alone.
  job_handoff handoff;

  // Whether the products can travel between jobs: at full resolution, with
  // the ten packets of a 4-line precinct, and where every component has its
  // coarse lines and both band lines of its high rows (the syntheses then
  // write every column a later step reads, so no product keeps what a work
  // area held before).
  bool hands_over() const {
    const handoff_pool* pool = job.args->handoffs.pool;
    if (kReduced || pool == nullptr || job.w > pool->line_width || job.h->packet_count != 10) return false;
    for (u32 c = 0; c < job.h->Nc && c < kMaxComponents; ++c) {
      const auto& rows = job.h->line_entry[c];
      if (rows[0][0] < 0 || rows[1][0] < 0) return false;
      if (rows[2][0] < 0 || rows[2][1] < 0 || rows[3][0] < 0 || rows[3][1] < 0) return false;
    }
    return true;
  }

  // A job below the top with two precincts or more of its own keeps its
  // first two for the job above (a shorter one would take its own
  // look-ahead from the buffer it fills).
  void begin_handoff() {
    handoff.words = job.args->handoffs;
    if (hands_over() && job.F > 0 && job.n >= kHandoffPrecincts * kPrecinctHeight) handoff.begin(job.F);
  }

  // At the first look-ahead precinct, record `index`: what the next job
  // handed over, if it has.
  void take_handoff(u32 index) {
    if (hands_over()) handoff.take(job.F + job.n, index);
  }

  // After level-1 row s of record `index` has gone through the finer level:
  // the all-zero flags of a kept record's band lines, and once the job above
  // has all it takes (it ends with row 0 of the second record), the buffer
  // goes to it. This job reads the buffer no more from then on.
  void kept_row_done(u32 index, u32 s) {
    if (!handoff.keeping(index)) return;
    handoff.keep_flags(index, job.area->all_zero);
    if (index + 1 == kHandoffPrecincts && s == 0) handoff.publish();
  }

  // The coarse line of precinct line s of record `index` (packets 2s and
  // 2s + 1, horizontally synthesised): handed over, or synthesised into
  // line 1 or into the kept buffer. `*line` is where it is.
  i32 coarse_line(u32 index, u32 s, i32** line) {
    if (handoff.handed_over(index)) {
      *line = handoff.handed_line(index, s);
      return 0;
    }
    i32 rc = job.decode_packet(index, 2 * s, 0, s);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 2 * s + 1, 0, s);
    if (rc < 0) return rc;
    *line = handoff.keeping(index) ? handoff.kept_line(index, s) : job.lines[1];
    synthesise_coarse_line(s, *line);
    return 0;
  }

  // The HL band line of level-1 row s of record `index` (packet 4 + 3s):
  // `*band` is a line whose second half holds it.
  i32 level1_band(u32 index, u32 s, const i32** band) {
    if (handoff.handed_over(index)) {
      *band = handoff.handed_line(index, s);
      return 0;
    }
    const i32 rc = job.decode_packet(index, 4 + 3 * s, 0, s);
    if (rc < 0) return rc;
    if (handoff.keeping(index)) keep_band(index, s);
    *band = job.lines[0];
    return 0;
  }

  void keep_band(u32 index, u32 s) {
    const i64 half = job.w / 2;
    std::memcpy(handoff.kept_line(index, s) + half, job.lines[0] + half, sizeof(i32) * static_cast<u64>(job.w - half));
  }

  // The high row of level-1 row s of record `index` (packets 5 + 3s and
  // 6 + 3s, horizontally synthesised): handed over, or synthesised into `to`
  // or into the kept buffer. `*row` is where it is.
  i32 level1_high(u32 index, u32 s, i32* to, const i32** row) {
    if (handoff.handed_over(index)) {
      *row = handoff.handed_line(index, 2 + s);
      return 0;
    }
    i32 rc = job.decode_packet(index, 5 + 3 * s, 0, 2 + s);
    if (rc < 0) return rc;
    rc = job.decode_packet(index, 6 + 3 * s, 1, 2 + s);
    if (rc < 0) return rc;
    i32* target = handoff.keeping(index) ? handoff.kept_line(index, 2 + s) : to;
    if (job.zero_levels()) horizontal_inverse_level(job.lines_ctx, 2 + s, job.lines[0], job.lines[1], target);
    *row = target;
    return 0;
  }

  // The level-1 low row of step s: packet 4 + 3s, its horizontal level, the
  // finer vertical level, and the output of a line that became ready.
  i32 level1_low_row(u32 index, u32 s) {
    const i32* band = nullptr;
    const i32 rc = level1_band(index, s, &band);
    if (rc < 0) return rc;
    horizontal_inverse_level_reduced(job.lines_ctx, s, job.lines[1], band, job.lines[2]);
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
    const i32* row = nullptr;
    i32 rc = level1_high(index, s, job.lines[2], &row);
    if (rc < 0) return rc;
    if (vertical_inverse_fine_reduced(job.lines_ctx, static_cast<i32>(2 + s), row, job.lines[2]) != 0) {
      if (job.lines_ctx.ph == 0) {
        rc = job.output_line(job.lines[2]);
        if (rc < 0) return rc;
      }
      job.out_line += 1;
    }
    return 0;
  }

  // Level-1 row s of record `index`; for a handed-over record with the
  // all-zero flags its band lines had, which the syntheses read.
  i32 level1_step(u32 index, u32 s) {
    if (handoff.handed_over(index)) handoff.restore_flags(index, job.area->all_zero);
    i32 rc = 0;
    if (pairs_level1_rows(s)) {
      rc = level1_rows_paired(index, s);
    } else {
      rc = level1_low_row(index, s);
      if (rc == 0) rc = level1_high_row(index, s);
    }
    if (rc == 0) kept_row_done(index, s);
    return rc;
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
    const i32* band = nullptr;
    i32 rc = level1_band(index, s, &band);
    if (rc < 0) return rc;
    i32* even = job.lines[2];
    i32* odd = job.lines[3];
    horizontal_inverse_level_reduced(job.lines_ctx, s, job.lines[1], band, even);
    const i32* high = nullptr;
    rc = level1_high(index, s, odd, &high);
    if (rc < 0) {
      const i32 out_rc = low_row_vertical_step(even);
      return out_rc < 0 ? out_rc : rc;
    }
    vertical_inverse_fine_pair(job.lines_ctx, static_cast<i32>(2 + s), even, high, even, odd);
    for (i32* line : {even, odd}) {
      rc = job.write_line(line);
      if (rc < 0) return rc;
    }
    return 0;
  }

  // Coarse step s on precinct `index`, then the level-1 step s of the
  // precinct before (of this one when the proxy height removes both levels).
  i32 coarse_step(u32 index, u32 s) {
    i32* coarse = nullptr;
    const i32 rc = coarse_line(index, s, &coarse);
    if (rc < 0) return rc;
    bool ready = true;
    if (job.lines_ctx.ph < 2) ready = feed_coarse_level(job.lines_ctx, coarse, job.lines[1]) >= 6;
    if (!ready) return 0;
    const bool same_precinct = kReduced && job.lines_ctx.ph >= 2;
    if (!same_precinct && index == 0) return 0;  // no precinct before: cannot happen with a ready level
    return level1_step(same_precinct ? index : index - 1, s);
  }

  // The first precinct of a job below the top: its high rows prime both
  // vertical levels; nothing is output. Packets 0, 1 and 4 to 7 are needed
  // for their GCLIs alone (the next precinct predicts from them), unless the
  // precinct is kept for the job above.
  i32 prime(u32 index) {
    static constexpr u32 kGcliOnly[] = {0, 1, 4, 5, 6, 7};
    for (u32 p : kGcliOnly) {
      if (p >= job.h->packet_count) continue;
      const i32 rc = job.decode_gclis_only(index, p);
      if (rc < 0) return rc;
      if (handoff.keeping(index)) keep_primed_packet(index, p);
    }
    i32* coarse = nullptr;
    i32 rc = coarse_line(index, 1, &coarse);
    if (rc < 0) return rc;
    if (job.lines_ctx.ph < 2) vertical_inverse_coarse_reduced(job.lines_ctx, coarse, nullptr);
    const i32* high = nullptr;
    rc = level1_high(index, 1, job.lines[2], &high);
    if (rc < 0) return rc;
    vertical_inverse_fine_reduced(job.lines_ctx, 3, high, nullptr);
    if (handoff.keeping(index)) handoff.keep_flags(index, job.area->all_zero);
    return 0;
  }

  // For the job above, the data of a priming packet whose GCLIs were just
  // decoded, and what the packet completes: coarse line 0 (packets 0 and 1),
  // an HL band line (4 and 7), high row 0 (5 and 6). Data that fails its
  // checks ends the keeping, with no code: the job above then decodes the
  // precinct itself and meets the damage there, as it would have without a
  // hand-over.
  void keep_primed_packet(u32 index, u32 p) {
    // Coefficient line and precinct line of each packet's band lines.
    static constexpr u32 kLine[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    static constexpr u32 kPrecinctLine[8] = {0, 0, 0, 0, 0, 2, 2, 1};
    if (job.decode_packet_data(index, p, kLine[p], kPrecinctLine[p]) != 0) return handoff.drop_kept();
    if (p == 1) synthesise_coarse_line(0, handoff.kept_line(index, 0));
    if (p == 4) keep_band(index, 0);
    if (p == 6) horizontal_inverse_level(job.lines_ctx, 2, job.lines[0], job.lines[1], handoff.kept_line(index, 2));
    if (p == 7) keep_band(index, 1);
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
      if (line == F + n && !job.last_job()) take_handoff(index);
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
  nly2.begin_handoff();
  rc = nly2.decode_precincts();
  nly2.handoff.end();
  return rc;
}

}  // namespace zorvik
