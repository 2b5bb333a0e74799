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
  u64 limit;  // no range may end beyond this offset (checked before any wait)

  // The range once readable; nullptr, without waiting, when it ends past
  // the limit, past the total size, or its end does not fit in 64 bits.
  const u8* wait(u64 offset, u64 length) const {
    u64 end = 0;
    if (!add_u64(offset, length, &end) || end > limit) return nullptr;
    return sdi ? slot_wait_bytes_sdi(w, slot, offset, length) : slot_wait_bytes(w, slot, offset, length);
  }
};

slot_reader reader_for(decoder* d, u32 slot) {
  worker* w = d->worker;
  slot_reader reader{w, slot, d->sdi_mode != 0, std::numeric_limits<u64>::max()};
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

// Walks the precinct rows of a job from its first line through its look-ahead
// (two precinct rows after its own lines), stepping over a slice header at
// every slice boundary.
job_walk walk_job(const slot_reader& reader, const pic_header& h, u64 start, u64 first_line, u64 line_count) {
  const u64 row_height = h.precinct_height;
  const u64 slice_height = h.slice_height;
  const u64 precinct_header_bytes = (2 * u64{h.Nb} + 47) / 8;
  const u64 own_end = first_line + line_count;
  const u64 walk_end = std::min<u64>(own_end + 2 * row_height, h.Hf);
  job_walk walk{0, 0, 0};
  u64 rel = 0;
  for (u64 line = first_line; line < walk_end; line += row_height) {
    if (line % slice_height == 0) {
      if (line == own_end) walk.next = rel;
      u64 at = 0;
      if (!add_u64(start, rel, &at)) return {RC_LOCATE_INVALID_1, 0, 0};
      if (const ret_code rc = check_slice_header(reader, at, line / slice_height); rc != 0) return {rc, 0, 0};
      rel += kSliceHeaderBytes;
    }
    u64 at = 0;
    const u8* lprc = add_u64(start, rel, &at) ? reader.wait(at, kLprcBytes) : nullptr;
    if (lprc == nullptr) return {RC_LOCATE_INVALID_3, 0, 0};
    // rel stays below the limit checked by the last wait plus 2^24 + header
    // bytes, so this sum cannot wrap.
    rel += read_be24(lprc) + precinct_header_bytes;
  }
  walk.length = rel;
  return walk;
}

// Walks the slot's slices and releases each slice job once its bytes are
// readable; 0 or the code of the first check that failed.
ret_code locate_slices(decoder* d, u32 slot_index, const locate_slices_args* record) {
  worker* w = d->worker;
  const pic_header& h = *w->slots[slot_index].header;
  if (h.profile == 1 || h.profile == 2) return RC_LOCATE_UNSUPPORTED_PROFILE;
  if (h.precinct_height == 0 || h.slice_height == 0) return RC_LOCATE_INVALID_2;

  const slot_reader reader = reader_for(d, slot_index);
  const i64 header_length = w->slots[slot_index].header_length;
  if (header_length < 0) return RC_LOCATE_INVALID_1;
  u64 pos = static_cast<u64>(header_length);
  for (u32 j = 0; j < record->slice_jobs; ++j) {
    const slice_job_record& job = w->job_args[j].slice;
    const job_walk walk = walk_job(reader, h, pos, job.first_line, job.line_count);
    if (walk.rc != 0) return walk.rc;
    // A job's bytes start after its first slice header; the decoder takes
    // their count as a 32-bit value.
    if (walk.length < kSliceHeaderBytes) return RC_LOCATE_INVALID_5;
    const u64 size = walk.length - kSliceHeaderBytes;
    if (size > std::numeric_limits<u32>::max() || pos > std::numeric_limits<u64>::max() - kSliceHeaderBytes) {
      return RC_LOCATE_INVALID_5;
    }
    const u8* data = reader.wait(pos + kSliceHeaderBytes, size);
    if (data == nullptr) return RC_LOCATE_INVALID_5;
    job.row[slot_index] = {data, static_cast<u32>(size)};
    thread_pool_release_job(w->pool, j);
    pos += walk.next;
  }
  return 0;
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
