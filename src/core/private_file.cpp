#include "core/private_file.hpp"

#include <fcntl.h>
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

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   const WriteCall& write_call) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0)
    return std::error_code(errno, std::generic_category());
  FileDescriptor file(raw);
  if (auto error = write_all(file.get(), bytes, write_call))
    return error;
  return file.close();
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file(path, bytes, [](int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
  });
}

}  // namespace velamark
