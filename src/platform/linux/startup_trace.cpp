/*
 * Appends timestamped marks to the file that VELAMARK_STARTUP_TRACE names: the constructor opens
 * it, each mark writes one whole line, and the destructor closes it.
 */
#include "platform/linux/startup_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace velamark::gtk {

StartupTrace::StartupTrace() {
  const char* path = std::getenv("VELAMARK_STARTUP_TRACE");
  // An empty value counts as unset, so fd_ stays -1 and every mark returns at once; a failed open
  // has the same effect.
  if (path && *path)
    fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

StartupTrace::~StartupTrace() {
  if (fd_ >= 0)
    close(fd_);
}

void StartupTrace::mark(std::string_view what, std::string_view name) {
  if (fd_ < 0)
    return;
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string line =
      std::string(what) + " " + std::string(name) + " " + std::to_string(now.count()) + "\n";
  // One write per line keeps the marks whole; a failure only loses the mark.
  [[maybe_unused]] ssize_t written = write(fd_, line.data(), line.size());
}

}  // namespace velamark::gtk
