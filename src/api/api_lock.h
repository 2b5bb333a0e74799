// Holds a decoder's interface mutex for the life of a scope, so that every way
// out of an entry point releases it.
#pragma once
#include "decoder/decoder.h"
#include "pool/thread_pool.h"

namespace zorvik {

class api_lock {
 public:
  // Takes the interface mutex and learns the slot that the next push fills
  // (waiting while every slot is in flight).
  explicit api_lock(decoder* d) : pool_(d->worker->pool), slot_(thread_pool_api_lock(pool_)) {}
  ~api_lock() { release(); }
  api_lock(const api_lock&) = delete;
  api_lock& operator=(const api_lock&) = delete;

  u32 slot() const { return slot_; }
  // Releases the mutex early (the no-probe decode waits without it).
  void release() {
    if (pool_ != nullptr) thread_pool_api_unlock(pool_);
    pool_ = nullptr;
  }

 private:
  thread_pool* pool_;
  u32 slot_;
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
