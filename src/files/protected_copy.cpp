#include "files/protected_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/private_file.hpp"
#include "files/file_class.hpp"

namespace velamark {

Result<std::filesystem::path> write_protected_copy(const std::filesystem::path& source,
                                                   std::string_view extension,
                                                   std::string_view bytes) {
  const std::filesystem::path target = protected_output_path(source, extension);
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return AppError(ErrorCode::capture_failed, "write");
  std::error_code failed = write_all(
      fd, bytes, [](int f, const void* data, std::size_t size) { return ::write(f, data, size); });
  if (::close(fd) != 0 && !failed)
    failed = std::error_code(errno, std::generic_category());
  if (failed)
    return AppError(ErrorCode::capture_failed, "write");
  return target;
}

Status check_protected_copy_writable(const std::filesystem::path& source,
                                     std::string_view extension) {
  const std::filesystem::path target = protected_output_path(source, extension);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return AppError(ErrorCode::capture_failed, "write");
  ::close(fd);
  if (::unlink(target.c_str()) != 0)
    return AppError(ErrorCode::capture_failed, "write");
  return ok_status();
}

}  // namespace velamark
