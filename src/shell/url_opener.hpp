#pragma once

#include <string_view>

#include "core/result.hpp"

namespace velamark {

// Opens an address with the user's default handler (the browser for https, the system's
// settings for its own schemes). Callable from any thread.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Fails when no handler accepted the address; callers turn the failure into their own error.
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace velamark
