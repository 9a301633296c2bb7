#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velamark {

// Why a file could not be read whole.
enum class ReadFileFailure { unreadable, too_large };

// Reads the whole contents of a regular file of at most `limit` bytes into `out`, following
// links. The file is opened without blocking and only a regular file is read: a FIFO, a device
// or a folder is unreadable, so no read waits for a writer or runs without end. A file that
// holds more than `limit` bytes, or grows past it while it is read, is too large.
std::optional<ReadFileFailure> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit, std::string& out);
std::optional<ReadFileFailure> read_regular_file(const std::filesystem::path& path,
                                                 std::uint64_t limit,
                                                 std::vector<std::uint8_t>& out);

// The most read_file reads unless told otherwise; files of a known kind have their own caps.
inline constexpr std::uint64_t kReadFileDefaultLimit = 64 * 1024 * 1024;

// The whole contents of a regular file of at most `limit` bytes, or none when it is missing,
// not a regular file, unreadable or larger.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::uint64_t limit = kReadFileDefaultLimit);

}  // namespace velamark
