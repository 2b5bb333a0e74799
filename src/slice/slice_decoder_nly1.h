// The slice decoder of pictures with 2-line precincts (one vertical level),
// with and without reduced-resolution support: the same job as the 4-line
// decoder (same header pass, packet decoding, checks and line division),
// stepped by two lines. Each precinct is decoded in two sub-steps, its
// low-pass line (s = 0) and its high-pass line (s = 1): the sub-step's
// packets (in the order of the packet progression), the horizontal synthesis
// of that precinct line into coefficient line 1, one step of the vertical
// synthesis, and at most one finished picture line. The vertical level lags
// one precinct, so a job below the top primes it with its first precinct and
// writes from F + 2 on; only the picture's last job drains it.
//
// Components coded without decomposition (colour-filter-array pictures)
// skip both syntheses: their band line of each sub-step is held in
// coefficient line 3 or 4 until the picture line it belongs to is written,
// so that it travels with the other components' lines of the same row and is
// written by the one job that writes that row. Full-resolution
// colour-filter-array pictures leave their rows in the worker's frame buffer
// for the whole-frame jobs.
//
// A job's last two precincts (its look-ahead) are the next job's first two.
// Where both jobs run at once, the next job hands their synthesised lines
// over (slice/line_handoff.h) and this job takes them instead of decoding
// the precincts again.
#pragma once
#include <cstring>

#include "base/base.h"
#include "dispatch/dispatch_table.h"
#include "slice/line_synthesis.h"
#include "slice/slice_job.h"

namespace zorvik {

namespace {
namespace nly1_detail {

constexpr u32 kPrecinctHeight = 2;

template <class Build, slice_kind Kind>
struct nly1_job {
  slice_job_detail::slice_job<Build, Kind> job;  // the state and steps both families share
  static constexpr bool kReduced = decltype(job)::kReduced;

  i32* frame_rows = nullptr;  // decoded rows of a full-resolution colour-filter-array picture
  u32 frame_row_count = 0;
  bool undecomposed = false;  // some component is coded without decomposition

  // The look-ahead hand-over: line s of a precinct in a buffer is its
  // synthesised precinct line s.
  job_handoff handoff;

  u32 components() const { return job.h->Nc < kMaxComponents ? job.h->Nc : kMaxComponents; }

  // Start of component c's piece of a picture line.
  i64 piece(u32 c) const {
    i64 o = 0;
    for (u32 i = 0; i < c; ++i) o += 2 * i64{job.h->half_width[i]};
    return o;
  }

  bool vertical_runs() const { return !kReduced || job.lines_ctx.ph == 0; }

  // Where picture line out_line is synthesised: its row of the frame buffer
  // for a full-resolution colour-filter-array picture, else `line`.
  i32* target(i32* line) const {
    if (frame_rows != nullptr && job.out_line >= 0 && static_cast<u32>(job.out_line) < frame_row_count) {
      return frame_rows + static_cast<i64>(job.out_line) * job.w;
    }
    return line;
  }

  // The held band lines of undecomposed components into their pieces of `to`.
  void place_undecomposed(const i32* held, i32* to) const {
    if (!undecomposed || held == to) return;
    for (u32 c = 0; c < components(); ++c) {
      if (job.h->no_decomposition[c] == 0) continue;
      std::memcpy(to + piece(c), held + piece(c), sizeof(i32) * 2 * u64{job.h->half_width[c]});
    }
  }

  // The packets of sub-step s in the order of the progression.
  i32 decode_substep_packets(u32 index, u32 s) {
    if (job.h->Ppoc == 1) {
      for (u32 c = 0; c < components(); ++c) {
        const i32 rc = job.decode_packet(index, components() * s + c, 0, s);
        if (rc < 0) return rc;
      }
      return 0;
    }
    if (job.h->Ppoc == 3) return job.decode_packet(index, s, 0, s);
    const i32 rc = job.decode_packet(index, 2 * s, 0, s);
    if (rc < 0) return rc;
    return job.decode_packet(index, 2 * s + 1, 0, s);
  }

  // Whether synthesised lines can travel between jobs: at full resolution,
  // where every line is synthesised in the work area, no component holds
  // undecomposed band lines beside it, and every component has band lines
  // in both lines of a precinct (the synthesis writes all of each line, so
  // none keeps what a work area held before).
  bool hands_over() const {
    const handoff_pool* pool = job.args->handoffs.pool;
    if (kReduced || frame_rows != nullptr || undecomposed || pool == nullptr || job.w > pool->line_width) return false;
    for (u32 c = 0; c < components(); ++c) {
      if (job.h->line_entry[c][0][0] < 0 || job.h->line_entry[c][1][0] < 0) return false;
    }
    return true;
  }
  u64 line_bytes() const { return sizeof(i32) * static_cast<u64>(job.w); }

