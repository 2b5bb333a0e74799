// Waits for readable bytes of a slot's codestream, and the raise of the
// readable count that lets them end. Only the slot's own mutex is taken, so
// the caller can always raise the count while jobs or a probe wait.
#pragma once
#include "base/base.h"

namespace zorvik {

struct slot_record;
struct sdi_unmapper;
struct worker;

// The `length` bytes at `offset` of the slot's codestream, once they are
// readable. nullptr at once, without waiting, when the range does not lie
// within the slot's total size or the slot holds no codestream; nullptr too
// when the slot is closed before the bytes become readable.
const u8* slot_wait_bytes(slot_record* slot, u64 offset, u64 length);

// With SDI-mapped input: the `length` payload bytes at payload offset
// `offset` in the slot's payload buffer, once the whole 88-byte blocks that
// carry them are readable and unmapped. nullptr at once when the range
// exceeds the unmapper's payload capacity, its blocks do not lie within the
// total size, or the slot has no unmapper; nullptr too when the slot is
// closed before the blocks become readable.
u8* slot_wait_bytes_sdi(slot_record* slot, u64 offset, u64 length);

// The same for slot `slot` of a worker (below its slot count).
const u8* slot_wait_bytes(worker* w, u32 slot, u64 offset, u64 length);
u8* slot_wait_bytes_sdi(worker* w, u32 slot, u64 offset, u64 length);

// Raises the slot's readable count to `count` and wakes its waiters; a count
// not above the current one changes nothing.
void slot_raise_readable(slot_record* slot, i64 count);

// The slot's readable count.
i64 slot_readable(slot_record* slot);

// Whether every byte of the slot's codestream is readable already: then the
// frame needs no slice decoded before the rest arrives, and its slice jobs
// may take several slices each.
bool slot_wholly_readable(slot_record* slot);

// The slot's codestream and its size when every byte is readable (reads of
// it then need no wait), else {nullptr, 0}.
struct readable_codestream {
  const u8* bytes;
  u64 size;
};
readable_codestream slot_readable_codestream(slot_record* slot);

// Points the slot at a new codestream: its bytes, total size and readable
// count (as the probe sets them for each frame), and registers it for a push.
void slot_set_codestream(slot_record* slot, const u8* codestream, i64 total_size, i64 readable);

// Closes the slot for good (the decoder is being released): every wait of
// it that is blocked now or starts later returns nullptr at once unless its
// bytes are already readable, so no job or probe waits for a raise that can
// no longer come.
void slot_close(slot_record* slot);

// Whether slot_close was called: a wait that returned nullptr then ended
// because of the release, not because its range lies beyond the total size.
bool slot_closed(slot_record* slot);

#if defined(ZORVIK_TEST_HOOKS)
// The number of threads blocked in a wait of the slot right now. Only the
// testing core counts them.
u32 slot_waiters(slot_record* slot);
#endif

// Replaces the slot's SDI unmapper by `unmapper` (nullptr for none), freeing
// the previous one.
void slot_set_unmapper(slot_record* slot, sdi_unmapper* unmapper);

}  // namespace zorvik
