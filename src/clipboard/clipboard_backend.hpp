#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// The clipboard as the protection flows use it. Every failure of the system clipboard is
// `clipboard_unavailable`; callable from worker threads.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // The clipboard's text, or none when it holds no text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
  // Puts a PNG image on the clipboard; bytes that do not decode leave the clipboard alone.
  virtual Status write_image(std::span<const std::uint8_t> png) = 0;
};

// Writes `new_text` only when the clipboard still holds exactly `expected`; otherwise
// `clipboard_changed` and nothing is written.
Status replace_clipboard_if_unchanged(ClipboardBackend& clipboard, std::string_view expected,
                                      std::string_view new_text);

}  // namespace velamark