  // A job below the top keeps its first two precincts for the job above.
  void begin_handoff() {
    handoff.words = job.args->handoffs;
    if (hands_over() && job.F > 0) handoff.begin(job.F);
  }

  // At the first look-ahead precinct, record `index`: the lines the next job
  // handed over, if it has.
  void take_handoff(u32 index) {
    if (hands_over()) handoff.take(job.F + job.n, index);
  }

  // The packets of precinct line s of record `index`, unless its line was
  // handed over.
  i32 decode_line_packets(u32 index, u32 s) {
    return handoff.handed_over(index) ? 0 : decode_substep_packets(index, s);
  }

  // Precinct line s of record `index`, once its packets are decoded: the
  // line the next job handed over (with the all-zero flags that the
  // vertical step reads), or the line synthesised into `to`, or into the
  // buffer kept for the job above while this is one of its lines. Returns
  // where the line is.
  const i32* finish_line(u32 index, u32 s, i32* to) {
    i32* kept = handoff.keeping(index) ? handoff.kept_line(index, s) : nullptr;
    const i32* line = kept != nullptr ? kept : to;
    if (handoff.handed_over(index)) {
      line = handoff.handed_line(index, s);
      if (s + 1 == kPrecinctHeight) handoff.restore_flags(index, job.area->all_zero);
      if (kept != nullptr) std::memcpy(kept, line, line_bytes());
    } else {
      synthesise_line(s, kept != nullptr ? kept : to);
    }
    if (kept != nullptr && s + 1 == kPrecinctHeight) handoff.keep_flags(index, job.area->all_zero);
    return line;
  }

  i32 produce_line(u32 index, u32 s, i32* to, const i32** line) {
    const i32 rc = decode_line_packets(index, s);
    if (rc < 0) return rc;
    *line = finish_line(index, s, to);
    return 0;
  }

  // Once record `index` is through the vertical level: after the last of
  // the kept precincts, the buffer goes to the job above (not before, as
  // this job reads it until then).
  void hand_over_kept(u32 index) {
    if (index + 1 == kHandoffPrecincts) handoff.publish();
  }

  void synthesise_line(u32 s, i32* to) {
    const coeff_base source{job.lines[0], -static_cast<i64>(s) * job.w};
    horizontal_inverse_multilevel_reduced(job.lines_ctx, s, job.lvA[s], job.lvB[s], job.k, true, source, job.lines[2],
                                          to, job.lines[3 + s]);
  }
  void synthesise_line(u32 s) { synthesise_line(s, job.lines[1]); }

  // The zero-high flag of component c's vertical step in sub-step s.
  bool zero_high(u32 c, u32 s) const {
    if (kReduced) return job.lines_ctx.cv > 0;
    if (s == 0) return false;
    const i8 e0 = job.h->line_entry[c][1][0];
    const i8 e1 = job.h->line_entry[c][1][1];
    return e0 >= 0 && e1 >= 0 && job.area->all_zero[e0] != 0 && job.area->all_zero[e1] != 0;
  }

  // One vertical step of every component: in (or none) to out (or none).
  void vertical_step(const i32* in, i32* out, u32 s) {
    for (u32 c = 0; c < components(); ++c) {
      const i64 at = piece(c);
      const i32 n = job.h->no_decomposition[c] != 0 ? 0 : static_cast<i32>(2 * i64{job.h->half_width[c]});
      const bool zh = in != nullptr && zero_high(c, s);
      i32* state = &job.area->fine_state[c];
      if (in == nullptr && !v_stream_takes_no_input(*state, zh)) continue;  // never feed a missing line
      dispatch_call(kernel_dispatch_table::idwt53_v_stream, in != nullptr ? in + at : nullptr,
                    out != nullptr ? out + at : nullptr, job.area->fine_line_a + at, job.area->fine_line_b + at, n,
                    state, zh ? 1u : 0u);
    }
  }

  // Whether a precinct can take both its lines through the vertical level in
  // one pass: at full resolution, with every line written into the work
  // area and coefficient line 4 free (no component holds undecomposed
  // lines there), once the level emits a line per call, and where every
  // component has a high line.
  bool pairs_lines() const {
    if (kReduced || frame_rows != nullptr || undecomposed || job.area->fine_state[0] < 6) return false;
    // A component without a high line would leave its piece unwritten.
    for (u32 c = 0; c < components(); ++c) {
      if (job.h->line_entry[c][1][0] < 0) return false;
    }
    return true;
  }

