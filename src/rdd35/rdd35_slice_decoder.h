// The RDD35 slice decoders, with and without reduced-resolution support,
// written once over the build and the kind.
//
// A slice of the RDD35 family is a sequence of two-line precincts, each
// starting on a 4-bit boundary of the slice data:
//   S (20 bits)   the precinct takes 4 S + 20 bits from its first bit
//   Q (4), R (8)  quantisation and refinement of the precinct
//   M (4)         GCLI coding mode of every band (plus 16 under flag bit 2
//                 when not 0), then 4 reserved bits
//   per packet:   L1 (16), the GCLI sub-packet of 4 L1 bits, L2 (20), the
//                 data sub-packet of 4 L2 bits
//   filler up to bit 4 S + 20.
// Pass 1 walks the headers of the job's precincts and keeps where every
// sub-packet starts (byte and bit 0 or 4 within it); pass 2 decodes each
// precinct line by line: the line's packets (chosen by the progression), the
// horizontal synthesis of every component, and after both lines the output
// stage, which joins the pair with the inverse S-transform where the picture
// asks for it. There is no vertical wavelet and no look-ahead into the next
// slice.
//
// Refused before anything is decoded: precincts other than two lines (the
// records of both passes would not meet), a separate sign sub-packet (these
// packets have none; -41488, "Invalid codestream"), a job whose records do
// not fit the work area. A precinct reaching past the slice data ends the
// job with -41472 in pass 1.
#pragma once
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "base/pic_header.h"
#include "base/ret_codes.h"
#include "dispatch/dispatch_table.h"
#include "rdd35/rdd35_output.h"
#include "rdd35/rdd35_packet.h"
#include "slice/bitreader.h"
#include "slice/line_synthesis.h"
#include "slice/packet_job.h"
#include "slice/plane_reader_family.h"
#include "slice/precinct_headers.h"
#include "slice/slice_records.h"
#include "slice/slice_view.h"

namespace zorvik {

namespace {
namespace rdd35_detail {

constexpr u32 kRdd35PrecinctHeight = 2;
constexpr i64 kPrecinctHeaderBits = 40;

template <class Build, rdd35_unit Unit>
struct rdd35_job {
  static constexpr bool kReduced = Unit == rdd35_unit::proxy;
  using family = plane_reader_family<Build>;

  const slice_job_args* args = nullptr;
  rdd35_stage_fn stage = nullptr;
  const pic_header* h = nullptr;
  thread_work_area* area = nullptr;
  const u8* data = nullptr;
  u64 size = 0;
  const u8* end = nullptr;
  i64 W = 0;
  i32* lines[4] = {};
  line_context ctx{};
  u32 F = 0, n = 0;
  i32 lv_a = 0, lv_b = 0;
  u32 k = 0;
  i32 level_limit = 0;
  i32* frame_rows = nullptr;
  u32 frame_row_count = 0;

  precinct_record& record(u32 index) { return area->precincts[index]; }

  i32 setup(u32 slot, const slice_job_args* job_args, rdd35_stage_fn output) {
    slice_job_span span;
    if (!slice_job_span_of(job_args, slot, &span)) return RC_LOCATE_INVALID_2;
    args = job_args;
    stage = output;
    h = span.header;
    area = span.area;
    data = span.data;
    size = span.size;
    end = span.end;
    F = span.first_line;
    n = span.line_count;
    if (h->slice_height == 0 || h->line_width > job_args->area_line_width || h->NLy_plus_1 != 2 ||
        h->precinct_height != kRdd35PrecinctHeight || h->NLx_plus_1 < 2 || h->packet_count > kMaxPackets) {
      return RC_LOCATE_INVALID_2;
    }
    if ((u64{n} + 1) / 2 > kPrecinctRecordCapacity) return RC_LOCATE_INVALID_2;
    if ((h->flags & PIC_FLAG_FS) != 0) return RC_UNKNOWN_BAND_CODING_MODE;
    W = h->line_width;
    for (u32 i = 0; i < 4; ++i) lines[i] = coeff_line(area, h->line_width, i);
    ctx = line_context_of(h, area, W, kReduced);
    const i32 A = static_cast<i32>(h->NLx_plus_1);
    const i32 pw = static_cast<i32>(std::min<u32>(ctx.pw, 31));
    const i32 ch = static_cast<i32>(std::min<u32>(ctx.ch, 31));
    lv_a = A - pw;
    lv_b = A - std::max(pw, ch);
    k = static_cast<u32>(A - lv_b);
    const u32 dropped = std::max({ctx.pw, ctx.ph, ctx.cv, ctx.ch});
    level_limit = static_cast<i32>(h->nly()) - static_cast<i32>(std::min<u32>(dropped, 31));
    const slice_frame_rows& rows = job_args->frame_rows;
    if (h->cfa != 0 && h->cfa_half_res == 0 && rows.rows != nullptr) {
      frame_rows = rows.rows;
      frame_row_count = std::min(rows.count, h->Hf);
    }
    return 0;
  }

