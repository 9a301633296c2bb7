#include "activity/activity_indicator.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velamark {

namespace {
constexpr auto kTick = std::chrono::milliseconds(125);
}  // namespace

std::string_view indicator_tooltip(TrayIconKind kind) {
  switch (kind) {
    case TrayIconKind::idle:
      return kIdleTooltip;
    case TrayIconKind::busy:
      return kBusyTooltip;
    case TrayIconKind::failed:
      return kFailedTooltip;
  }
  return kIdleTooltip;
}

void run_activity_indicator(const std::shared_ptr<ActivityTracker>& tracker,
                            IndicatorTarget& target, std::stop_token stop) {
  MonotonicClock& clock = tracker->clock();
  // Setup already shows the idle icon, so the first idle pass sets nothing.
  IndicatorState shown{TrayIconKind::idle, 0};
  std::uint64_t ticks = 0;  // completed sleeps since the start; never reset
  while (!stop.stop_requested()) {
    const auto now = clock.now();
    const auto seen = tracker->snapshot(now);
    IndicatorState state;
    if (seen.visible_in_flight)
      state = {TrayIconKind::busy, static_cast<int>(ticks % kBusyFrameCount)};
    else if (seen.failure_showing)
      state = {TrayIconKind::failed, 0};
    if (state != shown) {
      target.show(state, indicator_tooltip(state.kind));
      // A change the target could not show is not tried again: the next change paints as usual.
      shown = state;
    }
    const auto again = tracker->snapshot(now);
    if (again.any_in_flight || again.failure_showing) {
      if (!clock.sleep_until(clock.now() + kTick, stop))
        return;
      ++ticks;
    } else if (!tracker->wake_up().wait(stop)) {
      return;
    }
  }
}

}  // namespace velamark
