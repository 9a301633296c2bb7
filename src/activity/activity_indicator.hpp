#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "activity/activity_tracker.hpp"
#include "activity/tray_artwork.hpp"

namespace velamark {

inline constexpr std::string_view kIdleTooltip = "Velamark — protezione dati";
inline constexpr std::string_view kBusyTooltip = "Velamark — analisi in corso…";
inline constexpr std::string_view kFailedTooltip = "Velamark — analisi non riuscita";

// What the tray shows.
struct IndicatorState {
  TrayIconKind kind = TrayIconKind::idle;
  int frame = 0;  // busy only

  friend bool operator==(const IndicatorState&, const IndicatorState&) = default;
};

std::string_view indicator_tooltip(TrayIconKind kind);

// The tray icon the indicator paints: the application wires it to the tray icon "main".
class IndicatorTarget {
 public:
  virtual ~IndicatorTarget() = default;
  // Sets the state's picture and then the tooltip, waiting until both are done. When there is
  // no tray icon to paint, or no picture, sets nothing.
  virtual void show(const IndicatorState& state, std::string_view tooltip) = 0;
};

// The tray indicator: idle, busy (eight frames at 125 ms) or failed. Ticks only while something
// is in flight or a failure shows, otherwise sleeps on the tracker's wake-up signal. Returns
// only when `stop` is requested.
void run_activity_indicator(const std::shared_ptr<ActivityTracker>& tracker,
                            IndicatorTarget& target, std::stop_token stop);

}  // namespace velamark
