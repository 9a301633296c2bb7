/*
 * Appends "dbg <name> <nanoseconds since the epoch>" to the file named by VELAMARK_STARTUP_TRACE,
 * and does nothing when that variable is unset or empty.
 */
#pragma once
// TEMPORARY instrumentation, never committed.
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
namespace velamark {
inline void dbg_mark(const char* name) {
  // Opened on the first call only; a failed open stores -1, which silences every later call.
  static int fd = [] {
    const char* p = std::getenv("VELAMARK_STARTUP_TRACE");
    return p && *p ? open(p, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  }();
  if (fd < 0) return;
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string line = std::string("dbg ") + name + " " + std::to_string(now.count()) + "\n";
  [[maybe_unused]] ssize_t w = write(fd, line.data(), line.size());
}
}
