/*
 * Replaces clipboard text only after reading it back and finding exactly the expected text.
 */
#include "clipboard/clipboard_backend.hpp"

namespace velamark {

Status replace_clipboard_if_unchanged(ClipboardBackend& clipboard, std::string_view expected,
                                      std::string_view new_text) {
  VELAMARK_ASSIGN_OR_RETURN(std::optional<std::string> current, clipboard.read_text());
  // A clipboard that holds no text counts as changed.
  if (!current || *current != expected)
    return AppError(ErrorCode::clipboard_changed);
  return clipboard.write_text(new_text);
}

}  // namespace velamark
