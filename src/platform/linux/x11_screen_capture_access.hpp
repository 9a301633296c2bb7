#pragma once

#include "permissions/screen_permission.hpp"

namespace velamark {

// X11 has no screen-recording permission: every client may read the screen, so the preflight
// says yes and there is nothing to ask for.
class X11ScreenCaptureAccess : public ScreenCaptureAccess {
 public:
  bool preflight() override { return true; }
  void request() override {}
  std::optional<std::vector<ScreenWindowInfo>> on_screen_windows() override { return std::nullopt; }
};

}  // namespace velamark
