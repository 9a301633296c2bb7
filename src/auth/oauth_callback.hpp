#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace velamark {

// How long a sign-in waits for the browser, and how old its callback may be.
inline constexpr std::chrono::seconds kLoginWait{300};
// How long one connection to the loopback listener may take to send its request head.
inline constexpr std::chrono::seconds kCallbackReadLimit{5};
inline constexpr std::size_t kMaxCallbackHead = 16384;
inline constexpr std::size_t kCallbackReadChunk = 1024;

// One browser sign-in in progress. `state` and `code_verifier` are wiped when it goes away.
struct PendingLogin {
  std::string state;          // 32 characters
  std::string code_verifier;  // 43 characters
  std::string redirect_uri;   // "http://127.0.0.1:PORT/callback"
  std::string client_id;
  MonotonicClock::time_point started_at;

  PendingLogin() = default;
  PendingLogin(const PendingLogin&) = delete;
  PendingLogin& operator=(const PendingLogin&) = delete;
  ~PendingLogin();
};

// The PKCE S256 challenge of a verifier: base64url (no padding) of its SHA-256 digest.
std::string pkce_challenge(std::string_view verifier);

// The application/x-www-form-urlencoded parser of the URL Standard: pairs split at "&" (empty
// pieces skipped), name and value split at the first "=", "+" read as a blank, percent escapes
// decoded, ill-formed UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// Reads the query of the browser's "/callback" request: the authorization code, or why the
// sign-in failed. `now` is the monotonic instant the request was read.
Result<std::string> validate_callback(const PendingLogin& pending, std::string_view query,
                                      MonotonicClock::time_point now);

// What the listener makes of one request head.
struct CallbackRequest {
  enum class Kind { bad_request, not_found, callback };
  Kind kind = Kind::bad_request;
  std::string query;  // for `callback`
};
CallbackRequest classify_request_head(std::string_view head);

// The two pages the browser is shown at the end.
std::string_view login_success_page();
std::string_view login_failure_page();

// One whole HTTP/1.1 reply with the headers the loopback listener always sends.
std::string loopback_response(std::string_view status_text, std::string_view body);

}  // namespace velamark
