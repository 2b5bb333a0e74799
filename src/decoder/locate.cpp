// The locate job: walks a slot's slices from the end of the main header, one
// precinct at a time by the precinct lengths, records where each slice job's
// bytes lie (its own precincts and the two precinct rows of look-ahead after
// them) and releases each slice job once all of its bytes are readable.
//
// Offsets are 64-bit and every sum is checked, so no length in the codestream
// can wrap a range back into the buffer. With SDI-mapped input whose payload
// end comes from an end marker, ranges past that end are refused even where
// the payload buffer would still hold them.
#include "decoder/locate.h"

#include <algorithm>
#include <limits>

#include "base/aligned_alloc.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/slot_wait.h"
#include "sdi_v210_coding.h"

namespace zorvik {
namespace {

constexpr u64 kSliceHeaderBytes = 6;  // SLH marker, Lslh, slice index
constexpr u64 kLprcBytes = 3;         // the 24-bit precinct length
constexpr u16 kSliceHeaderMarker = 0xFF20;
constexpr u16 kSliceHeaderLength = 4;
constexpr u32 kSdiModeEndMarker = 2;

u32 read_be16(const u8* p) { return (u32{p[0]} << 8) | p[1]; }
u32 read_be24(const u8* p) { return (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2]; }

// Reads ranges of one slot's codestream (payload offsets with SDI input),
// waiting until they are readable.
struct slot_reader {
  worker* w;
  u32 slot;
  bool sdi;
  u64 limit;                  // no range may end beyond this offset (checked before any wait)
  readable_codestream whole;  // a codestream wholly readable at the start: read without the slot's lock

  // The range once readable; nullptr, without waiting, when it ends past
  // the limit, past the total size, or its end does not fit in 64 bits.
  const u8* wait(u64 offset, u64 length) const {
    u64 end = 0;
    if (!add_u64(offset, length, &end) || end > limit) return nullptr;
    if (whole.bytes != nullptr) return end <= whole.size ? whole.bytes + offset : nullptr;
    return sdi ? slot_wait_bytes_sdi(w, slot, offset, length) : slot_wait_bytes(w, slot, offset, length);
  }

  // The walk reads three bytes every few kilobytes, each read waiting for
  // the one before: in a wholly readable codestream the bytes up to 16 KB
  // ahead of `offset` are fetched in the meantime, so that each read finds
  // its line in the cache.
  void prefetch_ahead(u64 offset) const {
    if (whole.bytes == nullptr || offset >= whole.size) return;
    constexpr u64 kAhead = 16384;
    constexpr u64 kLine = 64;
    const u64 stop = std::min(whole.size, offset + kAhead);
    if (prefetched < offset || prefetched > stop) prefetched = offset;
    for (; prefetched < stop; prefetched += kLine) __builtin_prefetch(whole.bytes + prefetched);
  }

