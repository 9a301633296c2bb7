// Hostile requests at the sign-in's loopback listener: whatever the head, classifying it and
// checking its callback query never crash, a code comes out only with the right state, and an
// error detail holds at most 40 letters, digits or underscores.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/oauth_callback.hpp"
#include "core/utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

bool is_word(const std::string& text) {
  if (text.size() > 40)
    return false;
  for (char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velamark;
  using namespace std::chrono_literals;
  const std::string_view head(reinterpret_cast<const char*>(data), size);

  CallbackRequest request = classify_request_head(head);
  if (request.kind != CallbackRequest::Kind::callback)
    require(request.query.empty());

  for (const auto& [name, value] : parse_form_query(request.query.empty() ? head : request.query))
    require(is_valid_utf8(name) && is_valid_utf8(value));

  static constexpr char kState[] = "k3wQx0pZ_-state-0123456789abcdef";
  PendingLogin pending;
  pending.state = kState;
  pending.started_at = MonotonicClock::time_point(1h);
  auto outcome = validate_callback(pending, request.query, pending.started_at + 1s);
  if (outcome.ok()) {
    require(!outcome.value().empty());
    require(request.query.find(kState) != std::string::npos ||
            request.query.find('%') != std::string::npos ||
            request.query.find('+') != std::string::npos);
  } else {
    const AppError& error = outcome.error();
    require(error.code == ErrorCode::auth_state || error.code == ErrorCode::auth_cancelled ||
            error.code == ErrorCode::auth_failed);
    require(error.detail.has_value() && is_word(*error.detail));
  }
  return 0;
}
