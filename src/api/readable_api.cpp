// Progressive input: the caller raises and reads a pushed slot's readable
// byte count. Only the slot's own mutex is taken, never the interface mutex,
// so the count can be raised while a probe or a synchronous decode on another
// thread waits for those bytes. Each call is counted inside the decoder for
// its whole body, also from the decoder's own stripe callbacks, where the
// calls work because they never wait.
#include "api/api_lock.h"
#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/slot_wait.h"
#include "zorvik.h"

namespace zorvik {
namespace {

// The slot record of a ticket, or nullptr for a value that no push has
// handed out (the same check as the pull's).
slot_record* slot_of(decoder* d, u32 slot) { return worker_ticket_slot(d->worker, slot); }

}  // namespace
}  // namespace zorvik

extern "C" {

ZORVIK_API int32_t zorvik_dec_set_readable_codestream_bytes(zorvik_decoder* handle, uint32_t slot,
                                                            int64_t readable_bytes) {
  using namespace zorvik;
  if (handle == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(RC_THREAD_ABORTED, [&]() -> int32_t {
    const decoder_call call(to_decoder(handle), decoder_call::own_callbacks::allowed);
    if (call.refused()) return call.refusal();
    slot_record* record = slot_of(to_decoder(handle), slot);
    if (record == nullptr) return RC_INVALID_SLOT_COUNT;
    slot_raise_readable(record, readable_bytes);
    return 0;
  });
}

ZORVIK_API int64_t zorvik_dec_get_readable_codestream_bytes(zorvik_decoder* handle, uint32_t slot) {
  using namespace zorvik;
  if (handle == nullptr) return RC_NULL_POINTER_ARGUMENT;
  return guarded(i64{RC_THREAD_ABORTED}, [&]() -> int64_t {
    const decoder_call call(to_decoder(handle), decoder_call::own_callbacks::allowed);
    if (call.refused()) return call.refusal();
    slot_record* record = slot_of(to_decoder(handle), slot);
    if (record == nullptr) return RC_INVALID_SLOT_COUNT;
    return slot_readable(record);
  });
}

}  // extern "C"