  // Both sub-steps of a precinct when pairs_lines(): the low line is
  // synthesised into coefficient line 1 and the high line into line 4, the
  // vertical level takes the two at once and the two picture lines follow.
  // The lines written and the codes returned are those of the two
  // sub-steps: when the high line's packets fail, the low line's step and
  // picture line are finished first, as the sub-step would have.
  i32 paired_substeps(u32 index) {
    i32* even = job.lines[1];
    i32* odd = job.lines[4];
    const i32* low = nullptr;
    const i32* high = nullptr;
    i32 rc = produce_line(index, 0, even, &low);
    if (rc < 0) return rc;
    rc = produce_line(index, 1, odd, &high);
    if (rc < 0) {
      vertical_step(low, even, 0);
      const i32 out_rc = job.write_line(even);
      return out_rc < 0 ? out_rc : rc;
    }
    vertical_inverse_fine_pair(job.lines_ctx, 1, low, high, even, odd);
    for (i32* line : {even, odd}) {
      rc = job.write_line(line);
      if (rc < 0) return rc;
    }
    return 0;
  }

  i32 substep(u32 index, u32 s) {
    i32 rc = decode_line_packets(index, s);
    if (rc < 0) return rc;
    if (!vertical_runs()) {
      // No vertical synthesis at this proxy height: the line itself, no lag.
      synthesise_line(s);
      if (s == 0) {
        place_undecomposed(job.lines[3], job.lines[1]);
        rc = job.output_line(job.lines[1]);
        if (rc < 0) return rc;
      }
      job.out_line += 1;
      return 0;
    }
    const bool ready = job.area->fine_state[0] >= 6;
    i32* out = ready ? target(job.lines[1]) : job.lines[1];
    // The held line of this sub-step belongs to the line written now.
    if (ready) place_undecomposed(job.lines[3 + s], out);
    vertical_step(finish_line(index, s, job.lines[1]), out, s);
    if (!ready) return 0;
    return job.write_line(out);
  }

  // The first precinct of a job below the top: both lines are decoded and
  // synthesised, and the high line primes the vertical level.
  i32 prime(u32 index) {
    const i32* line = nullptr;
    for (u32 s = 0; s < 2; ++s) {
      const i32 rc = produce_line(index, s, job.lines[1], &line);
      if (rc < 0) return rc;
    }
    if (vertical_runs()) vertical_step(line, nullptr, 1);
    return 0;
  }

  // After the picture's last precinct: the last two lines of the vertical level.
  i32 flush() {
    if (!vertical_runs()) return 0;  // nothing lags
    for (u32 s = 0; s < 2; ++s) {
      if (!v_stream_takes_no_input(job.area->fine_state[0], false)) return 0;  // nothing pending
      i32* out = target(job.lines[2]);
      place_undecomposed(job.lines[3 + s], out);
      vertical_step(nullptr, out, s);
      const i32 rc = job.write_line(out);
      if (rc < 0) return rc;
    }
    return 0;
  }

  i32 decode_precincts() {
    job.reset_vertical_states();
    const u32 F = job.F, n = job.n, Hf = job.Hf;
    for (u32 line = F, index = 0; line < F + n + 2 * kPrecinctHeight; line += kPrecinctHeight, ++index) {
      if (line >= Hf) return 0;
      const bool bottom = line + kPrecinctHeight >= Hf && F + n == Hf;
      if (line == F + n && !job.last_job()) take_handoff(index);
      i32 rc = 0;
      if (line == F && F > 0) {
        rc = prime(index);
      } else if (pairs_lines()) {
        rc = paired_substeps(index);
      } else {
        rc = substep(index, 0);
        if (rc == 0) rc = substep(index, 1);
      }
      if (rc == 0 && bottom) rc = flush();
      if (rc < 0) return rc;
      hand_over_kept(index);
    }
    return 0;
  }
};

}  // namespace nly1_detail
}  // namespace

// The job function body of both 2-line slice decoders of one build.
template <class Build, slice_kind Kind>
i32 slice_decoder_nly1_t(u32 slot, const slice_job_args* args, output_stage_fn output) {
  nly1_detail::nly1_job<Build, Kind> nly1{};
  i32 rc = nly1.job.setup(slot, args, output, nly1_detail::kPrecinctHeight);
  if (rc < 0) return rc;
  const pic_header& h = *nly1.job.h;
  for (u32 c = 0; c < h.Nc && c < kMaxComponents; ++c) {
    nly1.undecomposed = nly1.undecomposed || h.no_decomposition[c] != 0;
  }
  const slice_frame_rows& rows = args->frame_rows;
  if (h.cfa != 0 && h.cfa_half_res == 0 && rows.rows != nullptr) {
    nly1.frame_rows = rows.rows;
    nly1.frame_row_count = rows.count < h.Hf ? rows.count : h.Hf;
  }
  rc = nly1.job.parse_headers();
  if (rc < 0) return rc;
  nly1.begin_handoff();
  rc = nly1.decode_precincts();
  nly1.handoff.end();
  return rc;
}

}  // namespace zorvik
