// Exported SDI information queries about the codestream that the last probe
// registered in the slot that the next push fills.
#include "api/api_lock.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/probe.h"
#include "decoder/slot_wait.h"
#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"
#include "storage_boxes.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// Box reader failures are passed on as they stand; the value has no row of
// its own.
constexpr ret_code kBoxRefused = -1;

// A new unmapper over the slot's mapped blocks, stored in the slot. In
// end-marker mode the end is searched once the last block is readable, so
// that the push that follows finds the payload end as the probe left it.
ret_code replace_unmapper(decoder* d, slot_record& rec, const u8* mapped, u64 preamble) {
  const u64 total = static_cast<u64>(rec.total_size);
  slot_set_unmapper(&rec, nullptr);
  const bool end_marker = d->sdi_mode == 2;
  sdi_unmapper* unmapper = sdi_unmapper_create(mapped + preamble, total - preamble, end_marker ? 1 : 0);
  if (unmapper == nullptr) return RC_SDI_INVALID_PAYLOAD;
  slot_set_unmapper(&rec, unmapper);
  if (end_marker) {
    u64 end_offset = 0;
    u64 end_length = 0;
    sdi_unmapper_end_range(unmapper, &end_offset, &end_length);
    if (slot_wait_bytes(&rec, preamble + end_offset, end_length) != nullptr) sdi_unmapper_find_end(unmapper);
  }
  return 0;
}

// The "srcb" box, the video boxes container behind it and the "colr" box
// behind that, all within the readable payload head.
ret_code read_payload_head(const u8* head, zorvik_srcb_info* srcb, zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl,
                           zorvik_colr_info* colr) {
  if (box_read_srcb(head, kBoxWalkWindow, srcb) != 0) return kBoxRefused;
  const u64 container_at = box_length(head, kBoxWalkWindow);
  if (container_at >= kBoxWalkWindow) return kBoxRefused;
  const u8* container = head + container_at;
  const u64 container_room = kBoxWalkWindow - container_at;
  // The container's own length decides where "colr" is read: it has to stay
  // within the readable head.
  const u64 container_length = box_length(container, container_room);
  if (container_length == 0 || container_length > container_room) return kBoxRefused;
  if (box_read_video_boxes(container, container_room, jpvi, jxpl, nullptr, nullptr) != 0) return kBoxRefused;
  return box_read_colr(container + container_length, container_room - container_length, colr);
}

ret_code storage_box_infos(decoder* d, u32 slot, zorvik_srcb_info* srcb, zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl,
                           zorvik_colr_info* colr) {
  slot_record& rec = d->worker->slots[slot];
  if (!rec.registered) return RC_SDI_NOT_PROBED;
  if (d->sdi_mode == 0 || rec.total_size <= 0) return RC_SDI_INVALID_CODESTREAM;
  const sdi_preamble_size preamble = sdi_preamble_for_total(static_cast<u64>(rec.total_size));
  const u8* mapped = slot_wait_bytes(&rec, 0, preamble.bytes);
  if (mapped == nullptr || sdi_check_preamble(mapped, static_cast<i32>(preamble.samples)) != 0) {
    return RC_SDI_INVALID_PREAMBLE;
  }
  const ret_code rc = replace_unmapper(d, rec, mapped, preamble.bytes);
  if (rc < 0) return rc;
  const u8* head = slot_wait_bytes_sdi(&rec, 0, kBoxWalkWindow);
  if (head == nullptr) return RC_SDI_INVALID_PAYLOAD;
  return read_payload_head(head, srcb, jpvi, jxpl, colr);
}

}  // namespace
}  // namespace zorvik

extern "C" {

ZORVIK_API int32_t zorvik_dec_get_sdi_type(zorvik_decoder* handle) {
  using namespace zorvik;
  if (handle == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    const api_lock lock(d);
    if (lock.refused()) return lock.refusal();
    // A slot whose probe a push has used up holds no codestream to look at.
    if (!d->worker->slots[lock.slot()].registered) return kSdiPayloadNone;
    return sdi_detect_payload_type(d, lock.slot());
  });
}

ZORVIK_API int32_t zorvik_dec_get_kavo_sdi_infos(zorvik_decoder* handle, void* /*infos*/) {
  using namespace zorvik;
  if (handle == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    const api_lock lock(d);
    if (lock.refused()) return lock.refusal();
    // No SDI information of the older codec exists in this library.
    return d->worker->slots[lock.slot()].registered ? RC_SDI_INVALID_CODESTREAM : RC_SDI_NOT_PROBED;
  });
}

ZORVIK_API int32_t zorvik_dec_get_kavoxs_sdi_infos(zorvik_decoder* handle, zorvik_srcb_info* srcb,
                                                   zorvik_jpvi_info* jpvi, zorvik_jxpl_info* jxpl,
                                                   zorvik_colr_info* colr) {
  using namespace zorvik;
  if (handle == nullptr || srcb == nullptr || jpvi == nullptr || jxpl == nullptr || colr == nullptr) {
    return RC_NULL_POINTER_ARGUMENT;
  }
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    decoder* d = to_decoder(handle);
    const api_lock lock(d);
    if (lock.refused()) return lock.refusal();
    return storage_box_infos(d, lock.slot(), srcb, jpvi, jxpl, colr);
  });
}

}  // extern "C"
