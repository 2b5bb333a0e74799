// The probe of one slot: registers the codestream, finds its main header
// (behind the SDI preamble and the storage boxes with SDI-mapped input),
// parses it or takes it from the header cache, and reports the geometry.
//
// The probe never waits for bytes. The caller raises a slot's readable count
// with the ticket of a push, and no ticket exists while the probe runs, so a
// wait here could only end by a guess. Every byte range the probe needs is
// taken only when it is readable already; a range within the codestream that
// is not readable yet ends the probe with RC_TOO_FEW_READABLE_BYTES, and the
// caller probes (or pushes) again once more bytes are readable.
//
// The parser is only ever given bytes that are readable (and, with SDI input,
// unmapped). It starts with a window of the first bytes; a header that
// reaches further (COM segments, a long CAP segment) makes the parser report
// a truncation, and the probe parses again over a wider window, up to what is
// readable and at most to the end of the codestream or payload.
#include "decoder/probe.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/aligned_alloc.h"
#include "base/ret_codes.h"
#include "decoder/header_parser.h"
#include "decoder/slot_wait.h"
#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"
#include "storage_boxes.h"

namespace zorvik {

namespace {

// Where the slot's main header lies and how much of it may be read.
struct header_view {
  const u8* start = nullptr;  // P: the main header's first byte
  i64 bound = 0;              // N: bytes from P to the end of the codestream or payload
  u64 prefix = 0;             // B: payload bytes of storage boxes in front of it
  u64 window = 0;             // bytes from P that are readable (and unmapped) now; at most N
};

u64 clamp_to_i64(u64 value) { return std::min<u64>(value, std::numeric_limits<i64>::max()); }

slot_record& slot_of(decoder* d, u32 slot) { return d->worker->slots[slot]; }

bool sdi_input(const decoder* d) { return d->sdi_mode != 0; }

// Payload bytes from `prefix` on whose mapped blocks are readable now.
u64 readable_payload_behind(slot_record& rec, u64 prefix) {
  const u64 total = static_cast<u64>(std::max<i64>(rec.total_size, 0));
  const u64 preamble = sdi_preamble_for_total(total).bytes;
  const i64 readable = std::min(slot_readable(&rec), rec.total_size);
  if (readable < 0 || static_cast<u64>(readable) <= preamble) return 0;
  const u64 payload = (static_cast<u64>(readable) - preamble) / kSdiMappedBlockBytes * kSdiPayloadBlockBytes;
  return payload > prefix ? payload - prefix : 0;
}

// Bytes the probe may read, or why it may not: RC_TOO_FEW_READABLE_BYTES
// while they lie within the codestream but are not readable yet, else the
// caller's code for a range beyond the codestream's end.
struct probe_bytes {
  const u8* data = nullptr;
  ret_code rc = 0;
};

// Whether the `length` bytes at `offset` of the slot's caller buffer are
// readable now; `beyond_end` when they reach past its total size.
ret_code mapped_range_readable(slot_record& rec, u64 offset, u64 length, ret_code beyond_end) {
  u64 end = 0;
  const u64 total = static_cast<u64>(std::max<i64>(rec.total_size, 0));
  if (!add_u64(offset, length, &end) || end > total) return beyond_end;
  const i64 readable = slot_readable(&rec);
  return readable >= 0 && static_cast<u64>(readable) >= end ? 0 : RC_TOO_FEW_READABLE_BYTES;
}

// Plain input, or the mapped buffer of SDI input: the bytes themselves, when
// they are readable now (the wait then returns at once).
probe_bytes plain_bytes_now(slot_record& rec, u64 offset, u64 length, ret_code beyond_end) {
  const ret_code rc = mapped_range_readable(rec, offset, length, beyond_end);
  if (rc < 0) return {nullptr, rc};
  const u8* data = slot_wait_bytes(&rec, offset, length);
  return data != nullptr ? probe_bytes{data, 0} : probe_bytes{nullptr, beyond_end};
}

// SDI input: the payload bytes at payload offset `offset`, unmapped, when
// the whole blocks that carry them are readable now.
probe_bytes payload_bytes_now(slot_record& rec, u64 offset, u64 length, ret_code beyond_end) {
  const sdi_unmapper* unmapper = rec.unmapper;
  u64 payload_end = 0;
  if (unmapper == nullptr || !add_u64(offset, length, &payload_end) || payload_end > sdi_unmapper_capacity(unmapper)) {
    return {nullptr, beyond_end};
  }
  u64 mapped_offset = 0;
  u64 mapped_length = 0;
  sdi_unmapper_block_range(unmapper, offset, length, &mapped_offset, &mapped_length);
  const u64 preamble = sdi_preamble_for_total(static_cast<u64>(std::max<i64>(rec.total_size, 0))).bytes;
  u64 mapped_start = 0;
  if (!add_u64(preamble, mapped_offset, &mapped_start)) return {nullptr, beyond_end};
  const ret_code rc = mapped_range_readable(rec, mapped_start, mapped_length, beyond_end);
  if (rc < 0) return {nullptr, rc};
  const u8* data = slot_wait_bytes_sdi(&rec, offset, length);
  return data != nullptr ? probe_bytes{data, 0} : probe_bytes{nullptr, beyond_end};
}

// Plain input: the header starts the codestream, and every readable byte of
// it may be parsed.
ret_code view_plain_header(slot_record& rec, header_view* view) {
  const probe_bytes head = plain_bytes_now(rec, 0, kHeaderCacheBytes, RC_PROBE_INVALID_CODESTREAM_3);
  if (head.rc < 0) return head.rc;
  view->start = head.data;
  view->bound = rec.total_size;
  view->prefix = 0;
  const i64 readable = slot_readable(&rec);
  view->window = static_cast<u64>(std::clamp<i64>(readable, kHeaderCacheBytes, view->bound));
  return 0;
}

// SDI-mapped input: the preamble, a fresh unmapper, the payload check, the
// storage boxes and the payload end; the header follows the boxes.
ret_code view_sdi_header(decoder* d, u32 slot, header_view* view) {
  slot_record& rec = slot_of(d, slot);
  const u64 total = static_cast<u64>(rec.total_size);
  const u64 preamble = sdi_preamble_for_total(total).bytes;
  const probe_bytes mapped = plain_bytes_now(rec, 0, preamble, RC_PROBE_INVALID_CODESTREAM_2);
  if (mapped.rc < 0) return mapped.rc;

  slot_set_unmapper(&rec, nullptr);
  sdi_unmapper* unmapper = sdi_unmapper_create(mapped.data + preamble, total - preamble, d->sdi_mode == 2 ? 1 : 0);
  if (unmapper == nullptr) return RC_SDI_INVALID_PAYLOAD;
  slot_set_unmapper(&rec, unmapper);

  if (sdi_detect_payload_type(d, slot) != kSdiPayloadBoxed) return RC_PROBE_INVALID_CODESTREAM_2;
  const probe_bytes head = payload_bytes_now(rec, 0, kBoxWalkWindow, RC_PROBE_INVALID_CODESTREAM_2);
  if (head.rc < 0) return head.rc;
  view->prefix = skip_leading_boxes(head.data, kBoxWalkWindow);
  const probe_bytes start = payload_bytes_now(rec, view->prefix, kHeaderCacheBytes, RC_PROBE_INVALID_CODESTREAM_3);
  if (start.rc < 0) return start.rc;
  view->start = start.data;

  // The end search reads the last block, so in end-marker mode the probe
  // needs the whole buffer readable.
  if (d->sdi_mode == 2) {
    u64 end_offset = 0;
    u64 end_length = 0;
    sdi_unmapper_end_range(unmapper, &end_offset, &end_length);
    const ret_code rc = mapped_range_readable(rec, preamble + end_offset, end_length, RC_PROBE_INVALID_CODESTREAM);
    if (rc < 0) return rc;
    sdi_unmapper_find_end(unmapper);
  }
  const u64 payload = sdi_unmapper_payload_size(unmapper);
  if (payload <= view->prefix) return RC_PROBE_INVALID_CODESTREAM;
  view->bound = static_cast<i64>(payload - view->prefix);
  view->window = std::min<u64>(kHeaderCacheBytes, static_cast<u64>(view->bound));
  return 0;
}

// Header bytes from the header's start that are readable (and, with SDI
// input, whose blocks are readable) now, at most to the bound.
u64 readable_header_bytes(decoder* d, slot_record& rec, const header_view& view) {
  const u64 bound = static_cast<u64>(view.bound);
  if (sdi_input(d)) return std::min(readable_payload_behind(rec, view.prefix), bound);
  return static_cast<u64>(std::clamp<i64>(slot_readable(&rec), 0, view.bound));
}

// Widens the header window to more of what is readable now (with SDI input
// at most twice the window, so that a long header unmaps about what it
// needs); RC_TOO_FEW_READABLE_BYTES when nothing beyond the window is.
ret_code widen_header_view(decoder* d, u32 slot, header_view* view) {
  slot_record& rec = slot_of(d, slot);
  const u64 available = readable_header_bytes(d, rec, *view);
  if (available <= view->window) return RC_TOO_FEW_READABLE_BYTES;
  if (!sdi_input(d)) {
    view->window = available;
    return 0;
  }
  const u64 doubled = view->window > available / 2 ? available : view->window * 2;
  const probe_bytes widened = payload_bytes_now(rec, view->prefix, doubled, RC_PROBE_INVALID_CODESTREAM_3);
  if (widened.rc < 0) return widened.rc;
  view->window = doubled;
  return 0;
}

// The cached parse serves when the codestream starts with the cached header
// and the two bytes behind it: the parse read no other bytes, those two
// included (they ended it by not being a COM marker, or, after a COM length
// below 2, were read as the next marker from inside that segment), so it
// would end the same way.
bool header_cache_hit(const decoder* d, const header_view& view) {
  const i64 length = d->header_cache_length;
  if (length < 1 || length > view.bound) return false;
  const u64 compared = static_cast<u64>(length) + 2;
  if (compared > view.window) return false;
  return std::memcmp(view.start, d->header_cache, compared) == 0;
}

// Parses the main header into the slot's record, widening the readable
// window while the parser needs bytes beyond it. The header length or a
// negative code.
i32 parse_header(decoder* d, u32 slot, header_view* view) {
  slot_record& rec = slot_of(d, slot);
  for (;;) {
    pic_header_clear_extension_fields(rec.header);
    const i32 length = jxs_parse_main_header(&rec.header, view->start, view->window);
    if (length != RC_HEADER_TRUNCATED || view->window >= static_cast<u64>(view->bound)) return length;
    const ret_code rc = widen_header_view(d, slot, view);
    if (rc < 0) return rc;
  }
}

// A header of at most the cache's size replaces the cached one, with the two
// bytes behind it, which the parse has read; a longer one leaves the cache as
// it was.
ret_code remember_header(decoder* d, const pic_header* parsed, const u8* bytes, i32 length) {
  if (length > static_cast<i32>(kHeaderCacheBytes)) return 0;
  const ret_code rc = pic_header_assign(&d->cached_header, parsed);
  if (rc < 0) return rc;
  std::memcpy(d->header_cache, bytes, static_cast<u64>(length) + 2);
  d->header_cache_length = length;
  return 0;
}

// Fills the geometry through its setters; a refused value leaves its field.
void fill_geometry(const pic_header& h, image_geometry* geometry) {
  const bool cfa = h.cfa != 0;
  if (cfa) {
    zorvik_set_image_dimensions(geometry, 2 * h.Wf, 2 * h.Hf - h.cfa_pad_lines);
    zorvik_set_image_num_components(geometry, 1);
  } else {
    zorvik_set_image_dimensions(geometry, h.Wf, h.Hf);
    zorvik_set_image_num_components(geometry, static_cast<i32>(h.Nc));
  }
  zorvik_set_image_depth(geometry, h.Bc);
  zorvik_set_image_chroma_subsampling(geometry, h.chroma_422() ? 1 : 0);
  zorvik_set_colour_transformation_mode(geometry, h.Cpih);
  zorvik_set_is_bayer(geometry, cfa ? 1 : 0);
}

// Steps 3 on of the probe, with the codestream registered in the slot.
ret_code probe_registered(decoder* d, u32 slot, image_geometry* geometry) {
  slot_record& rec = slot_of(d, slot);
  header_view view;
  ret_code rc = sdi_input(d) ? view_sdi_header(d, slot, &view) : view_plain_header(rec, &view);
  if (rc < 0) return rc;

  i32 length = 0;
  if (header_cache_hit(d, view)) {
    rc = pic_header_assign(&rec.header, d->cached_header);
    if (rc < 0) return rc;
    length = static_cast<i32>(d->header_cache_length);
  } else {
    length = parse_header(d, slot, &view);
    if (length < 0) return length;
    if (length > view.bound) return RC_PROBE_INVALID_CODESTREAM;
    rc = remember_header(d, rec.header, view.start, length);
    if (rc < 0) return rc;
  }

  rec.header_length = static_cast<i64>(length) + static_cast<i64>(view.prefix);
  if (geometry != nullptr) fill_geometry(*rec.header, geometry);
  return 0;
}

}  // namespace

ret_code dec_probe_slot(decoder* d, u32 slot, u64 total, u64 readable, const u8* codestream, image_geometry* geometry) {
  if (readable < kHeaderCacheBytes) return RC_TOO_FEW_READABLE_BYTES;
  slot_record& rec = slot_of(d, slot);
  slot_set_codestream(&rec, codestream, static_cast<i64>(clamp_to_i64(total)),
                      static_cast<i64>(clamp_to_i64(readable)));
  const ret_code rc = probe_registered(d, slot, geometry);
  if (rc < 0) {
    // A failed probe leaves the slot unprobed, so that a push without a
    // probe refuses it.
    std::lock_guard lock(rec.mutex);
    rec.codestream = nullptr;
    rec.registered = false;
  }
  return rc;
}

i32 sdi_detect_payload_type(decoder* d, u32 slot) {
  slot_record& rec = slot_of(d, slot);
  if (rec.codestream == nullptr || d->sdi_mode == 0 || rec.total_size <= 0) return kSdiPayloadNone;
  const u64 total = static_cast<u64>(rec.total_size);
  const sdi_preamble_size preamble = sdi_preamble_for_total(total);
  // The preamble is always within the 232 bytes that every probe has
  // readable; taken without a wait all the same.
  const probe_bytes words = plain_bytes_now(rec, 0, preamble.bytes, RC_PROBE_INVALID_CODESTREAM_2);
  if (words.rc < 0) return kSdiPayloadNone;
  return sdi_check_preamble(words.data, static_cast<i32>(preamble.samples)) == 0 ? kSdiPayloadBoxed : kSdiPayloadNone;
}

}  // namespace zorvik
