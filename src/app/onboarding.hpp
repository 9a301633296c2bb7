#pragma once

#include <cstdint>
#include <optional>

#include "app/commands.hpp"
#include "shell/shell_types.hpp"

namespace velamark {

// Where the toast that points at the tray icon goes: its window's top-left corner in physical
// pixels, and `here`, the arrow's offset in logical pixels from the window's left edge.
struct PointingPlace {
  int x = 0;
  int y = 0;
  std::uint16_t here = 0;
  friend bool operator==(const PointingPlace&, const PointingPlace&) = default;
};

// Centres the 300-pixel toast under the tray icon, 4 logical pixels below it and at least 8
// from the monitor's edges; without the icon's rectangle it aims 40 left of the monitor's right
// edge and 30 below its top.
PointingPlace pointing_toast_place(const Monitor& monitor, std::optional<ScreenRect> tray);

// Ends the first-run flow: marks onboarding done and writes settings.json, closes the settings
// window and shows the toast that points at the tray icon.
CommandResult finish_onboarding(CommandCall& call);

}  // namespace velamark
