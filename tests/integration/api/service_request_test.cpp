// send_request and redact_image with a real account store, against the local HTTPS service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "api/redaction.hpp"
#include "api/request.hpp"
#include "auth/auth_store.hpp"
#include "image/png_codec.hpp"
#include "support/fake_secret_store.hpp"
#include "support/local_service.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretStore;
using testing::FakeService;
using testing::ScriptedReply;

// A fixed clock for the AuthStore, so expiry checks do not depend on the real time; the OAuth test
// sets its expiry one hour (3600 s) after it.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kApiKey =
    "vlm_live_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a PNG with four bytes per pixel, all set to 0x40. std::size_t{width} widens the value
// before multiplying, so the product cannot wrap in 32 bits. value() throws if the encoding fails.
Bytes png_of(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x40);
  return encode_png(width, height, pixels).value();
}

class ServiceRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto local = testing::start_local_service();
    ASSERT_TRUE(local);
    service = std::move(local->service);
    // The same client serves both the AuthStore and the requests themselves.
    std::shared_ptr<HttpClient> client = local->client;
    auto store = std::make_unique<FakeSecretStore>();
    // The raw pointer is taken before the unique_ptr moves into the AuthStore, so tests can still
    // write sessions into the store it reads.
    secrets = store.get();
    context.net_client = client;
    context.api_base = service->base_url();
    context.request_auth = std::make_shared<AuthStore>(std::move(store), client, context.api_base,
                                                       std::nullopt, [] { return kNow; });
  }

  void sign_in(const StoredSession& session) {
    // The serialized session is stored under "session_v2", the key that the store looked up here
    // is read from.
    secrets->put("session_v2", serialize_stored_session(session));
  }

  std::unique_ptr<FakeService> service;
  FakeSecretStore* secrets = nullptr;
  RequestContext context;
};

// With no stored session, send_request fails with not_logged_in, and the service records no
// request at all.
TEST_F(ServiceRequestTest, NobodySignedInSendsNothing) {
  service->on("POST", "/v1/anonymize", ScriptedReply::json(200, Json::object()));
  auto reply =
      send_request(HttpRequest::post(context.api_base + "/v1/anonymize").json_body({{"text", "a"}}),
                   context.text_timeout, context);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), AppError(ErrorCode::not_logged_in));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(ServiceRequestTest, AccountHeadersFollowTheFixedOnes) {
  service->on("POST", "/v1/anonymize", ScriptedReply::json(200, {{"safe", true}}));
  auto names_of_ours = [](const testing::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& name : request.header_names()) {
      // The filter keeps the X- headers, Accept and Authorization, so library headers do not
      // affect the order check. An API-key session adds X-Api-Key after the two fixed headers.
      if (name.starts_with("X-") || name == "Accept" || name == "Authorization")
        names.push_back(name);
    }
    return names;
  };

  sign_in(StoredSession::api_key(std::string(kApiKey)));
  ASSERT_TRUE(send_request(HttpRequest::post(context.api_base + "/v1/anonymize").json_body({}),
                           context.text_timeout, context)
                  .ok());
  auto with_key = service->requests().at(0);
  EXPECT_EQ(names_of_ours(with_key),
            (std::vector<std::string>{"X-Pii-Client", "Accept", "X-Api-Key"}));
  EXPECT_EQ(with_key.header("X-Api-Key"), std::string(kApiKey));
}

// An OAuth session with a token still valid for an hour sends "Bearer access-1" and its team code.
// Both come after the fixed headers, in that order.
TEST_F(ServiceRequestTest, OauthSessionSendsBearerAndTeam) {
  service->on("GET", "/v1/thing", ScriptedReply::json(200, Json::object()));
  SessionMeta meta;
  meta.expires_at = kNow + 3600;
  meta.client_id = "desk";
  meta.teams = {{"T9", "Studio"}};
  meta.team_code = "T9";
  // A fresh cache reads the secret store once.
  context.request_auth = std::make_shared<AuthStore>(
      [&] {
        auto store = std::make_unique<FakeSecretStore>();
        store->put("session_v2",
                   serialize_stored_session(StoredSession::oauth("access-1", "refresh-1", meta)));
        return store;
      }(),
      context.net_client, context.api_base, std::nullopt, [] { return kNow; });
  // The AuthStore was replaced before this call, so the request reads the OAuth session built in
  // the lambda above, not the fixture's empty store.
  ASSERT_TRUE(
      send_request(HttpRequest::get(context.api_base + "/v1/thing"), context.text_timeout, context)
          .ok());
  auto request = service->requests().at(0);
  auto names = request.header_names();
  // Gives a header's position among the recorded names, so the checks below can compare positions.
  auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("X-Pii-Client"), at("Accept"));
  EXPECT_LT(at("Accept"), at("Authorization"));
  EXPECT_LT(at("Authorization"), at("X-Team-ID"));
  EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(request.header("X-Team-ID"), "T9");
}

