// Readable-bytes waits of a slot, plain and SDI-mapped.
#include "decoder/slot_wait.h"

#include <algorithm>

#include "base/aligned_alloc.h"
#include "decoder/worker.h"
#include "sdi_payload_detection.h"
#include "sdi_v210_coding.h"

namespace zorvik {

namespace {

// The range's end when it lies within `total` bytes, else false.
bool range_end_within(u64 offset, u64 length, i64 total, u64* end) {
  const u64 limit = total > 0 ? static_cast<u64>(total) : 0;
  if (!add_u64(offset, length, end)) return false;
  return *end <= limit;
}

bool bytes_readable(const slot_record* slot, u64 end) {
  return slot->readable >= 0 && static_cast<u64>(slot->readable) >= end;
}

// Waits, holding `lock` on the slot's mutex, until `end` bytes are readable
// or the slot is closed; whether the bytes are readable.
bool wait_readable(slot_record* slot, std::unique_lock<std::mutex>& lock, u64 end) {
#if defined(ZORVIK_TEST_HOOKS)
  slot->waiters++;
#endif
  slot->readable_changed.wait(lock, [&] { return slot->closed || bytes_readable(slot, end); });
#if defined(ZORVIK_TEST_HOOKS)
  slot->waiters--;
#endif
  return bytes_readable(slot, end);
}

}  // namespace

const u8* slot_wait_bytes(slot_record* slot, u64 offset, u64 length) {
  std::unique_lock lock(slot->mutex);
  u64 end = 0;
  if (slot->codestream == nullptr || !range_end_within(offset, length, slot->total_size, &end)) {
    return nullptr;
  }
  if (!wait_readable(slot, lock, end)) return nullptr;
  return slot->codestream + offset;
}

u8* slot_wait_bytes_sdi(slot_record* slot, u64 offset, u64 length) {
  std::unique_lock lock(slot->mutex);
  sdi_unmapper* unmapper = slot->unmapper;
  if (slot->codestream == nullptr || unmapper == nullptr) return nullptr;
  // The payload never exceeds the unmapper's capacity; refusing larger
  // ranges first keeps the block arithmetic below far from overflow.
  u64 payload_end = 0;
  if (!add_u64(offset, length, &payload_end) || payload_end > sdi_unmapper_capacity(unmapper)) return nullptr;
  u64 mapped_offset = 0;
  u64 mapped_length = 0;
  sdi_unmapper_block_range(unmapper, offset, length, &mapped_offset, &mapped_length);
  u64 mapped_start = 0;
  u64 mapped_end = 0;
  if (!add_u64(sdi_preamble_for_total(static_cast<u64>(std::max<i64>(slot->total_size, 0))).bytes, mapped_offset,
               &mapped_start) ||
      !range_end_within(mapped_start, mapped_length, slot->total_size, &mapped_end)) {
    return nullptr;
  }
  if (!wait_readable(slot, lock, mapped_end)) return nullptr;
  lock.unlock();
  // The unmapper unmaps each block once and is safe for overlapping ranges
  // of several threads; nullptr when the range reaches beyond its blocks.
  return sdi_unmapper_read(unmapper, offset, length);
}

const u8* slot_wait_bytes(worker* w, u32 slot, u64 offset, u64 length) {
  return slot_wait_bytes(&w->slots[slot], offset, length);
}

u8* slot_wait_bytes_sdi(worker* w, u32 slot, u64 offset, u64 length) {
  return slot_wait_bytes_sdi(&w->slots[slot], offset, length);
}

void slot_raise_readable(slot_record* slot, i64 count) {
  {
    std::lock_guard lock(slot->mutex);
    if (count <= slot->readable) return;
    slot->readable = count;
  }
  slot->readable_changed.notify_all();
}

i64 slot_readable(slot_record* slot) {
  std::lock_guard lock(slot->mutex);
  return slot->readable;
}

bool slot_wholly_readable(slot_record* slot) { return slot_readable_codestream(slot).bytes != nullptr; }

readable_codestream slot_readable_codestream(slot_record* slot) {
  std::lock_guard lock(slot->mutex);
  if (slot->codestream == nullptr || slot->total_size < 0 || slot->readable < slot->total_size) return {nullptr, 0};
  return {slot->codestream, static_cast<u64>(slot->total_size)};
}

void slot_set_codestream(slot_record* slot, const u8* codestream, i64 total_size, i64 readable) {
  {
    std::lock_guard lock(slot->mutex);
    slot->codestream = codestream;
    slot->total_size = total_size;
    slot->readable = readable;
    slot->registered = codestream != nullptr;
  }
  slot->readable_changed.notify_all();
}

void slot_close(slot_record* slot) {
  {
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
  }
  slot->readable_changed.notify_all();
}

bool slot_closed(slot_record* slot) {
  std::lock_guard lock(slot->mutex);
  return slot->closed;
}

#if defined(ZORVIK_TEST_HOOKS)
u32 slot_waiters(slot_record* slot) {
  std::lock_guard lock(slot->mutex);
  return slot->waiters;
}
#endif

void slot_set_unmapper(slot_record* slot, sdi_unmapper* unmapper) {
  std::lock_guard lock(slot->mutex);
  if (slot->unmapper != unmapper) sdi_unmapper_free(slot->unmapper);
  slot->unmapper = unmapper;
}

}  // namespace zorvik
