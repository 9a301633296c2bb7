/*
 * Checks the socket-free pieces behind the loopback sign-in: the two fixed HTML pages and the
 * reply framing around them, the PKCE challenge, form-query decoding, callback validation against
 * a PendingLogin, request-line classification and the loopback peer check. Each test calls one
 * free function with hand-built input and compares the whole result, so any change to these
 * functions shows up as a mismatch in an expected string, size or error. The validation tests
 * share one fixture whose fixed state and start time let each call pick how old the callback is.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "auth/loopback_listener.hpp"
#include "auth/oauth_callback.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The byte counts pin both pages exactly, so any edit to their markup or text must update these
// sizes too; the final check keeps the success page on a single line.
TEST(LoginPages, AreTheFixedOneLinePages) {
  EXPECT_EQ(login_success_page().size(), 402u);
  EXPECT_EQ(login_failure_page().size(), 394u);
  EXPECT_TRUE(login_success_page().starts_with(
      "<!doctype html><html lang=\"it\"><meta charset=\"utf-8\"><title>Velamark</title><style>"
      "body{font:16px -apple-system,Segoe UI,sans-serif;"));
  EXPECT_TRUE(login_success_page().ends_with(
      "</style><main><h1>Accesso completato</h1><p>Puoi chiudere questa scheda e tornare a "
      "Velamark.</p></main></html>"));
  EXPECT_TRUE(login_failure_page().ends_with(
      "<h1>Accesso non riuscito</h1><p>Torna a Velamark e riprova ad accedere.</p></main></html>"));
  EXPECT_EQ(login_success_page().find('\n'), std::string_view::npos);
}

// Even an empty body gets every header and a Content-Length of 0; the second reply shows the
// length counts body bytes, since "<p>x</p>" is 8 bytes.
TEST(LoginPages, ReplyCarriesTheFixedHeaders) {
  EXPECT_EQ(loopback_response("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_TRUE(loopback_response("200 OK", "<p>x</p>")
                  .ends_with("Content-Length: 8\r\n"
                             "Cache-Control: no-store\r\n"
                             "Referrer-Policy: no-referrer\r\n"
                             "Connection: close\r\n\r\n"
                             "<p>x</p>"));
}

// The expected challenge is unpadded base64url text of 43 characters, with no trailing '='.
TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(FormQuery, DecodesLikeTheUrlStandard) {
  EXPECT_EQ(parse_form_query(""), Pairs{});
  // Empty pieces between ampersands are skipped, a name without '=' gets an empty value, and only
  // the first '=' splits, so "d=e=f" keeps "e=f" as its value.
  EXPECT_EQ(parse_form_query("&&a=1&&b&=c&d=e=f"),
            (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "e=f"}}));
  // '+' becomes a space while "%2B" stays a literal '+', and hex escapes decode in either case
  // ("%3d", "%e2").
  EXPECT_EQ(parse_form_query("x=a+b%20c%2B%3d&%C3%A8=%e2%82%AC"),
            (Pairs{{"x", "a b c+="}, {"è", "€"}}));
  // Broken escapes stay as they are; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(parse_form_query("p=%&q=%4&r=%zz&s=%FF"),
            (Pairs{{"p", "%"}, {"q", "%4"}, {"r", "%zz"}, {"s", "\xEF\xBF\xBD"}}));
}

// The start time sits one hour into the monotonic clock; validate() places each callback at an
// offset after it, one second by default.
class ValidateCallbackTest : public ::testing::Test {
 protected:
  ValidateCallbackTest() {
    pending.state = "S-state-0123456789abcdefghijklmn";
    pending.started_at = MonotonicClock::time_point(1h);
  }
  Result<std::string> validate(std::string_view query, MonotonicClock::duration after = 1s) {
    return validate_callback(pending, query, pending.started_at + after);
  }
  PendingLogin pending;
};

TEST_F(ValidateCallbackTest, ReturnsTheCodeForTheRightState) {
  auto code = validate("code=abc%2Fdef&state=S-state-0123456789abcdefghijklmn");
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), "abc/def");
  // Exactly 300 seconds still passes; the last "state" counts.
  EXPECT_TRUE(validate("state=wrong&state=S-state-0123456789abcdefghijklmn&code=c", 300s).ok());
}

TEST_F(ValidateCallbackTest, RefusesEveryOtherCallback) {
  struct Case {
    std::string query;
    MonotonicClock::duration after;
    AppError expected;
  };
  const std::string good_state = "state=S-state-0123456789abcdefghijklmn";
  // The cases fix the order of checks: age comes first (an error at 301s is still stale_login),
  // then an error field (access_denied beats a good state and code). Only lowercase
  // "access_denied" counts as cancelled. Other error text keeps only letters and underscores and
  // is cut to 40 characters, so "bad thing: <script>!" becomes "badthingscript". The state must
  // match in full and by case, the last one given decides, and an empty code counts as missing.
  const std::vector<Case> cases = {
      {good_state + "&code=c", 300s + 1ns, AppError(ErrorCode::auth_state, "stale_login")},
      {"error=x", 301s, AppError(ErrorCode::auth_state, "stale_login")},
      {"error=access_denied&" + good_state + "&code=c", 1s,
       AppError(ErrorCode::auth_cancelled, "access_denied")},
      {"error=Access_Denied", 1s, AppError(ErrorCode::auth_failed, "Access_Denied")},
      {"error=", 1s, AppError(ErrorCode::auth_failed, "")},
      {"error=bad+thing%3A+%3Cscript%3E!", 1s, AppError(ErrorCode::auth_failed, "badthingscript")},
      {"error=" + std::string(60, 'z'), 1s, AppError(ErrorCode::auth_failed, std::string(40, 'z'))},
      {"error=%C3%A8%00x", 1s, AppError(ErrorCode::auth_failed, "x")},
      {"code=c", 1s, AppError(ErrorCode::auth_state, "state_mismatch")},
      {"code=c&state=S-state-0123456789abcdefghijklmN", 1s,
       AppError(ErrorCode::auth_state, "state_mismatch")},
      {"code=c&state=S-state", 1s, AppError(ErrorCode::auth_state, "state_mismatch")},
      {good_state + "&state=other&code=c", 1s, AppError(ErrorCode::auth_state, "state_mismatch")},
      {good_state, 1s, AppError(ErrorCode::auth_state, "missing_code")},
      {good_state + "&code=", 1s, AppError(ErrorCode::auth_state, "missing_code")},
  };
  for (const Case& c : cases) {
    auto result = validate(c.query, c.after);
    ASSERT_FALSE(result.ok()) << c.query;
    EXPECT_EQ(result.error(), c.expected) << c.query;
  }
}

// Only an uppercase "GET", one space and the path "/callback" make a callback. Its query is
// everything after the first '?' up to the next space or line end, and a bare "\n" also ends the
// line. Other GET targets, including a doubled space or an empty target, are not_found. A missing
// target, another method or a lowercase method is bad_request.
TEST(CallbackRequest, ClassifiesTheRequestLine) {
  using Kind = CallbackRequest::Kind;
  struct Case {
    std::string head;
    Kind kind;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=1&state=2 HTTP/1.1\r\nHost: x\r\n\r\n", Kind::callback,
       "code=1&state=2"},
      {"GET /callback HTTP/1.1\r\n\r\n", Kind::callback, ""},
      {"GET /callback?a?b HTTP/1.1\r\n\r\n", Kind::callback, "a?b"},
      {"GET /callback?x\n\r\n\r\n", Kind::callback, "x"},
      {"GET /callbacks HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"GET /Callback HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"GET  /callback HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"GET \r\n\r\n", Kind::not_found, ""},
      {"GET\r\n\r\n", Kind::bad_request, ""},
      {"POST /callback HTTP/1.1\r\n\r\n", Kind::bad_request, ""},
      {"get /callback HTTP/1.1\r\n\r\n", Kind::bad_request, ""},
      {"\r\n\r\n", Kind::bad_request, ""},
  };
  for (const Case& c : cases) {
    CallbackRequest request = classify_request_head(c.head);
    EXPECT_EQ(request.kind, c.kind) << c.head;
    EXPECT_EQ(request.query, c.query) << c.head;
  }
}

TEST(LoopbackPeer, OnlyLoopbackAddressesPass) {
  auto v4 = [](const char* text) {
    sockaddr_storage storage{};
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return storage;
  };
  auto v6 = [](const char* text) {
    sockaddr_storage storage{};
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return storage;
  };
  EXPECT_TRUE(is_loopback_peer(v4("127.0.0.1"), sizeof(sockaddr_in)));
  EXPECT_TRUE(is_loopback_peer(v4("127.200.3.4"), sizeof(sockaddr_in)));
  EXPECT_FALSE(is_loopback_peer(v4("128.0.0.1"), sizeof(sockaddr_in)));
  EXPECT_FALSE(is_loopback_peer(v4("192.168.1.10"), sizeof(sockaddr_in)));
  EXPECT_FALSE(is_loopback_peer(v4("127.0.0.1"), 4));  // truncated address
  EXPECT_TRUE(is_loopback_peer(v6("::1"), sizeof(sockaddr_in6)));
  EXPECT_TRUE(is_loopback_peer(v6("::ffff:127.0.0.1"), sizeof(sockaddr_in6)));
  EXPECT_FALSE(is_loopback_peer(v6("::ffff:10.0.0.1"), sizeof(sockaddr_in6)));
  EXPECT_FALSE(is_loopback_peer(v6("fe80::1"), sizeof(sockaddr_in6)));
}

}  // namespace
}  // namespace velamark
