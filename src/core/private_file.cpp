#include "core/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_descriptor.hpp"

namespace velamark {

std::error_code write_all(int fd, std::string_view bytes, const WriteCall& write_call) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = write_call(fd, next, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::error_code(errno, std::generic_category());
    }
    if (written == 0)
      return std::make_error_code(std::errc::io_error);
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

ssize_t system_write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   const WriteCall& write_call) {
  const int raw =
      open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0)
    return last_error();
  FileDescriptor file(raw);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return last_error();
  if (!S_ISREG(info.st_mode))
    return std::make_error_code(std::errc::invalid_argument);
  if (auto error = write_all(file.get(), bytes, write_call))
    return error;
  return file.close();
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file(path, bytes, system_write);
}

std::error_code write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // unlink removes a link itself, never what it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return last_error();
  const int raw = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0)
    return last_error();
  FileDescriptor file(raw);
  if (auto error = write_all(file.get(), bytes, system_write))
    return error;
  return file.close();
}

}  // namespace velamark
