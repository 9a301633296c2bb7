#pragma once

// FIFOs in place of the files a test hands the program: a plain open of one waits for the
// other side for ever.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace velamark::testing {

// Makes a FIFO at `path`; false when it cannot.
inline bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `body` on a thread and answers whether it returned within `limit`. When it did not,
// `fifo` is opened from both sides and closed again, so that a body stuck opening or reading it
// ends and the test can report the failure instead of hanging.
inline bool returns_within(const std::function<void()>& body, const std::filesystem::path& fifo,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::future<void> done = std::async(std::launch::async, body);
  if (done.wait_for(limit) == std::future_status::ready)
    return true;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (both >= 0)
      ::close(both);
  }
  return false;
}

}  // namespace velamark::testing
