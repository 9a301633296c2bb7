#include "files/protected_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_descriptor.hpp"
#include "core/private_file.hpp"
#include "files/file_class.hpp"

namespace velamark {

namespace {

// The bits a copy is created with: the source's read and write bits, so the copy is never
// readable by anyone who cannot read the source (the umask still takes bits away). A source
// that can no longer be asked gives a copy only its owner can read.
struct SourceAccess {
  mode_t mode = 0600;
  gid_t group = 0;
  bool known = false;
};

SourceAccess source_access(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0)
    return {};
  return {static_cast<mode_t>(info.st_mode & 0666), info.st_gid, true};
}

// The copy belongs to the folder's or the user's group, which need not be the source's: there
// its group may read only what everyone else may, or that group's members would read a copy of
// a file they cannot read.
std::error_code narrow_to_source_group(int fd, const SourceAccess& source) {
  struct stat copy {};
  if (::fstat(fd, &copy) != 0)
    return std::error_code(errno, std::generic_category());
  if (!source.known || copy.st_gid == source.group)
    return {};
  const mode_t bits = copy.st_mode & 0777;
  const mode_t group_as_others = (bits & ~mode_t{070}) | ((bits & 07) << 3 & bits);
  if (group_as_others == bits || ::fchmod(fd, group_as_others) == 0)
    return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace

Result<std::filesystem::path> write_protected_copy(const std::filesystem::path& source,
                                                   std::string_view extension,
                                                   std::string_view bytes) {
  const SourceAccess access = source_access(source);
  const std::filesystem::path target = protected_output_path(source, extension);
  // Created exclusively: a file that took the free name meanwhile is never truncated, and
  // whatever bits it has never reach this copy's contents.
  FileDescriptor fd(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, access.mode));
  if (fd.get() < 0)
    return AppError(ErrorCode::capture_failed, "write");
  std::error_code failed = narrow_to_source_group(fd.get(), access);
  if (!failed)
    failed = write_all(fd.get(), bytes, [](int f, const void* data, std::size_t size) {
      return ::write(f, data, size);
    });
  const std::error_code closed = fd.close();
  if (!failed)
    failed = closed;
  if (failed) {
    ::unlink(target.c_str());
    return AppError(ErrorCode::capture_failed, "write");
  }
  return target;
}

Status check_protected_copy_writable(const std::filesystem::path& source,
                                     std::string_view extension) {
  const std::filesystem::path target = protected_output_path(source, extension);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return AppError(ErrorCode::capture_failed, "write");
  ::close(fd);
  if (::unlink(target.c_str()) != 0)
    return AppError(ErrorCode::capture_failed, "write");
  return ok_status();
}

}  // namespace velamark