  mutable u64 prefetched = 0;  // offset up to which prefetch_ahead has fetched
};

slot_reader reader_for(decoder* d, u32 slot) {
  worker* w = d->worker;
  const bool sdi = d->sdi_mode != 0;
  const readable_codestream whole = sdi ? readable_codestream{nullptr, 0} : slot_readable_codestream(&w->slots[slot]);
  slot_reader reader{w, slot, sdi, std::numeric_limits<u64>::max(), whole};
  // The probe has found the end marker; a payload without one (size 0)
  // leaves nothing to read.
  const sdi_unmapper* unmapper = w->slots[slot].unmapper;
  if (d->sdi_mode == kSdiModeEndMarker) reader.limit = unmapper != nullptr ? sdi_unmapper_payload_size(unmapper) : 0;
  return reader;
}

// Where the walk of one slice job ended.
struct job_walk {
  ret_code rc;
  u64 length;  // bytes from the job's first slice header to the end of its look-ahead
  u64 next;    // offset, from the job's first slice header, of the next job's slice header
};

// The slice header at `offset`: marker, length 4 and slice index `index`.
ret_code check_slice_header(const slot_reader& reader, u64 offset, u64 index) {
  const u8* p = reader.wait(offset, kSliceHeaderBytes);
  if (p == nullptr) return RC_LOCATE_INVALID_1;
  const bool valid =
      read_be16(p) == kSliceHeaderMarker && read_be16(p + 2) == kSliceHeaderLength && u64{read_be16(p + 4)} == index;
  return valid ? 0 : RC_LOCATE_INVALID_2;
}

// Where a walk over precinct rows ended: `rel` bytes from its start.
struct lines_walk {
  ret_code rc;
  u64 rel;
};

// Walks the precinct rows of lines [first_line, end_line) from `rel` bytes
// after `start`, stepping over a slice header at every slice boundary.
lines_walk walk_lines(const slot_reader& reader, const pic_header& h, u64 start, u64 rel, u64 first_line,
                      u64 end_line) {
  const u64 row_height = h.precinct_height;
  const u64 slice_height = h.slice_height;
  const u64 precinct_header_bytes = (2 * u64{h.Nb} + 47) / 8;
  for (u64 line = first_line; line < end_line; line += row_height) {
    if (line % slice_height == 0) {
      u64 at = 0;
      if (!add_u64(start, rel, &at)) return {RC_LOCATE_INVALID_1, 0};
      if (const ret_code rc = check_slice_header(reader, at, line / slice_height); rc != 0) return {rc, 0};
      rel += kSliceHeaderBytes;
    }
    u64 at = 0;
    const u8* lprc = add_u64(start, rel, &at) ? reader.wait(at, kLprcBytes) : nullptr;
    if (lprc == nullptr) return {RC_LOCATE_INVALID_3, 0};
    // rel stays below the limit checked by the last wait plus 2^24 + header
    // bytes, so this sum cannot wrap.
    rel += read_be24(lprc) + precinct_header_bytes;
    reader.prefetch_ahead(at);
  }
  return {0, rel};
}

// Walks the precinct rows of a job from its first line through its look-ahead
// (two precinct rows after its own lines).
job_walk walk_job(const slot_reader& reader, const pic_header& h, u64 start, u64 first_line, u64 line_count) {
  const u64 own_end = first_line + line_count;
  const u64 walk_end = std::min<u64>(own_end + 2 * u64{h.precinct_height}, h.Hf);
  const lines_walk own = walk_lines(reader, h, start, 0, first_line, own_end);
  if (own.rc != 0) return {own.rc, 0, 0};
  const lines_walk ahead = walk_lines(reader, h, start, own.rel, own_end, walk_end);
  if (ahead.rc != 0) return {ahead.rc, 0, 0};
  const bool next_slice_follows = own_end < walk_end && own_end % h.slice_height == 0;
  return {0, ahead.rel, next_slice_follows ? own.rel : 0};
}

// The lines of one slice job in one frame.
struct job_lines {
  u32 first;
  u32 count;
};

// Finds the bytes of slice job `j` over `lines` from its slice header at
// `*pos`, records them and the lines in the job's row for the slot, releases
// the job and moves `*pos` to the next job's slice header.
ret_code release_slice_job(const slot_reader& reader, worker* w, const pic_header& h, u32 slot_index, u32 j,
                           job_lines lines, u64* pos) {
  const job_walk walk = walk_job(reader, h, *pos, lines.first, lines.count);
  if (walk.rc != 0) return walk.rc;
  // A job's bytes start after its first slice header; the decoder takes
  // their count as a 32-bit value.
  if (walk.length < kSliceHeaderBytes) return RC_LOCATE_INVALID_5;
  const u64 size = walk.length - kSliceHeaderBytes;
  if (size > std::numeric_limits<u32>::max() || *pos > std::numeric_limits<u64>::max() - kSliceHeaderBytes) {
    return RC_LOCATE_INVALID_5;
  }
  const u8* data = reader.wait(*pos + kSliceHeaderBytes, size);
  if (data == nullptr) return RC_LOCATE_INVALID_5;
  w->job_args[j].slice.row[slot_index] = {data, static_cast<u32>(size), lines.first, lines.count};
  thread_pool_release_job(w->pool, j);
  *pos += walk.next;
  return 0;
}

// Releases jobs [first_job, end_job) over the lines the plan gave them.
ret_code release_planned_jobs(const slot_reader& reader, worker* w, const pic_header& h, u32 slot_index, u32 first_job,
                              u32 end_job, u64* pos) {
  for (u32 j = first_job; j < end_job; ++j) {
    const slice_job_record& job = w->job_args[j].slice;
    if (const ret_code rc = release_slice_job(reader, w, h, slot_index, j, {job.first_line, job.line_count}, pos);
        rc != 0) {
      return rc;
    }
  }
  return 0;
}

// The lines of slice unit `u` of `units`: one slice, the last unit running to
// the picture's end (it may hold a folded last slice).
job_lines unit_lines(const pic_header& h, u32 units, u32 u) {
  const u32 first = u * h.slice_height;
  return {first, u + 1 == units ? h.Hf - first : h.slice_height};
}

// Releases the jobs after the fixed ones over the units after theirs, each
// job taking its share of the units' cost: its bytes plus the mean bytes of a
// unit, the part of a slice's decoding that its lines cost whatever its size.
// The tail is walked once to learn its bytes before any of its jobs is
// released. When that walk fails, the jobs are released over the plan's
// lines as far as they can be, so that a damaged frame ends with the code,
// and after the jobs, that the plan's division gives it.
ret_code release_divided_jobs(const slot_reader& reader, worker* w, const pic_header& h, u32 slot_index,
                              const locate_slices_args* record, u64 pos) {
  const u32 first_job = record->tail.fixed_jobs;
  const u32 first_unit = w->job_args[first_job].slice.first_line / h.slice_height;
  const lines_walk tail = first_unit < record->units
                              ? walk_lines(reader, h, pos, 0, u64{first_unit} * h.slice_height, h.Hf)
                              : lines_walk{RC_LOCATE_INVALID_2, 0};
  if (tail.rc != 0) return release_planned_jobs(reader, w, h, slot_index, first_job, record->slice_jobs, &pos);

  const u32 units = record->units - first_unit;
  const double unit_mean = static_cast<double>(tail.rel) / units;
  tail_divider divider{2 * static_cast<double>(tail.rel), record->slice_jobs - first_job, units,
                       record->tail.most_units};
  u32 job = first_job;
  u32 job_first_unit = first_unit;
  u64 rel = 0;
  for (u32 u = first_unit; u < record->units; ++u) {
    const job_lines lines = unit_lines(h, record->units, u);
    const lines_walk unit = walk_lines(reader, h, pos, rel, lines.first, lines.first + lines.count);
    if (unit.rc != 0) return unit.rc;
    const double cost = static_cast<double>(unit.rel - rel) + unit_mean;
    rel = unit.rel;
    if (!divider.take(cost)) continue;
    const u32 first_line = job_first_unit * h.slice_height;
    const job_lines job_range{first_line, lines.first + lines.count - first_line};
    if (const ret_code rc = release_slice_job(reader, w, h, slot_index, job, job_range, &pos); rc != 0) return rc;
    rel = 0;
    ++job;
    job_first_unit = u + 1;
  }
  return 0;
}

// Walks the slot's slices and releases each slice job once its bytes are
// readable; 0 or the code of the first check that failed.
ret_code locate_slices(decoder* d, u32 slot_index, const locate_slices_args* record) {
  worker* w = d->worker;
  // The frame before in this slot has ended: no job of it hands lines over
  // any more, and what it left is returned before a job of this one starts.
  worker_clear_handoffs(w, slot_index);
  slot_record& slot = w->slots[slot_index];
  const pic_header& h = *slot.header;
  if (h.profile == 1 || h.profile == 2) return RC_LOCATE_UNSUPPORTED_PROFILE;
  if (h.precinct_height == 0 || h.slice_height == 0) return RC_LOCATE_INVALID_2;

  const slot_reader reader = reader_for(d, slot_index);
  const i64 header_length = slot.header_length;
  if (header_length < 0) return RC_LOCATE_INVALID_1;
  u64 pos = static_cast<u64>(header_length);
  // A frame that arrives progressively keeps the plan's division: its jobs
  // start as their bytes arrive, and a division by bytes would wait for all.
  const bool divided =
      record->tail.fixed_jobs < record->slice_jobs && (reader.whole.bytes != nullptr || slot_wholly_readable(&slot));
  const u32 fixed_jobs = divided ? record->tail.fixed_jobs : record->slice_jobs;
  if (const ret_code rc = release_planned_jobs(reader, w, h, slot_index, 0, fixed_jobs, &pos); rc != 0) return rc;
  return divided ? release_divided_jobs(reader, w, h, slot_index, record, pos) : 0;
}

}  // namespace

i32 locate_slices_job(u32, u32 slot_index, void* args, job_desc*) {
  const auto* record = static_cast<const locate_slices_args*>(args);
  decoder* d = record->decoder;
  const ret_code rc = locate_slices(d, slot_index, record);
  // A wait that the decoder's release ended looks like a range that is
  // never readable; the frame was aborted, its codestream is not at fault.
  if (rc != 0 && slot_closed(&d->worker->slots[slot_index])) return RC_THREAD_ABORTED;
  return rc;
}

}  // namespace zorvik
