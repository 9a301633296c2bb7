/*
 * Tests how HTTP outcomes become AppError values, strict parsing of JSON replies, URL form
 * encoding, header validation and the failures send_request_with raises before sending. In
 * map_server_error, a recognised server code, read from a string "error" or from
 * "error.response_code", picks the ErrorCode and becomes the detail. Otherwise the status picks it
 * and its number is the detail. parse_json_response accepts only a JSON object from a 2xx status
 * and passes every other status through the same mapping.
 */
#include <gtest/gtest.h>

#include "api/http_client.hpp"
#include "api/request.hpp"

namespace velamark {
namespace {

struct ServerErrorCase {
  std::uint16_t status;
  std::string body;
  ErrorCode code;
  std::string detail;
};

// Without a usable code, 401 maps to unauthorized, 402 to quota, 403 to forbidden, 413 to
// too_large, 429 to rate_limited, 504 to timeout, other 5xx to engine, and everything else,
// including 1xx, 3xx and 404, to invalid_response. Codes that are numbers, empty, null or arrays
// count as no code, as does a code outside "error" or a body that is not a JSON object.
TEST(MapServerError, ServerCodeWinsOverStatusAndStatusDecidesOtherwise) {
  const std::vector<ServerErrorCase> cases = {
      // a known server code wins over the status
      {400, R"({"error":"PII_BLOCKED"})", ErrorCode::blocked, "PII_BLOCKED"},
      {500, R"({"error":"PII_BLOCKED"})", ErrorCode::blocked, "PII_BLOCKED"},
      {500, R"({"error":"ENGINE_ERROR"})", ErrorCode::engine, "ENGINE_ERROR"},
      {429, R"({"error":{"response_code":"quota"}})", ErrorCode::quota, "quota"},
      {400, R"({"error":"ocr_no_text"})", ErrorCode::no_text_found, "ocr_no_text"},
      {409, R"({"error":"in_progress"})", ErrorCode::busy, "in_progress"},
      {403, R"({"error":"team_access_revoked"})", ErrorCode::unauthorized, "team_access_revoked"},
      {401, R"({"error":"tenant_suspended"})", ErrorCode::forbidden, "tenant_suspended"},
      {422, R"({"error":"invalid_document"})", ErrorCode::image_unsupported, "invalid_document"},
      {413, R"({"error":"request_too_large"})", ErrorCode::too_large, "request_too_large"},
      {400, R"({"error":"rate_limit_exceeded"})", ErrorCode::rate_limited, "rate_limit_exceeded"},
      {400, R"({"error":"monthly_quota_exceeded"})", ErrorCode::quota, "monthly_quota_exceeded"},
      {502, R"({"error":"timeout"})", ErrorCode::timeout, "timeout"},
      // matching is case-sensitive: unknown codes fall back to the status, detail kept as sent
      {503, R"({"error":"something_new"})", ErrorCode::engine, "something_new"},
      {404, R"({"error":"something_new"})", ErrorCode::invalid_response, "something_new"},
      {500, R"({"error":"pii_blocked"})", ErrorCode::engine, "pii_blocked"},
      {400, R"({"error":"Busy"})", ErrorCode::invalid_response, "Busy"},
      // no usable server code: the status decides and is the detail
      {402, R"({"error":{"response_code":7}})", ErrorCode::quota, "402"},
      {402, R"({"error":""})", ErrorCode::quota, "402"},
      {402, R"({"error":null})", ErrorCode::quota, "402"},
      {402, "<html><body>Payment</body></html>", ErrorCode::quota, "402"},
      {402, "", ErrorCode::quota, "402"},
      {400, R"({"response_code":"quota"})", ErrorCode::invalid_response, "400"},
      {400, R"({"error":["busy"]})", ErrorCode::invalid_response, "400"},
      {400, R"(["busy"])", ErrorCode::invalid_response, "400"},
      {401, "", ErrorCode::unauthorized, "401"},
      {403, "", ErrorCode::forbidden, "403"},
      {413, "", ErrorCode::too_large, "413"},
      {429, "", ErrorCode::rate_limited, "429"},
      {504, "", ErrorCode::timeout, "504"},
      {404, "", ErrorCode::invalid_response, "404"},
      {300, "", ErrorCode::invalid_response, "300"},
      {199, "", ErrorCode::invalid_response, "199"},
      {500, "", ErrorCode::engine, "500"},
      {599, "not json", ErrorCode::engine, "599"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Equality covers code and detail, so the kept server text or status number is checked too.
    EXPECT_EQ(map_server_error(c.status, c.body), AppError(c.code, c.detail));
  }
}

// A 500 body whose "error" comes first or last among `keys` further members.
std::string error_with_members(int keys, bool error_last) {
  // For 2 keys, with the code first: {"error":"quota","k0":"v","k1":"v"}. With the code last:
  // {"k0":"v","k1":"v","error":"quota"}.
  std::string body = error_last ? "{" : R"({"error":"quota")";
  for (int i = 0; i < keys; ++i) {
    // A comma precedes every member except the very first one written.
    if (i > 0 || !error_last)
      body += ',';
    body += "\"k" + std::to_string(i) + "\":\"v\"";
  }
  return body + (error_last ? R"(,"error":"quota"})" : "}");
}

TEST(MapServerError, ABodyIsReadInOnePassAndOnlyUpToWhatAnErrorHolds) {
  // Many members within the bound: read whatever their number, the code first or last.
  const std::string within = error_with_members(4'000, false);
  ASSERT_LE(within.size(), kMaxErrorBodyBytes);
  EXPECT_EQ(map_server_error(500, within), AppError(ErrorCode::quota, "quota"));
  EXPECT_EQ(map_server_error(500, error_with_members(4'000, true)),
            AppError(ErrorCode::quota, "quota"));
  // A body beyond what an error holds is not read: the status decides. This one, 100,000 members
  // in 1.3 MB, took seconds of CPU when every member was looked up in those before it.
  const std::string beyond = error_with_members(100'000, false);
  ASSERT_GT(beyond.size(), 1'000'000u);
  // A body over the bound is not parsed, so status 500 decides: engine, detail "500".
  EXPECT_EQ(map_server_error(500, beyond), AppError(ErrorCode::engine, "500"));
  std::string just_over = R"({"error":"quota","pad":")";
  // The prefix is 24 characters, so 24 + (kMaxErrorBodyBytes − 25) + 2 gives a body one byte over
  // the bound.
  just_over += std::string(kMaxErrorBodyBytes - just_over.size() - 1, 'x') + "\"}";
  ASSERT_EQ(just_over.size(), kMaxErrorBodyBytes + 1);
  // One byte over, the code is ignored and 429 maps to rate_limited.
  EXPECT_EQ(map_server_error(429, just_over), AppError(ErrorCode::rate_limited, "429"));
  // Erasing one pad character leaves exactly kMaxErrorBodyBytes, which is still read, so the bound
  // is inclusive.
  just_over.erase(just_over.size() - 3, 1);
  EXPECT_EQ(map_server_error(429, just_over), AppError(ErrorCode::quota, "quota"));
  // A member named twice reads as no code, as in every other reply of the service.
  EXPECT_EQ(map_server_error(400, R"({"error":"busy","error":"quota"})"),
            AppError(ErrorCode::invalid_response, "400"));
}

TEST(ParseJsonResponse, AcceptsOnlyAnObjectFromASuccessfulReply) {
  // Whitespace around the object is allowed, and any 2xx status such as 201 succeeds.
  auto ok = parse_json_response(200, " {\"a\":1}\n ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()["a"], 1);
  EXPECT_TRUE(parse_json_response(201, "{}").ok());

  // Empty bodies (even for 204), trailing text, duplicate keys and a lone 0xFF byte, never valid
  // UTF-8, give malformed_json. Valid JSON that is not an object gives not_an_object.
  const std::vector<std::tuple<std::uint16_t, std::string, AppError>> failures = {
      {200, "", AppError(ErrorCode::invalid_response, "malformed_json")},
      {204, "", AppError(ErrorCode::invalid_response, "malformed_json")},
      {200, "{} x", AppError(ErrorCode::invalid_response, "malformed_json")},
      {200, "{\"a\":1,\"a\":2}", AppError(ErrorCode::invalid_response, "malformed_json")},
      {200, "\"\xff\"", AppError(ErrorCode::invalid_response, "malformed_json")},
      {200, "[]", AppError(ErrorCode::invalid_response, "not_an_object")},
      {299, "null", AppError(ErrorCode::invalid_response, "not_an_object")},
      {300, "{}", AppError(ErrorCode::invalid_response, "300")},
      {199, "", AppError(ErrorCode::invalid_response, "199")},
      {500, R"({"error":"busy"})", AppError(ErrorCode::busy, "busy")},
  };
  for (const auto& [status, body, expected] : failures) {
    SCOPED_TRACE(std::to_string(status) + " " + body);
    auto result = parse_json_response(status, body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
  }
}

TEST(MapTransportError, FourOutcomes) {
  // A timeout carries no detail. The other failures name their stage: reply failures become
  // invalid_response, and connect and request failures become network.
  EXPECT_EQ(map_transport_error({TransportFailure::timeout}), AppError(ErrorCode::timeout));
  EXPECT_FALSE(map_transport_error({TransportFailure::timeout}).detail.has_value());
  EXPECT_EQ(map_transport_error({TransportFailure::reply}),
            AppError(ErrorCode::invalid_response, "transport"));
  EXPECT_EQ(map_transport_error({TransportFailure::connect}),
            AppError(ErrorCode::network, "connect"));
  EXPECT_EQ(map_transport_error({TransportFailure::request}),
            AppError(ErrorCode::network, "request"));
}

// Spaces become '+'. Letters, digits, '*', '-', '.' and '_' stay. Everything else, '~' included,
// is percent-encoded as upper-case hex of its UTF-8 bytes: é becomes %C3%A9. Pairs keep their
// given order and an empty value still writes "name=".
TEST(FormUrlencode, SerialisesLikeTheUrlStandard) {
  EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"},
                            {"scope", "anonymize deanonymize profile:read"},
                            {"redirect_uri", "http://127.0.0.1:5/callback?x=1&y"},
                            {"k*-._~", "é+%"},
                            {"empty", ""}}),
            "grant_type=refresh_token&scope=anonymize+deanonymize+profile%3Aread"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback%3Fx%3D1%26y"
            "&k*-._%7E=%C3%A9%2B%25&empty=");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(HeaderCheck, RefusesWhatCouldSmuggleHeaders) {
  // Names must be non-empty with no space or colon. Values may be empty or hold spaces but no CR,
  // LF or NUL. The length-3 constructor keeps the embedded NUL that a C string would cut off.
  EXPECT_TRUE(is_valid_header("X-Team-ID", "team 1"));
  EXPECT_TRUE(is_valid_header("Accept", ""));
  EXPECT_FALSE(is_valid_header("", "x"));
  EXPECT_FALSE(is_valid_header("X Bad", "x"));
  EXPECT_FALSE(is_valid_header("X-Bad:", "x"));
  EXPECT_FALSE(is_valid_header("X-Api-Key", "abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_header("X-Api-Key", "abc\ndef"));
  EXPECT_FALSE(is_valid_header("X-Api-Key", std::string("a\0b", 3)));
}

TEST(HttpResponse, HeaderLookupIgnoresCase) {
  // Lookup returns the first entry in list order whose name matches ignoring case, and nullopt
  // when none does.
  HttpResponse response{200, {{"X-Pii-Redacted", "true"}, {"x-pii-redacted", "false"}}, ""};
  EXPECT_EQ(response.header("x-pii-REDACTED"), "true");
  EXPECT_FALSE(response.header("x-pii-entity-count").has_value());
}

TEST(SendRequest, AccountFailureSendsNothingAndBadHeaderFailsBeforeSending) {
  auto client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  // The address is never contacted: both failures happen before the connection.
  auto request = HttpRequest::post("https://192.0.2.1/v1/anonymize").json_body(Json::object());
  int asked = 0;
  // The header provider is asked exactly once and its error is returned unchanged.
  auto not_signed_in = send_request_with(request, std::chrono::seconds(1), **client, [&] {
    ++asked;
    return Result<HeaderList>(AppError(ErrorCode::not_logged_in));
  });
  ASSERT_FALSE(not_signed_in.ok());
  EXPECT_EQ(not_signed_in.error(), AppError(ErrorCode::not_logged_in));
  EXPECT_EQ(asked, 1);

  // Headers from the provider are validated before sending. A CR LF in a value fails as network
  // "request", the same error a failed request send gives.
  auto bad_header = send_request_with(request, std::chrono::seconds(1), **client, [] {
    return Result<HeaderList>(HeaderList{{"X-Api-Key", "key\r\nX-Evil: yes"}});
  });
  ASSERT_FALSE(bad_header.ok());
  EXPECT_EQ(bad_header.error(), AppError(ErrorCode::network, "request"));
}

}  // namespace
}  // namespace velamark
