/*
 * Keeps the operations in flight in a map keyed by ids from an atomic counter, each with the
 * instant it becomes visible, plus a deadline for the failed state. Every change is made under the
 * mutex and then signals wake_up_, so an indicator waiting on it wakes and reads the new state
 * through snapshot.
 */
#include "activity/activity_tracker.hpp"

#include <utility>

namespace velamark {

namespace {
constexpr auto kFailureShown = std::chrono::seconds(3);
}  // namespace

ActivityTracker::ActivityTracker(std::shared_ptr<MonotonicClock> clock)
    : clock_(std::move(clock)) {}

ActivityTracker::Snapshot ActivityTracker::snapshot(time_point now) const {
  std::lock_guard lock(mutex_);
  Snapshot s;
  s.any_in_flight = !in_flight_.empty();
  for (const auto& [id, visible_from] : in_flight_) {
    // An entry begun with a 300 ms delay at t only counts as any_in_flight until now reaches t +
    // 300 ms.
    if (visible_from <= now) {
      s.visible_in_flight = true;
      break;
    }
  }
  s.failure_showing = error_until_.has_value() && *error_until_ > now;
  return s;
}

void ActivityTracker::end(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    in_flight_.erase(id);
  }
  // Signalled after the lock is released, so the woken indicator can take the mutex at once.
  wake_up_.notify_one();
}

ActivityGuard& ActivityGuard::operator=(ActivityGuard&& other) noexcept {
  if (this != &other) {
    // Ends this guard's own entry before taking over the other's; the moved-from shared_ptr is
    // left empty, so the other's destructor ends nothing.
    finish();
    tracker_ = std::move(other.tracker_);
    id_ = other.id_;
  }
  return *this;
}

void ActivityGuard::finish() {
  // Exchanging to null makes finish idempotent: a second call or the destructor ends nothing.
  if (auto tracker = std::exchange(tracker_, nullptr))
    tracker->end(id_);
}

ActivityGuard activity_begin(const std::shared_ptr<ActivityTracker>& tracker,
                             std::chrono::milliseconds delay) {
  const auto now = tracker->clock_->now();
  const std::uint64_t id = tracker->next_activity_id_.fetch_add(1);
  {
    std::lock_guard lock(tracker->mutex_);
    tracker->in_flight_.emplace(id, now + delay);
  }
  tracker->wake_up_.notify_one();
  return ActivityGuard(tracker, id);
}

void activity_finish(ActivityGuard guard) {
  guard.finish();
}

void activity_mark_error(ActivityTracker& tracker, ErrorCode code) {
  if (is_benign(code))
    return;
  const auto now = tracker.clock_->now();
  {
    std::lock_guard lock(tracker.mutex_);
    // A later failure replaces the deadline, extending the failed state to 3 s from this failure.
    tracker.error_until_ = now + kFailureShown;
  }
  tracker.wake_up_.notify_one();
}

}  // namespace velamark
