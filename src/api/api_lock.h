// Counts an entry point as inside its decoder for the life of a scope, and
// holds the decoder's interface mutex for the life of one, so that every way
// out of an entry point leaves and releases them.
#pragma once
#include <optional>

#include "base/ret_codes.h"
#include "decoder/decoder.h"
#include "decoder/worker.h"
#include "pool/thread_pool.h"

namespace zorvik {

// The code of a call that a stripe callback makes into its own decoder and
// that would wait (for the interface mutex, a free slot or a frame): the
// frame whose callback is running cannot end before the callback returns,
// so the call is refused instead of waiting for ever.
inline constexpr ret_code kCallFromOwnCallback = RC_FEATURE_NOT_SUPPORTED;

// Whether the calling thread is one of the decoder's worker threads, which
// run the stripe callbacks.
inline bool called_from_own_worker(const decoder* d) { return thread_pool_is_own_thread(d->worker->pool); }

// Counts the call as inside the decoder (thread_pool_enter) until the scope
// ends, so that a release on another thread frees nothing before the call
// has left; every entry point that uses the decoder holds one for its whole
// body. A call from one of the decoder's own worker threads is refused()
// with kCallFromOwnCallback before anything is taken, unless the entry point
// never waits (own_callbacks::allowed); a call that enters once release has
// ended the callers' waits is refused with RC_THREAD_ABORTED.
//
// The handle is read before the count is taken: a call that starts after a
// release on another thread has begun may find the decoder freed. Closing
// that window would need state outside the decoder (a registry of live
// decoders), which the library does not keep; release promises only that
// the calls already inside when it starts return before anything is freed.
class decoder_call {
 public:
  enum class own_callbacks { refused, allowed };

  explicit decoder_call(const decoder* d, own_callbacks callbacks = own_callbacks::refused) : pool_(d->worker->pool) {
    if (callbacks == own_callbacks::refused && thread_pool_is_own_thread(pool_)) {
      code_ = kCallFromOwnCallback;
    } else if (!thread_pool_enter(pool_)) {
      code_ = RC_THREAD_ABORTED;
    }
    if (code_ != RC_SUCCESS) pool_ = nullptr;
  }
  ~decoder_call() {
    if (pool_ != nullptr) thread_pool_leave(pool_);
  }
  decoder_call(const decoder_call&) = delete;
  decoder_call& operator=(const decoder_call&) = delete;

  bool refused() const { return code_ != RC_SUCCESS; }
  // The code to return when refused().
  ret_code refusal() const { return code_; }

 private:
  thread_pool* pool_;
  ret_code code_ = RC_SUCCESS;
};

class api_lock {
 public:
  // Counts the call inside the decoder, takes the interface mutex and learns
  // the slot that the next push fills (waiting while every slot is in
  // flight). refused() on one of the decoder's own worker threads, where it
  // takes nothing (kCallFromOwnCallback), and once release has ended the
  // waits, before or while the call waited for the mutex or a slot
  // (RC_THREAD_ABORTED).
  explicit api_lock(decoder* d) : api_lock(d, nullptr) {}
  // The same for a call that `counted` counts inside the decoder already (an
  // entry point that takes the mutex more than once), or with a count of its
  // own when `counted` is null.
  api_lock(decoder* d, const decoder_call* counted) {
    if (counted == nullptr) counted = &own_call_.emplace(d);
    if (counted->refused()) {
      code_ = counted->refusal();
      return;
    }
    const i32 slot = thread_pool_api_lock(d->worker->pool);
    if (slot < 0) {
      code_ = slot;
      return;
    }
    pool_ = d->worker->pool;
    slot_ = static_cast<u32>(slot);
  }
  ~api_lock() { release(); }
  api_lock(const api_lock&) = delete;
  api_lock& operator=(const api_lock&) = delete;

  bool refused() const { return code_ != RC_SUCCESS; }
  // The code to return when refused().
  ret_code refusal() const { return code_; }
  u32 slot() const { return slot_; }
  // Releases the mutex early (the no-probe decode waits without it); the
  // call stays counted until the lock goes.
  void release() {
    if (pool_ != nullptr) thread_pool_api_unlock(pool_);
    pool_ = nullptr;
  }

 private:
  std::optional<decoder_call> own_call_;  // first in, last out: left after the mutex is released
  thread_pool* pool_ = nullptr;
  u32 slot_ = 0;
  ret_code code_ = RC_SUCCESS;
};

// Runs an entry point's body, turning any exception into `on_exception`, so
// that none crosses the C boundary.
template <class Body>
auto guarded(ret_code on_exception, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return on_exception;
  }
}

}  // namespace zorvik
