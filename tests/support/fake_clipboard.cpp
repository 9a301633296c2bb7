/*
 * Puts the clipboard interface on a text slot and an image buffer under one mutex; writing either
 * one clears the other and adds one to the write count. The unavailable flag makes reads and
 * writes fail with clipboard_unavailable, and the hooks let a test act during a read or an image
 * write.
 */
#include "support/fake_clipboard.hpp"

namespace velamark::testing {

Result<std::optional<std::string>> FakeClipboard::read_text() {
  if (unavailable)
    return AppError(ErrorCode::clipboard_unavailable);
  // The value is taken, and the lock released, before on_read runs, so the hook can call set_text
  // without deadlock, and its change shows on the next read rather than this one.
  std::optional<std::string> current = text();
  if (on_read)
    on_read(*this);
  return current;
}

Status FakeClipboard::write_text(std::string_view text) {
  if (unavailable)
    return AppError(ErrorCode::clipboard_unavailable);
  std::lock_guard lock(mutex_);
  text_ = std::string(text);
  image_.clear();
  ++writes_;
  return ok_status();
}

Status FakeClipboard::write_image(std::span<const std::uint8_t> png) {
  // The hook runs before the unavailable check, so it fires even when the write is then refused.
  if (on_write_image)
    on_write_image();
  if (unavailable)
    return AppError(ErrorCode::clipboard_unavailable);
  std::lock_guard lock(mutex_);
  image_.assign(png.begin(), png.end());
  text_.reset();
  ++writes_;
  return ok_status();
}

void FakeClipboard::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::uint8_t> FakeClipboard::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

int FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace velamark::testing
