// What the slice decoders of both precinct heights share: the state of one
// slice job, pass 1 over its precinct headers, the decode of one packet with
// the consumption checks that follow it, and the hand-over of a finished
// picture line to the output stage. Templates over the build (its readers)
// and the kind (full or reduced resolution; the reduced kind serves the
// dispatch entries whose names end in _proxy). The two families hold a
// slice_job as their member `job`.
//
// Symbols of the job state (the names its arithmetic is written in):
//   F, n           first picture line of the job and its line count
//   Hf             picture height in lines
//   w              total line width of the line layout, in samples: the
//                  distance from one coefficient line to the next
//   lines[i]       coefficient line i of the work area (0 to 4)
//   A, Y, B        NLx + 1, NLy + 1 and A - Y + 2 (levels + 1 of the
//                  horizontal and vertical decompositions)
//   pw, ph, ch, cv proxy width and height levels, horizontal and vertical
//                  cut levels (in lines_ctx; all 0 for the full kind)
//   lvA[s], lvB[s] levels + 1 of the horizontal synthesis of precinct line
//                  s, before and after the horizontal cut
//   k              first column used of the level offset table; the coarse
//                  lines are 2^k times shorter than the picture
//   level_limit    highest packet level that a reduced decode keeps
//   out_line       picture line of the next synthesised line
#pragma once
#include <algorithm>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "slice/bitreader.h"
#include "slice/line_synthesis.h"
#include "slice/packet_decoder.h"
#include "slice/plane_reader.h"
#include "slice/precinct_headers.h"
#include "slice/slice_records.h"
#include "slice/slice_view.h"

namespace zorvik {

// The kinds of slice decoder.
enum class slice_kind { full, reduced };

// The output stage a build's slice decoders write through.
using output_stage_fn = i32 (*)(const slice_output&, const i32*, i32);

namespace {
namespace slice_job_detail {

// The state of one slice job with precincts of `precinct_height` lines.
template <class Build, slice_kind Kind>
struct slice_job {
  static constexpr bool kReduced = Kind == slice_kind::reduced;

  const slice_job_args* args;
  output_stage_fn output;
  const pic_header* h;
  thread_work_area* area;
  const u8* data;  // the slice bytes of the job
  u64 size;
  const u8* slice_end;  // end of the bytes every reader may read
  i64 w;                // total line width
  i32* lines[5];        // the coefficient lines of the work area
  line_context lines_ctx;
  u32 precinct_height;
  u32 F, n, Hf, slice_height;
  i32 lvA[2], lvB[2];
  u32 k;
  i32 level_limit;
  i32 out_line;

  bool zero_levels() const { return lines_ctx.pw == 0 && lines_ctx.ph == 0 && lines_ctx.cv == 0 && lines_ctx.ch == 0; }

  // True for the job that ends at the picture's last line.
  bool last_job() const { return F + n >= Hf; }

  precinct_record& record(u32 index) { return area->precincts[index]; }

  // Packets a reduced resolution drops: those above the level limit, and of
  // colour-filter-array pictures the packets of the component kept at half
  // resolution only (every packet whose index is 2 mod 4; with two-line
  // precincts under progression 0 just packet 2, under progression 3 none).
  bool packet_kept(u32 p) const {
    if (!kReduced || !lines_ctx.reduced) return true;
    if (static_cast<i32>(h->packet_level[p]) > level_limit) return false;
    if (h->cfa == 0) return true;
    if (precinct_height == 2) {
      if (h->Ppoc == 0) return p != 2;
      if (h->Ppoc == 3) return true;
    }
    return p % 4 != 2;
  }

