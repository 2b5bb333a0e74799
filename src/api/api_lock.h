// Holds a decoder's interface mutex for the life of a scope, so that every way
// out of an entry point releases it.
#pragma once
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

class api_lock {
 public:
  // Takes the interface mutex and learns the slot that the next push fills
  // (waiting while every slot is in flight); on one of the decoder's own
  // worker threads it takes nothing and is refused().
  explicit api_lock(decoder* d)
      : pool_(called_from_own_worker(d) ? nullptr : d->worker->pool),
        slot_(pool_ != nullptr ? thread_pool_api_lock(pool_) : 0),
        refused_(pool_ == nullptr) {}
  ~api_lock() { release(); }
  api_lock(const api_lock&) = delete;
  api_lock& operator=(const api_lock&) = delete;

  // The call came from a stripe callback of this decoder: return
  // kCallFromOwnCallback.
  bool refused() const { return refused_; }
  u32 slot() const { return slot_; }
  // Releases the mutex early (the no-probe decode waits without it).
  void release() {
    if (pool_ != nullptr) thread_pool_api_unlock(pool_);
    pool_ = nullptr;
  }

 private:
  thread_pool* pool_;
  u32 slot_;
  bool refused_;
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
