#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/runtime.hpp"

namespace velamark::testing {

// A monotonic clock that moves only when the test advances it. Sleepers wake when the time
// reaches their deadline, so timers and the tray indicator can be driven step by step.
class ManualClock final : public MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_until(time_point deadline, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    ++sleeps_started_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return !stop.stop_requested();
  }

  void advance(duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
  }

  // Waits (in real time, up to `limit`) until at least `count` sleeps have begun since the clock
  // was made, counting those that have already ended.
  bool wait_for_sleeps(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleeps_started_ >= count; });
  }

  bool wait_for_no_sleepers(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return wait_for_sleepers_below(1, limit);
  }
  bool wait_for_sleepers_below(int count,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_ < count; });
  }

  int sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  time_point now_{std::chrono::hours(1)};
  int sleepers_ = 0;
  int sleeps_started_ = 0;
};

}  // namespace velamark::testing
