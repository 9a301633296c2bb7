#pragma once

namespace velamark::gtk {

// Makes the product logo, 32 x 32 RGBA, the default icon of every window.
void install_default_window_icon() noexcept;

}  // namespace velamark::gtk
