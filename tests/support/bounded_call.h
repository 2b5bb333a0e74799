// A call run on a thread of its own whose return a test awaits for a bounded
// time, so that a call that hangs fails the test instead of stalling the
// run. The call's state lives as long as its thread: a call that never
// returns is left behind (the thread detached, whatever it uses leaked),
// which only ever happens in a test that already failed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/base.h"

namespace zorvik::test {

class bounded_call {
 public:
  explicit bounded_call(std::function<i32()> call) : state_(std::make_shared<state>()) {
    std::thread([s = state_, call = std::move(call)] {
      const i32 rc = call();
      std::lock_guard lock(s->mutex);
      s->result = rc;
      s->changed.notify_all();
    }).detach();
  }

  // The call's result when it returns within `limit`, else nothing.
  std::optional<i32> result_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->result.has_value(); });
    return state_->result;
  }

  bool returned() {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

 private:
  struct state {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<i32> result;
  };
  std::shared_ptr<state> state_;
};

// Polls `condition` until it holds or `limit` passes; whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zorvik::test
