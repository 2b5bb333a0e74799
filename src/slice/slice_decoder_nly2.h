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
// horizontal synthesis scratch line and then the finer level's output.
#pragma once
#include <algorithm>

#include "api/base.h"
#include "api/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/job_args.h"
#include "decoder/pic_header.h"
#include "decoder/worker.h"
#include "slice/bitreader.h"
#include "slice/line_synthesis.h"
#include "slice/output_stage.h"
#include "slice/packet_decoder.h"
#include "slice/plane_reader.h"
#include "slice/precinct_headers.h"
#include "slice/slice_records.h"

namespace zorvik {

// The kinds of slice decoder.
enum class slice_kind { full, reduced };

// What each build's instantiation supplies besides its build tag: the output
// stage it writes through.
using output_stage_fn = i32 (*)(decoder*, u32, u32, const i32*, begin_stripe_fn, end_stripe_fn, void*, i32);

namespace {
namespace nly2_detail {

constexpr u32 kPrecinctHeight = 4;

// The state of one slice job.
template <class Build, slice_kind Kind>
struct nly2_job {
  static constexpr bool kReduced = Kind == slice_kind::reduced;

  decoder* dec;
  u32 thread;
  u32 slot;
  const slice_job_args* args;
  output_stage_fn output;
  const pic_header* h;
  thread_work_area* area;
  const u8* data;       // the slice bytes of the job
  u64 size;
  const u8* slice_end;  // end of the bytes every reader may read
  i64 w;                // total line width
  i32* lines[3];        // coefficient lines 0, 1, 2
  i32* cfa_line;
  line_context lines_ctx;
  u32 F, n, Hf, slice_height;
  i32 lvA[2], lvB[2];
  u32 k;
  i32 level_limit;
  i32 out_line;

  bool zero_levels() const {
    return lines_ctx.pw == 0 && lines_ctx.ph == 0 && lines_ctx.cv == 0 && lines_ctx.ch == 0;
  }

  precinct_record& record(u32 index) { return area->precincts[index]; }

  bool packet_kept(u32 p) const {
    if (!kReduced) return true;
    if (static_cast<i32>(h->packet_level[p]) > level_limit) return false;
    // Colour-filter-array pictures at reduced resolution drop packets 2 and 6.
    return !(h->cfa != 0 && p % 4 == 2);
  }

  packet_job job_for(u32 index) {
    const precinct_record& R = record(index);
    packet_job job{};
    job.h = h;
    job.precinct = &R;
    job.gcli_buffer = area->gcli_buffer;
    job.hpred_start = area->hpred_start;
    job.all_zero = area->all_zero;
    job.slice_start = (F + kPrecinctHeight * index) % slice_height == 0;
    job.reduced = kReduced && lines_ctx.reduced;
    job.level_limit = level_limit;
    job.fs = (h->flags & PIC_FLAG_FS) != 0;
    job.uniform = (h->flags & PIC_FLAG_QPIH) != 0;
    job.shift = static_cast<i32>(h->Fq);
    job.run_mode = (h->flags & PIC_FLAG_RM) != 0;
    return job;
  }

  // The significance and GCLI readers of a packet; the GCLI reader is a copy
  // of the significance reader moved past the significance sub-packet.
  void open_gcli_readers(const packet_record& P, bitreader* sig, bitreader* gcli) {
    bitreader_init_end_t<Build>(sig, P.sig_start, slice_end);
    *gcli = *sig;
    bitreader_skip_t<Build>(gcli, static_cast<i32>(8 * P.sig_bytes));
  }

  // Significance and GCLI consumption of a packet decoded to its end.
  i32 check_gcli_consumption(const packet_record& P, const bitreader* sig, const bitreader* gcli) {
    const i64 sig_bits = bitreader_position_t<Build>(sig, P.sig_start);
    if (sig_bits != 8 * i64{P.sig_bytes}) return RC_SIGNIFICANCE_LENGTH_MISMATCH;
    const i64 gcli_bits = bitreader_position_t<Build>(gcli, P.sig_start) - 8 * i64{P.sig_bytes};
    if (gcli_bits != 8 * i64{P.gcli_bytes}) return RC_GCLI_LENGTH_MISMATCH;
    return 0;
  }

