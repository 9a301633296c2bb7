#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_backend.hpp"

namespace velamark::testing {

// An in-memory clipboard. `on_read` runs after every read, so a test can change the content
// between a flow's read and its write, as a user copying meanwhile would; `on_write_image` runs
// as an image is written, before it is taken or refused, so a test can look at what the flow
// has done by then.
class FakeClipboard : public ClipboardBackend {
 public:
  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string_view text) override;
  Status write_image(std::span<const std::uint8_t> png) override;

  void set_text(std::optional<std::string> text);
  std::optional<std::string> text() const;
  std::vector<std::uint8_t> image() const;
  int writes() const;

  std::function<void(FakeClipboard&)> on_read;
  std::function<void()> on_write_image;
  bool unavailable = false;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::vector<std::uint8_t> image_;
  int writes_ = 0;
};

}  // namespace velamark::testing
