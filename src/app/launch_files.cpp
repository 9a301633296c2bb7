/*
 * A mutex-guarded queue of path lists: begin opens it, join appends only while it runs, and next
 * drains it, closing it once it is empty.
 */
#include "app/launch_files.hpp"

#include <utility>

namespace velamark {

void LaunchFiles::begin(std::vector<std::string> paths) {
  std::lock_guard guard(mutex_);
  lists_.push_back(std::move(paths));
  running_ = true;
}

bool LaunchFiles::join(std::vector<std::string>& paths) {
  std::lock_guard guard(mutex_);
  if (!running_)
    return false;
  lists_.push_back(std::move(paths));
  return true;
}

std::optional<std::vector<std::string>> LaunchFiles::next() {
  std::lock_guard guard(mutex_);
  if (lists_.empty()) {
    // Closing under the same lock join takes means no list can slip in after the drain has ended.
    running_ = false;
    return std::nullopt;
  }
  std::vector<std::string> paths = std::move(lists_.front());
  lists_.pop_front();
  return paths;
}

}  // namespace velamark
