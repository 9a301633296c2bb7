#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace velamark {

// The operations in flight and the last failure, watched by the tray indicator. Shared by the
// application state, every live guard and the indicator.
class ActivityTracker : public std::enable_shared_from_this<ActivityTracker> {
 public:
  using time_point = MonotonicClock::time_point;

  explicit ActivityTracker(std::shared_ptr<MonotonicClock> clock);

  // What the indicator sees at `now`.
  struct Snapshot {
    bool visible_in_flight = false;  // an entry whose instant is at or before now
    bool any_in_flight = false;      // visible yet or not
    bool failure_showing = false;    // error_until later than now
  };
  Snapshot snapshot(time_point now) const;

  MonotonicClock& clock() { return *clock_; }
  Notify& wake_up() { return wake_up_; }

 private:
  friend class ActivityGuard;
  friend class ActivityGuard activity_begin(const std::shared_ptr<ActivityTracker>&,
                                            std::chrono::milliseconds);
  friend void activity_mark_error(ActivityTracker&, ErrorCode);

  void end(std::uint64_t id);

  std::shared_ptr<MonotonicClock> clock_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, time_point> in_flight_;
  std::optional<time_point> error_until_;
  std::atomic<std::uint64_t> next_activity_id_{0};
  Notify wake_up_;
};

// One entry in flight. Ends exactly once: by activity_finish or when dropped.
class ActivityGuard {
 public:
  ActivityGuard(std::shared_ptr<ActivityTracker> tracker, std::uint64_t id)
      : tracker_(std::move(tracker)), id_(id) {}
  ActivityGuard(ActivityGuard&& other) noexcept
      : tracker_(std::move(other.tracker_)), id_(other.id_) {}
  ActivityGuard& operator=(ActivityGuard&& other) noexcept;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard() { finish(); }

  void finish();
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ActivityTracker> tracker_;
  std::uint64_t id_;
};

// Starts an entry that becomes visible after `delay` (300 ms for text actions, 0 otherwise).
ActivityGuard activity_begin(const std::shared_ptr<ActivityTracker>& tracker,
                             std::chrono::milliseconds delay);

// Ends the entry now rather than when the guard goes out of scope.
void activity_finish(ActivityGuard guard);

// Shows the failed state for 3 s, except for the outcomes that are no failure for the tray.
void activity_mark_error(ActivityTracker& tracker, ErrorCode code);

}  // namespace velamark