  // Where the reader's next bit lies: its byte and the bit within it.
  void start_of(const bitreader* r, const u8** byte, u8* bit) const {
    const i64 position = bitreader_position_t<Build>(r, data);
    *byte = data + position / 8;
    *bit = static_cast<u8>(position % 8);
  }

  // Pass 1: the headers of every precinct of the job.
  i32 parse_headers() {
    bitreader r;
    bitreader_init_range_t<Build>(&r, data, static_cast<std::uintptr_t>(size));
    const i64 data_bits = 8 * static_cast<i64>(size);
    for (u32 y = F, index = 0; y < F + n; y += kRdd35PrecinctHeight, ++index) {
      precinct_record& R = record(index);
      const bitreader first = r;
      const i64 origin = bitreader_position_t<Build>(&r, data);
      R.index = index;
      const u32 S = bitreader_read_t<Build>(&r, 20);
      const i64 precinct_bits = 4 * i64{S} + 20;
      R.size = static_cast<u32>(precinct_bits);
      R.q = static_cast<u8>(bitreader_read_t<Build>(&r, 4));
      R.r = static_cast<u8>(bitreader_read_t<Build>(&r, 8));
      truncation_positions(*h, R.q, R.r, &R);
      u32 mode = bitreader_read_t<Build>(&r, 4);
      if ((h->flags & PIC_FLAG_VERTICAL_PREDICTION) != 0 && mode != 0) mode |= 16;
      std::memset(R.band_mode, static_cast<int>(mode), sizeof R.band_mode);
      bitreader_drop_t<Build>(&r, 4);
      bitreader_align_t<Build>(&r, 4);
      for (u32 p = 0; p < h->packet_count; ++p) {
        packet_record& P = R.packets[p];
        std::memset(&P, 0, sizeof P);
        P.gcli_bytes = bitreader_read_t<Build>(&r, 16);
        start_of(&r, &P.gcli_start, &P.gcli_bit_offset);
        bitreader_skip_t<Build>(&r, static_cast<i32>(4 * P.gcli_bytes));
        P.data_bytes = bitreader_read_t<Build>(&r, 20);
        start_of(&r, &P.data_start, &P.data_bit_offset);
        bitreader_skip_t<Build>(&r, static_cast<i32>(4 * P.data_bytes));
        P.sig_start = P.gcli_start;
        P.body = P.gcli_start;
      }
      const i64 left = precinct_bits - (bitreader_position_t<Build>(&r, data) - origin);
      R.remaining = static_cast<i32>(left);
      // A precinct must hold its headers and packets, and lie in the slice data.
      if (left < 0 || origin + precinct_bits > data_bits) return RC_PRECINCT_OVERRUN;
      r = first;
      bitreader_skip_t<Build>(&r, static_cast<i32>(precinct_bits));
    }
    return 0;
  }

  // Packets a reduced resolution passes over without reading them.
  bool packet_kept(u32 p) const {
    if (!kReduced || !ctx.reduced) return true;
    if (static_cast<i32>(h->packet_level[p]) > level_limit) return false;
    return !(h->cfa != 0 && p % 4 == 2);
  }

  rdd35_packet_job packet_job_for(u32 index, u32 line, coeff_base coefficients) {
    rdd35_packet_job job{};
    job.h = h;
    job.precinct = &record(index);
    job.gclis = area->gcli_buffer;
    job.all_zero = area->all_zero;
    job.coefficients = coefficients;
    job.slice_start = line % h->slice_height == 0;
    job.reduced = kReduced && ctx.reduced;
    job.level_limit = level_limit;
    job.uniform = (h->flags & PIC_FLAG_QPIH) != 0;
    job.shift = static_cast<i32>(h->Fq);
    return job;
  }

