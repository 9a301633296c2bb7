#pragma once

#include <string>

namespace velamark::testing {

// Whether a compositing manager runs on the X display `display` (":N"), as GTK asks it: the
// owner of the screen's _NET_WM_CM selection.
bool compositor_runs_on(const std::string& display);

}  // namespace velamark::testing
