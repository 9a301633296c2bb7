#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace velamark {

// Owns a file descriptor and closes it once. `close` reports the close's error, for callers
// that must know whether written data reached the file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  std::error_code close() {
    int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (fd >= 0 && ::close(fd) != 0)
      return std::error_code(errno, std::generic_category());
    return {};
  }

 private:
  int fd_;
};

}  // namespace velamark
