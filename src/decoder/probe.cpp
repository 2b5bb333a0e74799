// The probe of one slot: registers the codestream, finds its main header
// (behind the SDI preamble and the storage boxes with SDI-mapped input),
// parses it or takes it from the header cache, and reports the geometry.
//
// The parser is only ever given bytes that are readable (and, with SDI input,
// unmapped). It starts with what is readable now; a header that reaches
// further (COM segments) makes the parser report a truncation, and the probe
// then waits for more of the codestream and parses again, up to the end of
// the codestream or payload.
#include "decoder/probe.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "api/ret_codes.h"
#include "decoder/header_parser.h"
#include "decoder/slot_wait.h"
#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"
#include "storage_boxes.h"

namespace zorvik {

namespace {

constexpr u16 kMarkerCom = 0xFF15;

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

// Plain input: the header starts the codestream, and every readable byte of
// it may be parsed.
ret_code view_plain_header(slot_record& rec, header_view* view) {
  view->start = slot_wait_bytes(&rec, 0, kHeaderCacheBytes);
  if (view->start == nullptr) return RC_PROBE_INVALID_CODESTREAM_3;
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
  const u8* mapped = slot_wait_bytes(&rec, 0, preamble);
  if (mapped == nullptr) return RC_PROBE_INVALID_CODESTREAM_2;

  slot_set_unmapper(&rec, nullptr);
  sdi_unmapper* unmapper = sdi_unmapper_create(mapped + preamble, total - preamble, d->sdi_mode == 2 ? 1 : 0);
  if (unmapper == nullptr) return RC_SDI_INVALID_PAYLOAD;
  slot_set_unmapper(&rec, unmapper);

  if (sdi_detect_payload_type(d, slot) != kSdiPayloadBoxed) return RC_PROBE_INVALID_CODESTREAM_2;
  const u8* head = slot_wait_bytes_sdi(&rec, 0, kBoxWalkWindow);
  if (head == nullptr) return RC_PROBE_INVALID_CODESTREAM_2;
  view->prefix = skip_leading_boxes(head, kBoxWalkWindow);
  view->start = slot_wait_bytes_sdi(&rec, view->prefix, kHeaderCacheBytes);
  if (view->start == nullptr) return RC_PROBE_INVALID_CODESTREAM_3;

  // The end search reads the last block, so it runs only once that block is
  // readable (in end-marker mode the probe thus waits for the whole buffer).
  if (d->sdi_mode == 2) {
    u64 end_offset = 0;
    u64 end_length = 0;
    sdi_unmapper_end_range(unmapper, &end_offset, &end_length);
    if (slot_wait_bytes(&rec, preamble + end_offset, end_length) == nullptr) return RC_PROBE_INVALID_CODESTREAM;
    sdi_unmapper_find_end(unmapper);
  }
  const u64 payload = sdi_unmapper_payload_size(unmapper);
  if (payload <= view->prefix) return RC_PROBE_INVALID_CODESTREAM;
  view->bound = static_cast<i64>(payload - view->prefix);
  view->window = std::min<u64>(kHeaderCacheBytes, static_cast<u64>(view->bound));
  return 0;
}

// Makes more of the header readable: waits until at least one byte beyond the
// window is, then takes what is readable (with SDI input at most twice the
// window, so that a long header unmaps about what it needs).
ret_code widen_header_view(decoder* d, u32 slot, header_view* view) {
  slot_record& rec = slot_of(d, slot);
  const u64 bound = static_cast<u64>(view->bound);
  const u64 wanted = view->window + 1;
  if (!sdi_input(d)) {
    if (slot_wait_bytes(&rec, 0, wanted) == nullptr) return RC_PROBE_INVALID_CODESTREAM_3;
    const u64 readable = static_cast<u64>(std::max<i64>(slot_readable(&rec), 0));
    view->window = std::clamp(readable, wanted, bound);
    return 0;
  }
  if (slot_wait_bytes_sdi(&rec, view->prefix, wanted) == nullptr) return RC_PROBE_INVALID_CODESTREAM_3;
  const u64 doubled = view->window > bound / 2 ? bound : view->window * 2;
  const u64 target = std::clamp(std::min(doubled, readable_payload_behind(rec, view->prefix)), wanted, bound);
  if (slot_wait_bytes_sdi(&rec, view->prefix, target) == nullptr) return RC_PROBE_INVALID_CODESTREAM_3;
  view->window = target;
  return 0;
}

// The cached parse serves when the cached bytes start the codestream and the
// marker behind them is readable and ends the header there as it did for the
// cached one (no COM segment follows).
bool header_cache_hit(const decoder* d, const header_view& view) {
  const i64 length = d->header_cache_length;
  if (length < 1 || length > view.bound) return false;
  const u64 cached = static_cast<u64>(length);
  if (cached + 2 > view.window) return false;
  if (std::memcmp(view.start, d->header_cache, cached) != 0) return false;
  const u16 next_marker = static_cast<u16>(view.start[cached] << 8 | view.start[cached + 1]);
  return next_marker != kMarkerCom;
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

// A header of at most the cache's size replaces the cached one; a longer one
// leaves the cache as it was.
ret_code remember_header(decoder* d, const pic_header* parsed, const u8* bytes, i32 length) {
  if (length > static_cast<i32>(kHeaderCacheBytes)) return 0;
  const ret_code rc = pic_header_assign(&d->cached_header, parsed);
  if (rc < 0) return rc;
  std::memcpy(d->header_cache, bytes, static_cast<u64>(length));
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

ret_code dec_probe_slot(decoder* d, u32 slot, u64 total, u64 readable, const u8* codestream,
                        image_geometry* geometry) {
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
  }
  return rc;
}

i32 sdi_detect_payload_type(decoder* d, u32 slot) {
  slot_record& rec = slot_of(d, slot);
  if (rec.codestream == nullptr || d->sdi_mode == 0 || rec.total_size <= 0) return kSdiPayloadNone;
  const u64 total = static_cast<u64>(rec.total_size);
  const sdi_preamble_size preamble = sdi_preamble_for_total(total);
  const u8* words = slot_wait_bytes(&rec, 0, preamble.bytes);
  if (words == nullptr) return kSdiPayloadNone;
  return sdi_check_preamble(words, static_cast<i32>(preamble.samples)) == 0 ? kSdiPayloadBoxed : kSdiPayloadNone;
}

}  // namespace zorvik