  // Decodes packet p of precinct `index` fully, its coefficients placed for
  // coefficient line `line` (0 or 1) and precinct line `precinct_line`.
  i32 decode_packet(u32 index, u32 p, u32 line, u32 precinct_line) {
    if (!packet_kept(p)) return 0;
    const packet_record& P = record(index).packets[p];
    packet_readers r;
    open_gcli_readers(P, &r.sig, &r.gcli);
    const u8* data_start = P.data_start;
    const i64 data_length = slice_end - data_start;
    plane_reader_init_t<Build>(&r.data, data_start, static_cast<i32>(data_length > INT32_MAX ? INT32_MAX : data_length),
                               slice_end);
    bitreader_init_end_t<Build>(&r.sign, P.sign_start, slice_end);
    const coeff_base base{lines[0], (static_cast<i64>(line) - static_cast<i64>(precinct_line)) * w};
    const packet_job job = job_for(index);
    const i32 d = decode_packet_t<Build>(job, &r, p, P.raw != 0, 8 * P.sign_bytes, base);
    const i64 data_bits = plane_reader_consumed_bits_t<Build>(&r.data, data_start);
    const i64 data_expected = 8 * i64{P.data_bytes};
    if (data_bits != data_expected && !(d == 1 && data_bits < data_expected)) return RC_DATA_LENGTH_MISMATCH;
    const i64 sign_bits = bitreader_position_t<Build>(&r.sign, P.sign_start);
    const i64 sign_expected = 8 * i64{P.sign_bytes};
    if (sign_bits != sign_expected && !(d == 1 && sign_bits < sign_expected)) return RC_SIGN_LENGTH_MISMATCH;
    if (d < 0) return d;
    if (d == 0) return check_gcli_consumption(P, &r.sig, &r.gcli);
    return 0;
  }

  // GCLIs only of packet p of precinct `index` (priming).
  i32 decode_gclis_only(u32 index, u32 p) {
    if (!packet_kept(p)) return 0;
    const packet_record& P = record(index).packets[p];
    bitreader sig, gcli;
    open_gcli_readers(P, &sig, &gcli);
    const i32 d = decode_gclis_t<Build>(job_for(index), &sig, &gcli, p, P.raw != 0);
    if (d < 0) return d;
    if (d == 0) return check_gcli_consumption(P, &sig, &gcli);
    return 0;
  }

  // Writes the picture line out_line. A job that is not the picture's last
  // writes only the lines before F + n + 4, where the next job begins: at a
  // proxy height the flush's level-1 row would otherwise be line F + n + 4,
  // which the next job writes too.
  i32 output_line(const i32* line) {
    if (F + n < Hf && static_cast<i64>(out_line) >= static_cast<i64>(F) + n + kPrecinctHeight) return 0;
    const i32 rc = output(dec, thread, slot, line, args->begin_cb, args->end_cb, args->user, out_line);
    return rc < 0 ? rc : 0;
  }

  // The coarse line of precinct line s into line 1.
  void synthesise_coarse_line(u32 s) {
    const coeff_base source{lines[0], -static_cast<i64>(s) * w};
    horizontal_inverse_multilevel_proxy(lines_ctx, s, lvA[s], lvB[s], k, false, source, lines[2], lines[1],
                                        cfa_line);
  }

  // The level-1 low row of step s: packet 4 + 3s, its horizontal level, the
  // finer vertical level, and the output of a line that became ready.
  i32 level1_low_row(u32 index, u32 s) {
    i32 rc = decode_packet(index, 4 + 3 * s, 0, s);
    if (rc < 0) return rc;
    horizontal_inverse_level_proxy(lines_ctx, s, lines[1], lines[0], lines[2]);
    if (vertical_inverse_fine_proxy(lines_ctx, -1, lines[2], lines[2]) != 0) {
      rc = output_line(lines[2]);
      if (rc < 0) return rc;
      out_line += 1;
    }
    return 0;
  }

  // The level-1 high row of step s: packets 5 + 3s and 6 + 3s.
  i32 level1_high_row(u32 index, u32 s) {
    i32 rc = decode_packet(index, 5 + 3 * s, 0, 2 + s);
    if (rc < 0) return rc;
    rc = decode_packet(index, 6 + 3 * s, 1, 2 + s);
    if (rc < 0) return rc;
    if (zero_levels()) horizontal_inverse_level(lines_ctx, 2 + s, lines[0], lines[1], lines[2]);
    if (vertical_inverse_fine_proxy(lines_ctx, static_cast<i32>(2 + s), lines[2], lines[2]) != 0) {
      if (lines_ctx.ph == 0) {
        rc = output_line(lines[2]);
        if (rc < 0) return rc;
      }
      out_line += 1;
    }
    return 0;
  }

