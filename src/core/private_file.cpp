/*
 * Writes owner-only files in three ways. One writes a regular file in place. One creates a fresh
 * file after removing whatever entry is at the path. The third writes a sibling, flushes it to
 * disk and renames it over the target. All three share write_all and an open that retries on
 * EINTR. Each descriptor sits in a FileDescriptor so that early returns close it. Each route
 * returns the close's error last, so a write that fails only at close is still reported.
 */
#include "core/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/file_descriptor.hpp"

namespace velamark {

std::error_code write_all(int fd, std::string_view bytes, const WriteCall& write_call) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A short write moves the cursor on: 10 bytes with 4 accepted retry 6 from offset 4.
    ssize_t written = write_call(fd, next, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return std::error_code(errno, std::generic_category());
    }
    // With bytes left, a write that accepts none would loop forever, so it is reported as EIO.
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
    // Mode 0600 applies only when O_CREAT makes a new file, and the umask still narrows it.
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
  // The type is checked on the opened descriptor, so it describes the very file that will be
  // written.
  if (::fstat(file.get(), &info) != 0)
    return last_error();
  if (!S_ISREG(info.st_mode))
    return std::make_error_code(std::errc::invalid_argument);
  if (auto error = write_all(file.get(), bytes, write_call))
    return error;
  // The close's error is returned, because written data may fail to reach the file only at close.
  return file.close();
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file(path, bytes, system_write);
}

std::error_code write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // unlink removes a link itself, never what it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return last_error();
  // O_EXCL and O_NOFOLLOW make the open fail if an entry reappeared at the path after the unlink,
  // instead of writing through it.
  const int raw = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0)
    return last_error();
  FileDescriptor file(raw);
  if (auto error = write_all(file.get(), bytes, system_write))
    return error;
  return file.close();
}

std::error_code replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  std::optional<mode_t> kept_bits;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode))
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!S_ISREG(existing.st_mode))
      return std::make_error_code(std::errc::invalid_argument);
    // Setuid, setgid and sticky bits are kept along with the permissions; the file-type bits are
    // dropped.
    kept_bits = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return last_error();
  }

  std::filesystem::path sibling = path;
  // settings.json gets the sibling settings.tmp; a name without an extension gets ".tmp" appended.
  sibling.replace_extension("tmp");
  // unlink removes a link itself, never what it points to.
  if (::unlink(sibling.c_str()) != 0 && errno != ENOENT)
    return last_error();
  const int raw = open_retrying(sibling, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0)
    return last_error();
  FileDescriptor file(raw);
  // Closes and removes the partly written sibling; the close's own error is dropped in favour of
  // the one being reported.
  auto give_up = [&](std::error_code error) {
    (void)file.close();
    ::unlink(sibling.c_str());
    return error;
  };
  // fchmod is not narrowed by the umask, so the existing file's bits come back exactly.
  if (kept_bits && ::fchmod(file.get(), *kept_bits) != 0)
    return give_up(last_error());
  if (auto error = write_all(file.get(), bytes, system_write))
    return give_up(error);
  // On disk before the rename, so that the name never points at a file still being written.
  if (::fsync(file.get()) != 0)
    return give_up(last_error());
  if (auto error = file.close())
    return give_up(error);
  // The rename swaps the name in one step, so readers see either the old file or the new one.
  if (::rename(sibling.c_str(), path.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(sibling.c_str());
    return error;
  }
  return {};
}

}  // namespace velamark
