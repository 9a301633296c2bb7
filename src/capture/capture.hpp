#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/result.hpp"

namespace velamark {

inline constexpr std::uint64_t kCaptureSizeLimit = 10'485'760;

// The interactive region-capture program and its arguments; the capture file's path is
// appended as the last argument. Tests hand in their own program.
struct CaptureCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// maim: region selection, no cursor, PNG; Escape ends it with a failure and no file.
CaptureCommand default_capture_command();

// The per-user temporary folder: TMPDIR when set, else "/tmp".
std::filesystem::path user_temp_dir();

// Lets the user select an area of the screen and returns the captured PNG. The capture lives
// in a private "velamark-<uuid>" folder that is removed again on every path.
Result<Bytes> capture_interactive(const CaptureCommand& command = default_capture_command(),
                                  const std::filesystem::path& temp_dir = user_temp_dir());

}  // namespace velamark
