#include "auth/secret_text.hpp"

#include <openssl/crypto.h>

#include <new>
#include <vector>

namespace velamark {

void wipe_text(std::string& text) noexcept {
  // OPENSSL_cleanse is not optimised away, unlike a plain memset before the buffer is reused.
  if (text.capacity() > 0)
    OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void wipe_json_strings(Json& value) noexcept {
  // A list of what is left to visit rather than recursion: a reply may nest without limit.
  try {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
      Json& next = *pending.back();
      pending.pop_back();
      if (next.is_string()) {
        wipe_text(next.get_ref<std::string&>());
      } else if (next.is_structured()) {
        for (auto& child : next)
          pending.push_back(&child);
      }
    }
  } catch (const std::bad_alloc&) {
    // Without memory for the list the remaining strings are freed unwiped, as any freed text.
  }
}

}  // namespace velamark
