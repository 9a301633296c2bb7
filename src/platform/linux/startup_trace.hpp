#pragma once

#include <string_view>

namespace velamark::gtk {

// Marks of the start-up and of windows coming on screen, for the start-up benchmark
// (benchmarks/startup/startup.sh): when the environment variable
// VELAMARK_STARTUP_TRACE names a file, each mark appends "WHAT NAME NANOSECONDS" (wall clock,
// since the epoch) to it. Without the variable nothing is written anywhere.
class StartupTrace {
 public:
  StartupTrace();
  ~StartupTrace();
  StartupTrace(const StartupTrace&) = delete;
  StartupTrace& operator=(const StartupTrace&) = delete;

  void mark(std::string_view what, std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace velamark::gtk
