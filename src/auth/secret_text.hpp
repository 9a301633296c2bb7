#pragma once

#include <string>

#include "core/json.hpp"

namespace velamark {

// Overwrites the whole buffer of `text` with zero bytes, the spare capacity beyond its length
// included, and leaves it empty. The buffer itself stays allocated.
void wipe_text(std::string& text) noexcept;

// A text that wipes its buffer when it goes away; for secrets that only pass through.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe_text(text_); }

  std::string& get() { return text_; }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

// Overwrites every string inside a parsed document, so that secrets do not linger in the
// memory freed with it.
void wipe_json_strings(Json& value) noexcept;

// Wipes the strings of a document when it goes out of scope.
class JsonWiper {
 public:
  explicit JsonWiper(Json& value) : value_(value) {}
  JsonWiper(const JsonWiper&) = delete;
  JsonWiper& operator=(const JsonWiper&) = delete;
  ~JsonWiper() { wipe_json_strings(value_); }

 private:
  Json& value_;
};

}  // namespace velamark
