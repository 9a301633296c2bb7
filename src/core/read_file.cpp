/*
 * Reads a whole regular file into a string or a byte vector under a size cap. Both overloads of
 * read_regular_file share one template. It opens the file, uses fstat to check that it is regular
 * and within the cap, then reads 64 KiB chunks until end of file.
 */
#include "core/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_descriptor.hpp"

namespace velamark {

namespace {

template <typename Buffer>
std::optional<ReadFileFailure> read_into(const std::filesystem::path& path, std::uint64_t limit,
                                         Buffer& out) {
  // Cleared first. A failure partway through can leave a partial read in out, which callers must
  // discard, as read_file does.
  out.clear();
  int raw;
  // The open is retried while a signal interrupts it.
  do {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file ignores the flag.
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0)
    return ReadFileFailure::unreadable;
  FileDescriptor file(raw);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return ReadFileFailure::unreadable;
  if (static_cast<std::uint64_t>(info.st_size) > limit)
    return ReadFileFailure::too_large;
  out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return ReadFileFailure::unreadable;
    if (got == 0)
      return std::nullopt;
    // out.size() never exceeds limit here, so the subtraction cannot wrap. With limit 100 and 90
    // bytes held, a 20-byte read ends as too_large.
    if (static_cast<std::uint64_t>(got) > limit - out.size())
      return ReadFileFailure::too_large;  // it grew since it was examined
    out.insert(out.end(), buffer, buffer + got);
  }
}

}  // namespace

std::optional<ReadFileFailure> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit, std::string& out) {
  return read_into(path, limit, out);
}

std::optional<ReadFileFailure> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit,
                                                 std::vector<std::uint8_t>& out) {
  return read_into(path, limit, out);
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  std::string contents;
  // Both failure kinds give none, so callers cannot tell them apart.
  if (read_regular_file(path, limit, contents))
    return std::nullopt;
  return contents;
}

}  // namespace velamark