  i32 level1_step(u32 index, u32 s) {
    const i32 rc = level1_low_row(index, s);
    if (rc < 0) return rc;
    return level1_high_row(index, s);
  }

  // Coarse step s on precinct `index`, then the level-1 step s of the
  // precinct before (of this one when the proxy height removes both levels).
  i32 coarse_step(u32 index, u32 s) {
    i32 rc = decode_packet(index, 2 * s, 0, s);
    if (rc < 0) return rc;
    rc = decode_packet(index, 2 * s + 1, 0, s);
    if (rc < 0) return rc;
    synthesise_coarse_line(s);
    bool ready = true;
    if (lines_ctx.ph < 2) ready = feed_coarse_level(lines_ctx, lines[1]) >= 6;
    if (!ready) return 0;
    const bool same_precinct = kReduced && lines_ctx.ph >= 2;
    if (!same_precinct && index == 0) return 0;  // no precinct before: cannot happen with a ready level
    return level1_step(same_precinct ? index : index - 1, s);
  }

  // The first precinct of a job below the top: its high rows prime both
  // vertical levels; nothing is output.
  i32 prime(u32 index) {
    static constexpr u32 kGcliOnly[] = {0, 1, 4, 5, 6, 7};
    for (u32 p : kGcliOnly) {
      if (p >= h->packet_count) continue;
      const i32 rc = decode_gclis_only(index, p);
      if (rc < 0) return rc;
    }
    i32 rc = decode_packet(index, 2, 0, 1);
    if (rc < 0) return rc;
    rc = decode_packet(index, 3, 0, 1);
    if (rc < 0) return rc;
    synthesise_coarse_line(1);
    if (lines_ctx.ph < 2) vertical_inverse_coarse_proxy(lines_ctx, lines[1], nullptr);
    rc = decode_packet(index, 8, 0, 3);
    if (rc < 0) return rc;
    rc = decode_packet(index, 9, 1, 3);
    if (rc < 0) return rc;
    if (zero_levels()) horizontal_inverse_level(lines_ctx, 3, lines[0], lines[1], lines[2]);
    vertical_inverse_fine_proxy(lines_ctx, 3, lines[2], nullptr);
    return 0;
  }

  // After the last precinct of the job: its level-1 rows, and at the
  // picture's bottom the ends of both vertical levels.
  i32 flush(u32 index, bool bottom) {
    i32 rc = 0;
    if (lines_ctx.ph < 2) {
      vertical_inverse_coarse_proxy(lines_ctx, nullptr, lines[1]);
      rc = level1_step(index, 0);
      if (rc < 0) return rc;
    }
    if (!bottom) return 0;
    vertical_inverse_coarse_proxy(lines_ctx, nullptr, lines[1]);
    rc = decode_packet(index, 7, 0, 1);
    if (rc < 0) return rc;
    horizontal_inverse_level_proxy(lines_ctx, 1, lines[1], lines[0], lines[2]);
    vertical_inverse_fine_proxy(lines_ctx, -1, lines[2], lines[2]);
    rc = output_line(lines[2]);
    if (rc < 0) return rc;
    out_line += 1;
    rc = decode_packet(index, 8, 0, 3);
    if (rc < 0) return rc;
    rc = decode_packet(index, 9, 1, 3);
    if (rc < 0) return rc;
    if (zero_levels()) horizontal_inverse_level(lines_ctx, 3, lines[0], lines[1], lines[2]);
    vertical_inverse_fine_proxy(lines_ctx, 3, lines[2], lines[2]);
    if (lines_ctx.ph == 0) {
      rc = output_line(lines[2]);
      if (rc < 0) return rc;
    }
    out_line += 1;
    if (lines_ctx.ph != 0) return 0;
    for (int drain = 0; drain < 2; ++drain) {
      vertical_inverse_fine_proxy(lines_ctx, -1, nullptr, lines[2]);
      rc = output_line(lines[2]);
      if (rc < 0) return rc;
      out_line += 1;
    }
    return 0;
  }

  // Pass 1: the precinct and packet headers of every precinct of the job.
  i32 parse_headers() {
    bitreader r;
    bitreader_init_range_t<Build>(&r, data, static_cast<std::uintptr_t>(size));
    for (u32 line = F, index = 0; line < F + n + 2 * kPrecinctHeight && line < Hf;
         line += kPrecinctHeight, ++index) {
      if (line > F && line % slice_height == 0) bitreader_skip_t<Build>(&r, 48);
      const i32 rc = parse_precinct_t<Build>(*h, &r, data, size, index, &record(index));
      if (rc < 0) return rc;
    }
    return 0;
  }

