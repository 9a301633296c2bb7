/*
 * Lets a test script the screen-recording permission: preflight reads the atomic granted flag,
 * request only counts calls, and the window list is swapped under a mutex while other threads may
 * read it.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "permissions/screen_permission.hpp"

namespace velamark::testing {

// A screen-recording permission whose answers the test sets; counts the requests.
class ScriptedScreenAccess final : public ScreenCaptureAccess {
 public:
  bool preflight() override { return granted; }
  void request() override { ++requests; }
  std::optional<std::vector<ScreenWindowInfo>> on_screen_windows() override {
    std::lock_guard lock(mutex_);
    return windows;
  }
  void set_windows(std::optional<std::vector<ScreenWindowInfo>> list) {
    std::lock_guard lock(mutex_);
    windows = std::move(list);
  }

  std::atomic<bool> granted{false};
  std::atomic<int> requests{0};

 private:
  std::mutex mutex_;
  // Each read copies the optional list out under the lock, so a reader never sees it
  // half-replaced.
  std::optional<std::vector<ScreenWindowInfo>> windows;
};

}  // namespace velamark::testing
