#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace velamark {

// The write(2) call, injectable so tests can produce short and interrupted writes.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes every byte to `fd`: the rest after a short write, again after EINTR. A write that
// accepts no byte is a failure (EIO), as is any other error. Returns an empty code on success.
std::error_code write_all(int fd, std::string_view bytes, const WriteCall& write_call);

// Creates or replaces the contents of the file at `path` in place. A new file gets the bits
// 0600 (before the umask); an existing one keeps its bits. Only a regular file is written: the
// path is opened without blocking, so a FIFO there fails at once instead of waiting for a
// reader, and a device or a FIFO is refused (EINVAL). Returns the operating system's failure of
// opening, writing or closing, or an empty code.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes);
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   const WriteCall& write_call);

// Replaces the file at `path` by one holding `bytes`, in one step: the bytes go to a new private
// sibling (the same name with the extension "tmp", as write_new_private_file writes it), which
// is flushed to disk and then renamed over the file. A kill, a crash or a full disk meanwhile
// leaves the old contents whole (and at most the sibling beside them), never a part. A new file
// gets the bits 0600 (before the umask); an existing one keeps its bits. Only a regular file is
// replaced: a link there is refused (ELOOP) rather than written through or replaced, anything
// else that is not a regular file is refused (EINVAL). Returns the operating system's failure or
// an empty code; on failure the sibling is removed.
std::error_code replace_private_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new file at `path` with the bits 0600, after removing whatever entry is
// there: the file is created exclusively and a link is never followed, so nothing planted at
// the path is written through. For temporary files that are then renamed into place.
std::error_code write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velamark