  // Pass 2.
  i32 decode_precincts() {
    const i32 start_state = F == 0 ? 2 : 0;
    for (u32 c = 0; c < kMaxComponents; ++c) {
      area->coarse_state[c] = start_state;
      area->fine_state[c] = start_state;
    }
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

// The levels a job synthesises, from the picture and its reduced-resolution
// options.
template <class Job>
void derive_levels(Job& job) {
  const pic_header& h = *job.h;
  const i32 A = static_cast<i32>(h.NLx_plus_1);
  const i32 Y = static_cast<i32>(h.NLy_plus_1);
  const i32 B = A - Y + 2;
  const i32 pw = static_cast<i32>(job.lines_ctx.pw);
  const i32 ch = static_cast<i32>(job.lines_ctx.ch);
  const i32 lvA0 = A - pw < B ? A - pw : B;
  const i32 widest = pw > ch ? pw : ch;
  const i32 lvB0 = A - widest < B ? A - widest : B;
  job.lvA[0] = lvA0;
  job.lvB[0] = lvB0;
  job.lvA[1] = lvA0 + Y - A;
  job.lvB[1] = lvB0 + Y - A;
  job.k = static_cast<u32>(A - lvB0);
  const i32 dropped = static_cast<i32>(
      std::max({job.lines_ctx.pw, job.lines_ctx.ph, job.lines_ctx.cv, job.lines_ctx.ch}));
  job.level_limit = static_cast<i32>(h.nly()) - dropped;
}

}  // namespace nly2_detail
}  // namespace

// The job function body of both 4-line slice decoders of one build.
template <class Build, slice_kind Kind>
i32 slice_decoder_nly2_t(u32 thread_index, u32 slot, slice_job_args* args, output_stage_fn output) {
  using namespace nly2_detail;
  if (args == nullptr || args->decoder == nullptr || args->row == nullptr) return RC_LOCATE_INVALID_2;
  nly2_job<Build, Kind> job{};
  job.dec = args->decoder;
  job.thread = thread_index;
  job.slot = slot;
  job.args = args;
  job.output = output;
  worker& wk = *job.dec->worker;
  const slot_record& record = wk.slots[slot];
  job.h = record.header;
  const pic_header& h = *job.h;
  job.area = wk.work_areas[thread_index];
  const slice_data_row& row = args->row[slot];
  job.data = row.data;
  job.size = row.size;
  job.slice_end = row.data + row.size;
  job.F = args->first_line;
  job.n = args->line_count;
  job.Hf = h.Hf;
  job.slice_height = h.slice_height;
  if (job.data == nullptr || job.area == nullptr || job.slice_height == 0 || h.line_width > wk.alloc_line_width ||
      h.nly() != 2 || h.NLx_plus_1 < h.NLy_plus_1) {
    return RC_LOCATE_INVALID_2;
  }
  // The work area holds the records of a job of at most 10,360 lines.
  if ((u64{job.n} + 2 * kPrecinctHeight + kPrecinctHeight - 1) / kPrecinctHeight > kPrecinctRecordCapacity) {
    return RC_LOCATE_INVALID_2;
  }
  job.w = h.line_width;
  job.lines[0] = coeff_line(job.area, h.line_width, 0);
  job.lines[1] = coeff_line(job.area, h.line_width, 1);
  job.lines[2] = coeff_line(job.area, h.line_width, 2);
  job.cfa_line = nullptr;
  if (h.cfa != 0 && wk.cfa_buffers != nullptr && wk.cfa_buffers->decoded_rows != nullptr) {
    job.cfa_line = wk.cfa_buffers->decoded_rows + u64{wk.alloc_line_width} * job.F;
  }
  line_context& ctx = job.lines_ctx;
  ctx.h = &h;
  ctx.area = job.area;
  ctx.w = job.w;
  if constexpr (Kind == slice_kind::reduced) {
    ctx.pw = h.proxy_w;
    ctx.ph = h.proxy_h;
    ctx.ch = h.cut_h;
    ctx.cv = h.cut_v;
  }
  ctx.reduced = ctx.pw != 0 || ctx.ph != 0 || ctx.ch != 0 || ctx.cv != 0;
  derive_levels(job);
  job.out_line = job.F > 0 ? static_cast<i32>(job.F + kPrecinctHeight) : 0;
  const i32 rc = job.parse_headers();
  if (rc < 0) return rc;
  return job.decode_precincts();
}

}  // namespace zorvik
