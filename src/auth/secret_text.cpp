#include "auth/secret_text.hpp"

#include <openssl/crypto.h>

namespace velamark {

void wipe_text(std::string& text) noexcept {
  // OPENSSL_cleanse is not optimised away, unlike a plain memset before the buffer is reused.
  if (text.capacity() > 0)
    OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void wipe_json_strings(Json& value) noexcept {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value)
      wipe_json_strings(child);
  }
}

}  // namespace velamark