  // Decodes packet p of precinct `index`, then checks what its readers
  // consumed: the data first (-49354), then the decoder's own result, then
  // the GCLIs (-51966).
  i32 decode_packet_at(u32 index, u32 p, u32 line, coeff_base coefficients) {
    if (p >= h->packet_count || !packet_kept(p)) return 0;
    const packet_record& P = record(index).packets[p];
    rdd35_readers<Build> r;
    bitreader_init_end_t<Build>(&r.sig, P.gcli_start, end);
    bitreader_skip_t<Build>(&r.sig, P.gcli_bit_offset);
    r.gcli = r.sig;
    const i64 data_length = end - P.data_start;
    family::init(&r.data, P.data_start, static_cast<i32>(std::min<i64>(data_length, INT32_MAX)), end);
    if (P.data_bit_offset != 0) family::skip(&r.data, 1);
    const rdd35_packet_job job = packet_job_for(index, line, coefficients);
    const i32 d = decode_packet<Build, Unit>(job, &r, p);
    const i64 data_bits = family::consumed_bits(&r.data, P.data_start);
    const i64 data_expected = P.data_bit_offset + 4 * i64{P.data_bytes};
    if (data_bits != data_expected && !(d == 1 && data_bits < data_expected)) return RC_DATA_LENGTH_MISMATCH;
    if (d < 0) return d;
    if (d == 0) {
      const i64 gcli_bits = bitreader_position_t<Build>(&r.gcli, P.gcli_start) - P.gcli_bit_offset;
      if (gcli_bits != 4 * i64{P.gcli_bytes}) return RC_GCLI_LENGTH_MISMATCH;
    }
    return 0;
  }

  u32 components() const { return std::min(h->Nc, kMaxComponents); }

  // The packets of precinct line s in the order of the progression.
  i32 decode_line_packets(u32 index, u32 line, u32 s, coeff_base coefficients) {
    if (h->Ppoc == 1) {
      for (u32 c = 0; c < components(); ++c) {
        const i32 rc = decode_packet_at(index, components() * s + c, line, coefficients);
        if (rc < 0) return rc;
      }
      return 0;
    }
    if (h->Ppoc == 3) return decode_packet_at(index, s, line, coefficients);
    if (h->Ppoc != 0) return 0;
    const i32 rc = decode_packet_at(index, 2 * s, line, coefficients);
    if (rc < 0) return rc;
    return decode_packet_at(index, 2 * s + 1, line, coefficients);
  }

  // Pass 2.
  i32 decode_precincts() {
    for (u32 y = F, index = 0; y < F + n; y += kRdd35PrecinctHeight, ++index) {
      for (u32 s = 0; s < 2; ++s) {
        // Band lines a reduced resolution leaves undecoded read as zeros.
        if (kReduced && ctx.reduced) std::memset(lines[0], 0, sizeof(i32) * static_cast<u64>(W));
        // The band lines of precinct line s are laid out from s x W on.
        const coeff_base coefficients{lines[0], -static_cast<i64>(s) * W};
        const i32 rc = decode_line_packets(index, y, s, coefficients);
        if (rc < 0) return rc;
        horizontal_inverse_multilevel_reduced(ctx, s, lv_a, lv_b, k, true, coefficients, lines[1], lines[2 + s],
                                              lines[2 + s]);
      }
      for (u32 s = 0; s < 2; ++s) {
        const u32 line = y + s;
        if (line >= F + n) break;  // the next job's line
        if (frame_rows != nullptr && line < frame_row_count) {
          std::memcpy(frame_rows + static_cast<i64>(line) * W, lines[2 + s], sizeof(i32) * static_cast<u64>(W));
        }
        const i32 rc = rdd35_output_line<Build, Unit>(args->output, lines[2], s, static_cast<i32>(line), stage);
        if (rc < 0) return rc;
      }
    }
    return 0;
  }
};

}  // namespace rdd35_detail
}  // namespace

// The job function body of both RDD35 slice decoders of one build.
template <class Build, rdd35_unit Unit>
i32 slice_decoder_rdd35_t(u32 slot, const slice_job_args* args, rdd35_stage_fn stage) {
  rdd35_detail::rdd35_job<Build, Unit> job;
  i32 rc = job.setup(slot, args, stage);
  if (rc < 0) return rc;
  rc = job.parse_headers();
  if (rc < 0) return rc;
  return job.decode_precincts();
}

}  // namespace zorvik