  packet_job job_for(u32 index) {
    const precinct_record& R = record(index);
    packet_job job{};
    job.h = h;
    job.precinct = &R;
    job.gcli_buffer = area->gcli_buffer;
    job.hpred_start = area->hpred_start;
    job.all_zero = area->all_zero;
    job.slice_start = (F + precinct_height * index) % slice_height == 0;
    job.reduced = kReduced && lines_ctx.reduced;
    job.level_limit = level_limit;
    job.fs = (h->flags & PIC_FLAG_FS) != 0;
    job.uniform = (h->flags & PIC_FLAG_QPIH) != 0;
    job.shift = static_cast<i32>(h->Fq);
    job.run_mode = (h->flags & PIC_FLAG_RM) != 0;
    job.zero_entries_unwritten = !kReduced;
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
  // coefficient line `line` and precinct line `precinct_line`. The checks
  // follow in the order data, sign, then the packet decoder's own result,
  // then significance and GCLI; a stop at a dropped last entry accepts data
  // and signs shorter than declared and skips the last two.
  i32 decode_packet(u32 index, u32 p, u32 line, u32 precinct_line) {
    return decode_packet_parts<true>(index, p, line, precinct_line);
  }

  // The data and signs of packet p of precinct `index`, right after
  // decode_gclis_only has decoded its GCLIs: the coefficients and the data
  // and sign checks of decode_packet.
  i32 decode_packet_data(u32 index, u32 p, u32 line, u32 precinct_line) {
    return decode_packet_parts<false>(index, p, line, precinct_line);
  }

  template <bool Gclis>
  i32 decode_packet_parts(u32 index, u32 p, u32 line, u32 precinct_line) {
    if (p >= h->packet_count || !packet_kept(p)) return 0;
    const packet_record& P = record(index).packets[p];
    packet_readers<Build> r;
    if constexpr (Gclis) open_gcli_readers(P, &r.sig, &r.gcli);
    const u8* data_start = P.data_start;
    const i64 data_length = slice_end - data_start;
    plane_reader_family<Build>::init(&r.data, data_start,
                                     static_cast<i32>(data_length > INT32_MAX ? INT32_MAX : data_length), slice_end);
    bitreader_init_end_t<Build>(&r.sign, P.sign_start, slice_end);
    const coeff_base base{lines[0], (static_cast<i64>(line) - static_cast<i64>(precinct_line)) * w};
    i32 d = 0;
    if constexpr (Gclis) {
      d = decode_packet_t<Build>(job_for(index), &r, p, P.raw != 0, 8 * P.sign_bytes, base);
    } else {
      d = decode_packet_data_t<Build>(job_for(index), &r, p, 8 * P.sign_bytes, base);
    }
    const i64 data_bits = plane_reader_family<Build>::consumed_bits(&r.data, data_start);
    const i64 data_expected = 8 * i64{P.data_bytes};
    if (data_bits != data_expected && !(d == 1 && data_bits < data_expected)) return RC_DATA_LENGTH_MISMATCH;
    const i64 sign_bits = bitreader_position_t<Build>(&r.sign, P.sign_start);
    const i64 sign_expected = 8 * i64{P.sign_bytes};
    if (sign_bits != sign_expected && !(d == 1 && sign_bits < sign_expected)) return RC_SIGN_LENGTH_MISMATCH;
    if (d < 0) return d;
    if (Gclis && d == 0) return check_gcli_consumption(P, &r.sig, &r.gcli);
    return 0;
  }

  // GCLIs only of packet p of precinct `index`.
  i32 decode_gclis_only(u32 index, u32 p) {
    if (p >= h->packet_count || !packet_kept(p)) return 0;
    const packet_record& P = record(index).packets[p];
    bitreader sig, gcli;
    open_gcli_readers(P, &sig, &gcli);
    const i32 d = decode_gclis_t<Build>(job_for(index), &sig, &gcli, p, P.raw != 0);
    if (d < 0) return d;
    if (d == 0) return check_gcli_consumption(P, &sig, &gcli);
    return 0;
  }

  // Writes the picture line out_line. A job that is not the picture's last
  // writes only the lines before F + n + precinct height, where the next job
  // begins: at a proxy height a look-ahead precinct's line would otherwise
  // be written by both jobs.
  i32 output_line(const i32* line) {
    if (!last_job() && static_cast<i64>(out_line) >= static_cast<i64>(F) + n + precinct_height) return 0;
    const i32 rc = output(args->output, line, out_line);
    return rc < 0 ? rc : 0;
  }

  // output_line, then on to the next picture line.
  i32 write_line(const i32* line) {
    const i32 rc = output_line(line);
    if (rc < 0) return rc;
    out_line += 1;
    return 0;
  }

  // Pass 1: the precinct and packet headers of every precinct of the job.
  i32 parse_headers() {
    bitreader r;
    bitreader_init_range_t<Build>(&r, data, static_cast<std::uintptr_t>(size));
    for (u32 line = F, index = 0; line < F + n + 2 * precinct_height && line < Hf; line += precinct_height, ++index) {
      if (line > F && line % slice_height == 0) bitreader_skip_t<Build>(&r, 48);
      const i32 rc = parse_precinct_t<Build>(*h, &r, data, size, index, &record(index));
      if (rc < 0) return rc;
    }
    return 0;
  }

  void reset_vertical_states() {
    const i32 start_state = F == 0 ? 2 : 0;
    for (u32 c = 0; c < kMaxComponents; ++c) {
      area->coarse_state[c] = start_state;
      area->fine_state[c] = start_state;
    }
  }

  // The levels a job synthesises, from the picture and its reduced-resolution
  // options (Y = vertical levels + 1).
  void derive_levels() {
    const i32 A = static_cast<i32>(h->NLx_plus_1);
    const i32 Y = static_cast<i32>(h->NLy_plus_1);
    const i32 B = A - Y + 2;
    const i32 pw = static_cast<i32>(lines_ctx.pw);
    const i32 ch = static_cast<i32>(lines_ctx.ch);
    const i32 lvA0 = std::min(A - pw, B);
    const i32 lvB0 = std::min(A - std::max(pw, ch), B);
    lvA[0] = lvA0;
    lvB[0] = lvB0;
    lvA[1] = lvA0 + Y - A;
    lvB[1] = lvB0 + Y - A;
    k = static_cast<u32>(A - lvB0);
    const u32 dropped = std::max({lines_ctx.pw, lines_ctx.ph, lines_ctx.cv, lines_ctx.ch});
    level_limit = static_cast<i32>(h->nly()) - static_cast<i32>(dropped);
  }

  // Fills everything from the job's view; 0, or -40993 when the job cannot
  // be run on this picture and work area.
  i32 setup(u32 slot_index, const slice_job_args* job_args, output_stage_fn stage, u32 height) {
    slice_job_span span;
    if (!slice_job_span_of(job_args, slot_index, &span)) return RC_LOCATE_INVALID_2;
    args = job_args;
    output = stage;
    precinct_height = height;
    h = span.header;
    area = span.area;
    data = span.data;
    size = span.size;
    slice_end = span.end;
    F = span.first_line;
    n = span.line_count;
    Hf = h->Hf;
    slice_height = h->slice_height;
    if (slice_height == 0 || h->line_width > job_args->area_line_width || h->precinct_height != height ||
        h->NLx_plus_1 < h->NLy_plus_1) {
      return RC_LOCATE_INVALID_2;
    }
    // The work area holds the records of a job of at most 2592 precincts.
    if ((u64{n} + 3 * u64{height} - 1) / height > kPrecinctRecordCapacity) return RC_LOCATE_INVALID_2;
    w = h->line_width;
    for (u32 i = 0; i < kCoeffLineCount; ++i) lines[i] = coeff_line(area, h->line_width, i);
    lines_ctx = line_context_of(h, area, w, kReduced);
    derive_levels();
    out_line = F > 0 ? static_cast<i32>(F + height) : 0;
    return 0;
  }
};

}  // namespace slice_job_detail
}  // namespace

}  // namespace zorvik
