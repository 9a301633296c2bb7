#include "auth/secret_text.hpp"

#include <openssl/crypto.h>

namespace velamark {

void wipe_text(std::string& text) noexcept {
  // OPENSSL_cleanse is not optimised away, unlike a plain memset before the buffer is reused.
  if (text.capacity() > 0)
    OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace velamark
