#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velamark {

// The whole contents of a regular file, or none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace velamark
