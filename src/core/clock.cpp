/*
 * Converts system-clock instants to whole Unix seconds, with instants before the epoch clamped to
 * zero.
 */
#include "core/clock.hpp"

namespace velamark {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  auto since_epoch = when.time_since_epoch();
  // A negative count would wrap to a huge unsigned value.
  if (since_epoch.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace velamark
