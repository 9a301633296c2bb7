#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velamark {

// The files handed over while the program starts: the first launch's list, then the lists of the
// launches that arrive while those are being handled, one list after another on one task, so
// that none is turned away as "busy" by a list of the same start. Once the queue has run empty,
// later launches go their own way again.
class LaunchFiles {
 public:
  // Opens the queue with the first launch's list.
  void begin(std::vector<std::string> paths);
  // Appends a later launch's list while the queue runs; false when it does not (the caller
  // handles the list itself).
  bool join(std::vector<std::string>& paths);
  // The next list to handle; none once the queue is empty, which closes it.
  std::optional<std::vector<std::string>> next();

 private:
  std::mutex mutex_;
  std::deque<std::vector<std::string>> lists_;
  bool running_ = false;
};

}  // namespace velamark