TEST_F(ServiceRequestTest, RedactImageSendsTheFormAndReadsTheReply) {
  sign_in(StoredSession::api_key(std::string(kApiKey)));
  Bytes image = png_of(6, 4);
  Json reply = {
      {"safe", true},
      {"content_type", "image/png"},
      {"image_base64", base64_encode(png_of(6, 4))},
      {"type_counts", {{"PERSON", 1}}},
      {"review_default", "visible"},
      {"review_regions", 1},
      {"review_areas", {{{"id", 3}, {"reason", "small_text"}, {"bbox", {0, 0, 0.5, 0.5}}}}},
      {"protected_areas",
       {{{"id", "text:0:1"}, {"type", "PERSON"}, {"bbox", {0.1, 0.1, 0.9, 0.3}}}}},
      {"confirmed_review",
       {{"content_type", "image/png"}, {"image_base64", base64_encode(png_of(6, 4))}}},
      {"entity_count", 1},
  };
  service->on("POST", "/v1/images/redact", ScriptedReply::json(200, reply));
  // The reply's image and confirmed image are both png_of(6, 4), so result.png_bytes must equal it
  // byte for byte.
  auto result = redact_image(image, context, "contract_analysis");
  ASSERT_TRUE(result.ok()) << error_code_name(result.error().code) << " "
                           << result.error().detail.value_or("");
  EXPECT_EQ(result->png_bytes, png_of(6, 4));
  EXPECT_TRUE(result->confirmed_png.has_value());
  EXPECT_EQ(result->review_areas.size(), 1u);
  EXPECT_EQ(result->entity_count, 1u);

  auto request = service->requests_to("/v1/images/redact").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-Api-Key"), std::string(kApiKey));
  const std::string& body = request.body;
  std::string file_head =
      "name=\"file\"; filename=\"screenshot.png\"\r\nContent-Type: image/png\r\n\r\n";
  auto file = body.find(file_head);
  ASSERT_NE(file, std::string::npos);
  // The image bytes must follow the file part's header immediately and unchanged.
  EXPECT_EQ(
      body.compare(file + file_head.size(), image.size(), std::string(image.begin(), image.end())),
      0);
  auto domain = body.find("name=\"domain\"\r\n\r\ncontract_analysis\r\n");
  auto review_default = body.find("name=\"review_default\"\r\n\r\nvisible\r\n");
  auto review_confirmed = body.find("name=\"review_confirmed\"\r\n\r\n1\r\n");
  ASSERT_NE(review_confirmed, std::string::npos);
  // The form order is file, then domain, then review_default, then review_confirmed.
  EXPECT_LT(file, domain);
  EXPECT_LT(domain, review_default);
  EXPECT_LT(review_default, review_confirmed);
}

TEST_F(ServiceRequestTest, RedactImageFailuresComeBackAsTheirErrors) {
  sign_in(StoredSession::api_key(std::string(kApiKey)));
  // on_sequence hands out one reply per call, in order, so the loop below meets a 429, a JPEG
  // content type and an HTML page in turn.
  service->on_sequence("POST", "/v1/images/redact",
                       {ScriptedReply::json(429, {{"error", "rate_limited"}}),
                        ScriptedReply::json(200, {{"safe", true}, {"content_type", "image/jpeg"}}),
                        ScriptedReply::text(200, "<html>maintenance</html>", "text/html")});
  // The 429 maps to rate_limited, the image/jpeg reply to unsafe with the detail "not_a_png", and
  // the HTML body to invalid_response with the detail "malformed_json".
  const std::vector<AppError> expected = {
      AppError(ErrorCode::rate_limited, "rate_limited"),
      AppError(ErrorCode::unsafe, "not_a_png"),
      AppError(ErrorCode::invalid_response, "malformed_json"),
  };
  for (const auto& error : expected) {
    auto result = redact_image(png_of(1, 1), context, "generic_professional");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error);
    // The key never travels into an error.
    EXPECT_EQ(result.error().detail.value_or("").find("vlm_"), std::string::npos);
  }

  // The image request uses the context's file time-out.
  ScriptedReply slow = ScriptedReply::json(200, Json::object());
  slow.delay = 5s;
  service->on("POST", "/v1/images/redact", slow);
  // A 300ms file time-out against a 5s reply delay. Finishing under 3s shows redact_image uses
  // file_timeout, not text_timeout.
  context.file_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto timed_out = redact_image(png_of(1, 1), context, "generic_professional");
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), AppError(ErrorCode::timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace velamark
