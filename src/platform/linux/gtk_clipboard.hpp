#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/clipboard_backend.hpp"

namespace velamark {

class Shell;

// The system clipboard on Linux: GTK's CLIPBOARD selection, text as UTF-8 and images offered
// as PNG. Callable from any thread: GTK owns the clipboard, so every call is carried out on the
// thread that runs GTK's main loop and waited for; a call made on that thread itself runs
// there at once, keeping the loop turning while another program answers. What is written stays
// on the clipboard while the program runs. Every failure is `clipboard_unavailable`.
class SystemClipboard : public ClipboardBackend {
 public:
  // Reaches GTK through the default GLib main context.
  SystemClipboard() = default;
  // Reaches GTK through the shell's main-thread dispatch.
  explicit SystemClipboard(Shell& shell) : shell_(&shell) {}

  // The clipboard's text; none when it holds no text (nothing at all, or only an image).
  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string_view text) override;
  // Decodes the PNG first: bytes that do not decode fail with decode_png's error and leave the
  // clipboard as it was. The clipboard then keeps an 8-bit RGBA PNG (the bytes given when they
  // are one already), never the decoded pixels.
  Status write_image(std::span<const std::uint8_t> png) override;

 private:
  Shell* shell_ = nullptr;
};

}  // namespace velamark
