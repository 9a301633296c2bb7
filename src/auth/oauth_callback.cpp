/*
 * Turns the browser's redirect into an authorization code or an error, and builds the pages and
 * HTTP replies that the loopback listener sends. A request head goes through
 * classify_request_head. For "/callback" its raw query goes to validate_callback, which splits it
 * with parse_form_query and takes the last value of each name. Secret query values, and the state
 * and verifier of a PendingLogin, are wiped once used. The two result pages are built once and
 * kept for the program's life.
 */
#include "auth/oauth_callback.hpp"

#include <optional>

#include "auth/secret_text.hpp"
#include "core/crypto.hpp"
#include "core/utf8.hpp"

namespace velamark {

namespace {

// Caps the error word copied into an AppError detail at 40 kept characters.
constexpr std::size_t kMaxErrorDetail = 40;

// Value of one hex digit in either case, or -1 so that the caller leaves the "%" undecoded.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Percent-decodes with "+" as a blank; a "%" without two hex digits stays as it is.
std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Two hex digits make one byte, high digit first: "%2B" is 2*16+11 = 43, a "+". So "a%2Bb+c"
      // gives "a+b c", while "x%4" ends too early and stays "x%4".
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Escapes can produce any byte, so the result goes through utf8_lossy before any caller sees it.
  return utf8_lossy(bytes);
}

// The last value of a name, as the query's later pairs override earlier ones.
std::optional<std::string> last_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name) {
  // Example: "code=a&code=b" yields "b"; a name that is absent yields no value rather than an
  // empty one.
  std::optional<std::string> found;
  for (const auto& [key, value] : pairs)
    if (key == name)
      found = value;
  return found;
}

// Only letters, digits and "_" of the service's error word reach the page's error detail.
std::string clean_error_word(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Only kept characters count toward the cap, so "access denied!" becomes "accessdenied".
    if (out.size() == kMaxErrorDetail)
      break;
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep)
      out.push_back(c);
  }
  return out;
}

std::string page(std::string_view heading, std::string_view paragraph) {
  std::string out =
      "<!doctype html><html lang=\"it\"><meta charset=\"utf-8\"><title>Velamark</title><style>"
      "body{font:16px -apple-system,Segoe UI,sans-serif;display:grid;place-items:center;"
      "height:100vh;margin:0;background:#fbfcfe;color:#0f1729}main{max-width:28rem;"
      "text-align:center;padding:2rem}h1{font-size:1.4rem}</style><main><h1>";
  // Heading and paragraph are inserted into the markup as given.
  out += heading;
  out += "</h1><p>";
  out += paragraph;
  out += "</p></main></html>";
  return out;
}

}  // namespace

PendingLogin::~PendingLogin() {
  // Copying is deleted, so the object cannot be duplicated whole; these two fields are wiped in
  // place as it ends.
  wipe_text(state);
  wipe_text(code_verifier);
}

std::string pkce_challenge(std::string_view verifier) {
  // S256 hashes the verifier's bytes as given, with no decoding first.
  return base64url_encode(sha256(verifier));
}

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // A trailing "&" leaves an empty rest, which ends the loop: "a=1&&b&" gives ("a","1") and
    // ("b","").
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty())
      continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Without "=", the whole piece is the name and the value is empty; with "a==b", the value
    // keeps the second "=", giving "=b".
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

Result<std::string> validate_callback(const PendingLogin& pending, std::string_view query,
                                      MonotonicClock::time_point now) {
  // Staleness is checked first: a callback at exactly 300 s still passes, and one at 301 s is
  // stale_login whatever the query holds.
  if (now - pending.started_at > kLoginWait)
    return AppError(ErrorCode::auth_state, "stale_login");
  auto pairs = parse_form_query(query);
  struct PairsWiper {
    std::vector<std::pair<std::string, std::string>>& pairs;
    // Only the values are wiped as the function returns; the copies made by last_value are wiped
    // separately below or moved out.
    ~PairsWiper() {
      for (auto& pair : pairs)
        wipe_text(pair.second);
    }
  } wiper{pairs};

  // An error reply is reported before state is looked at. access_denied maps to auth_cancelled and
  // any other word to auth_failed.
  if (auto error = last_value(pairs, "error")) {
    ErrorCode code = *error == "access_denied" ? ErrorCode::auth_cancelled : ErrorCode::auth_failed;
    return AppError(code, clean_error_word(*error));
  }
  auto state = last_value(pairs, "state");
  // A missing state and a wrong one give the same error.
  if (!state || !constant_time_equal(*state, pending.state)) {
    if (state)
      wipe_text(*state);
    return AppError(ErrorCode::auth_state, "state_mismatch");
  }
  wipe_text(*state);
  auto code = last_value(pairs, "code");
  if (!code || code->empty())
    return AppError(ErrorCode::auth_state, "missing_code");
  // The code is moved out of the copy made by last_value; the pairs' own copy is left to the
  // wiper.
  return std::move(*code);
}

CallbackRequest classify_request_head(std::string_view head) {
  // Only the request line matters; header lines after the first "\n" are ignored.
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  // Fields are split at single blanks: "GET  /callback" has an empty target.
  std::size_t first_blank = line.find(' ');
  // The method must be exactly "GET" in upper case; a line with no blank is bad_request.
  if (first_blank == std::string_view::npos || line.substr(0, first_blank) != "GET")
    return {CallbackRequest::Kind::bad_request, {}};
  std::string_view rest = line.substr(first_blank + 1);
  std::string_view target = rest.substr(0, rest.find(' '));
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  // Example: "GET /callback?code=x&state=y HTTP/1.1" gives callback with query "code=x&state=y",
  // while "/callback/" or "/Callback" is not_found. The query is passed on undecoded.
  if (path != "/callback")
    return {CallbackRequest::Kind::not_found, {}};
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return {CallbackRequest::Kind::callback, std::string(query)};
}

std::string_view login_success_page() {
  // Built on the first call and kept in static storage, so the returned view stays valid for the
  // program's life.
  static const std::string text =
      page("Accesso completato", "Puoi chiudere questa scheda e tornare a Velamark.");
  return text;
}

std::string_view login_failure_page() {
  static const std::string text =
      page("Accesso non riuscito", "Torna a Velamark e riprova ad accedere.");
  return text;
}

std::string loopback_response(std::string_view status_text, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status_text;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts the body's bytes: a 12-byte body sends "Content-Length: 12".
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace velamark
