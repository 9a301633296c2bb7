#pragma once

namespace velamark::gtk {

// Makes the product logo, 32 x 32, the default icon of every window. Without an SVG loader
// the windows keep the desktop's generic icon.
void install_default_window_icon() noexcept;

}  // namespace velamark::gtk
