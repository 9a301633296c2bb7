#pragma once

namespace velamark::gtk {

// Runs a handler from a C callback: whatever it throws stays with that one event, which is lost.
template <typename F>
void guarded(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace velamark::gtk
