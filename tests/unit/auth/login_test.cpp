// Browser sign-in end to end: the HTTPS service on 127.0.0.1 and a browser that follows the
// authorize address back to the loopback listener over real TCP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "api/http_client.hpp"
#include "auth/auth_store.hpp"
#include "auth/login.hpp"
#include "auth/oauth_callback.hpp"
#include "raw_http.hpp"
#include "support/fake_secret_store.hpp"
#include "support/local_service.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretStore;
using testing::FakeService;
using testing::ScriptedReply;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns the first value under the name, or the marker <absent>, which matches none of the values
// the tests expect.
std::string value_of(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name)
      return value;
  return "<absent>";
}

// Plays the user's browser: reads the authorize address and sends the service's redirect to
// the loopback listener, with the query the test chose (built from the address's "state").
class FakeBrowser final : public UrlOpener {
 public:
  // By default the redirect carries a fixed code and echoes the state taken from the authorize
  // address.
  std::function<std::string(const Pairs&)> redirect_query = [](const Pairs& query) {
    return "code=auth-code-1&state=" + value_of(query, "state");
  };
  // When set, open_url fails with system_settings before any visit.
  bool refuse = false;

  Status open_url(std::string_view url) override {
    // The mutex guards the recorded address and query, which the test thread reads while login
    // runs.
    std::lock_guard guard(mutex_);
    opened_ = std::string(url);
    if (refuse)
      return AppError(ErrorCode::system_settings);
    auto question = opened_.find('?');
    // Splits the query after the first question mark, keeping pair order for the order checks.
    query_ = parse_form_query(opened_.substr(question + 1));
    std::string redirect = value_of(query_, "redirect_uri");
    std::string prefix = "http://127.0.0.1:";
    auto port = static_cast<std::uint16_t>(
        std::stoi(redirect.substr(prefix.size(), redirect.find('/', prefix.size()))));
    std::string request =
        "GET /callback?" + redirect_query(query_) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The visit runs on its own thread so open_url returns before the listener answers; page()
    // later waits for that answer.
    page_ = std::async(std::launch::async,
                       [port, request] { return testing::send_and_read(port, request); });
    return ok_status();
  }

  std::string opened() {
    std::lock_guard guard(mutex_);
    return opened_;
  }
  Pairs query() {
    std::lock_guard guard(mutex_);
    return query_;
  }
  // Blocks until the visit's reply arrives and consumes it, or returns <no visit> when the browser
  // never visited.
  std::string page() { return page_.valid() ? page_.get() : "<no visit>"; }

 private:
  std::mutex mutex_;
  std::string opened_;
  Pairs query_;
  std::future<std::string> page_;
};

// Teams mix good and bad entries: T1 with a name, T2 without one, an entry without a code, a
// numeric code, a bare string, and an empty code with a numeric name.
Json profile() {
  return {{"name", "Anna Rossi"},
          {"email", "anna@example.it"},
          {"current_tenant_code", "T2"},
          {"teams", Json::array({{{"tenant_code", "T1"}, {"name", "Studio"}},
                                 {{"tenant_code", "T2"}},
                                 {{"name", "no code"}},
                                 {{"tenant_code", 7}},
                                 "T9",
                                 {{"tenant_code", ""}, {"name", 5}}})}};
}

class LoginTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto local = testing::start_local_service();
    ASSERT_TRUE(local);
    service = std::move(local->service);
    auto client = local->client;
    auto fake = std::make_unique<FakeSecretStore>();
    secrets = fake.get();
    // Each test starts from an API key session, so every failure can be checked to leave it in
    // place.
    secrets->put("session_v2", serialize_stored_session(previous));
    // The clock returns 1000, so the grant's 600-second lifetime gives an expiry of 1600.
    store = std::make_shared<AuthStore>(std::move(fake), client, service->base_url(), std::nullopt,
                                        [] { return std::uint64_t{1000}; });
    service->on("GET", "/oauth/client-info",
                ScriptedReply::json(200, {{"client_id", "desk-client"}}));
    service->on(
        "POST", "/oauth/token",
        ScriptedReply::json(
            200, {{"access_token", "AT-1"}, {"refresh_token", "RT-1"}, {"expires_in", 600}}));
    service->on("GET", "/v1/auth/me", ScriptedReply::json(200, profile()));
  }

  Result<AuthSummary> sign_in() { return login(*store, *browser, clock); }

  // Checks both the raw secret and what the store loads.
  void expect_nothing_stored() {
    EXPECT_EQ(secrets->get("session_v2"), serialize_stored_session(previous));
    EXPECT_EQ(load_session(*store).value(), previous);
  }

  const StoredSession previous = StoredSession::api_key("velamark_previous");
  std::unique_ptr<FakeService> service;
  FakeSecretStore* secrets = nullptr;
  std::shared_ptr<AuthStore> store;
  std::unique_ptr<FakeBrowser> browser = std::make_unique<FakeBrowser>();
  SteadyClock clock;
};

TEST_F(LoginTest, SignsInThroughTheBrowserAndStoresTheSession) {
  auto summary = sign_in();
  ASSERT_TRUE(summary.ok()) << error_code_name(summary.error().code) << " "
                            << summary.error().detail.value_or("");
  // The listener answered the browser with the success page.
  EXPECT_TRUE(browser->page().ends_with(login_success_page()));

  auto info = service->requests_to("/oauth/client-info");
  ASSERT_EQ(info.size(), 1u);
  // client-info is fetched with client_type=desktop and without the client or bearer headers.
  EXPECT_EQ(info[0].query, "client_type=desktop");
  EXPECT_FALSE(info[0].header("X-Pii-Client"));
  EXPECT_FALSE(info[0].header("Authorization"));

  // The authorize address, its pairs in order.
  std::string opened = browser->opened();
  EXPECT_TRUE(opened.starts_with(service->base_url() + "/oauth/authorize?response_type=code&"))
      << opened;
  Pairs query = browser->query();
  // Seven pairs in exactly this order, with redirect_uri and scope form-encoded in the address.
  ASSERT_EQ(query.size(), 7u);
  const std::vector<std::string> names = {
      "response_type", "client_id",      "redirect_uri",         "scope",
      "state",         "code_challenge", "code_challenge_method"};
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(query[i].first, names[i]);
  EXPECT_EQ(value_of(query, "client_id"), "desk-client");
  EXPECT_NE(opened.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_NE(opened.find("&scope=anonymize+deanonymize+profile%3Aread&"), std::string::npos);
  EXPECT_EQ(value_of(query, "state").size(), 32u);
  EXPECT_EQ(value_of(query, "code_challenge_method"), "S256");

  // The exchange proves the verifier behind the challenge.
  auto token = service->requests_to("/oauth/token");
  ASSERT_EQ(token.size(), 1u);
  Pairs form = parse_form_query(token[0].body);
  // Five pairs: grant type, client id, the code from the redirect, a 43-character verifier whose
  // challenge matches the one sent to the browser, and the same redirect_uri.
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1].second, "desk-client");
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"code", "auth-code-1"}));
  EXPECT_EQ(form[3].first, "code_verifier");
  EXPECT_EQ(form[3].second.size(), 43u);
  EXPECT_EQ(pkce_challenge(form[3].second), value_of(query, "code_challenge"));
  EXPECT_EQ(form[4].first, "redirect_uri");
  EXPECT_EQ(form[4].second, value_of(query, "redirect_uri"));

  auto me = service->requests_to("/v1/auth/me");
  ASSERT_EQ(me.size(), 1u);
  std::vector<std::string> sent;
  for (const auto& name : me[0].header_names())
    if (name == "Authorization" || name == "X-Pii-Client" || name == "Accept" ||
        name == "X-Team-ID")
      sent.push_back(name);
  // The profile request sends these headers in this order and no X-Team-ID.
  EXPECT_EQ(sent, (std::vector<std::string>{"Authorization", "X-Pii-Client", "Accept"}));
  EXPECT_EQ(me[0].header("Authorization"), "Bearer AT-1");

  SessionMeta meta;
  meta.expires_at = 1600;
  meta.client_id = "desk-client";
  meta.name = "Anna Rossi";
  meta.email = "anna@example.it";
  // T2 has no name and takes its code as its name, the entry with an empty code and a numeric name
  // becomes an empty pair, and the other malformed entries are dropped.
  meta.teams = {{"T1", "Studio"}, {"T2", "T2"}, {"", ""}};
  meta.team_code = "T2";
  EXPECT_EQ(parse_stored_session(*secrets->get("session_v2")).value(),
            StoredSession::oauth("AT-1", "RT-1", meta));
  EXPECT_EQ(summary->kind, AuthSummary::Kind::oauth);
  EXPECT_EQ(summary->teams, meta.teams);
  EXPECT_EQ(summary->team_code, "T2");
}

TEST_F(LoginTest, ProfileWithoutTeamsOrNotAnObjectStoresEmptyValues) {
  // A profile that is a JSON array still signs in, with every profile field empty in the summary.
  service->on("GET", "/v1/auth/me", ScriptedReply::json(200, Json::array({1, 2})));
  auto summary = sign_in();
  ASSERT_TRUE(summary.ok());
  AuthSummary empty;
  empty.kind = AuthSummary::Kind::oauth;
  EXPECT_EQ(*summary, empty);
}

TEST_F(LoginTest, EveryFailureLeavesThePreviousSessionAlone) {
  struct Case {
    std::string name;
    std::function<void(LoginTest&)> arrange;
    AppError expected;
  };
  // Builds an arrange step that replaces the reply on one route.
  auto reply_to = [](std::string method, std::string path, ScriptedReply reply) {
    return [=](LoginTest& t) { t.service->on(method, path, reply); };
  };
  ScriptedReply closed;
  closed.fault = ScriptedReply::Fault::close_without_reply;
  // A reply whose body breaks off: the status decides, as for a body that is not JSON.
  auto cut_short = [](int status) {
    ScriptedReply reply = ScriptedReply::json(status, {{"client_id", "desk-client-id-1"}});
    reply.fault = ScriptedReply::Fault::truncate_body;
    return reply;
  };
  // Server error strings are relayed only when they reveal nothing: a token refusal that echoes
  // the authorization code becomes token_refused, and a profile 401 keeps only its status, while a
  // 403 with its own code becomes forbidden with that code.
  const std::vector<Case> cases = {
      {"client-info body cut short", reply_to("GET", "/oauth/client-info", cut_short(200)),
       AppError(ErrorCode::invalid_response, "client_info")},
      {"client-info 503 body cut short", reply_to("GET", "/oauth/client-info", cut_short(503)),
       AppError(ErrorCode::auth_failed, "client_not_configured")},
      {"token body cut short", reply_to("POST", "/oauth/token", cut_short(200)),
       AppError(ErrorCode::invalid_response, "token_shape")},
      {"token refusal cut short", reply_to("POST", "/oauth/token", cut_short(400)),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {"client-info 404", reply_to("GET", "/oauth/client-info", ScriptedReply::json(404, {})),
       AppError(ErrorCode::auth_failed, "client_not_configured")},
      {"client-info empty id",
       reply_to("GET", "/oauth/client-info", ScriptedReply::json(200, {{"client_id", ""}})),
       AppError(ErrorCode::auth_failed, "client_not_configured")},
      {"client-info id not a string",
       reply_to("GET", "/oauth/client-info", ScriptedReply::json(200, {{"client_id", 5}})),
       AppError(ErrorCode::auth_failed, "client_not_configured")},
      {"client-info not JSON",
       reply_to("GET", "/oauth/client-info", ScriptedReply::text(200, "<html>")),
       AppError(ErrorCode::invalid_response, "client_info")},
      {"client-info unreachable", reply_to("GET", "/oauth/client-info", closed),
       AppError(ErrorCode::network, "client_info")},
      {"browser refuses", [](LoginTest& t) { t.browser->refuse = true; },
       AppError(ErrorCode::auth_failed, "browser")},
      {"user denies",
       [](LoginTest& t) {
         // The redirect carries only an OAuth error, which becomes the auth_cancelled detail.
         t.browser->redirect_query = [](const Pairs&) { return "error=access_denied"; };
       },
       AppError(ErrorCode::auth_cancelled, "access_denied")},
      {"forged state",
       [](LoginTest& t) {
         t.browser->redirect_query = [](const Pairs&) {
           return "code=c&state=forged-state-forged-state-forged-s";
         };
       },
       AppError(ErrorCode::auth_state, "state_mismatch")},
      {"token refused",
       reply_to("POST", "/oauth/token", ScriptedReply::json(400, {{"error", "invalid_grant"}})),
       AppError(ErrorCode::unauthorized, "invalid_grant")},
      {"profile 401", reply_to("GET", "/v1/auth/me", ScriptedReply::text(401, "")),
       AppError(ErrorCode::unauthorized, "401")},
      {"profile echoing the token",
       reply_to("GET", "/v1/auth/me", ScriptedReply::json(401, {{"error", "bad AT-1"}})),
       AppError(ErrorCode::unauthorized, "401")},
      {"token exchange echoing the code",
       reply_to("POST", "/oauth/token", ScriptedReply::json(400, {{"error", "auth-code-1"}})),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {"profile server code",
       reply_to("GET", "/v1/auth/me", ScriptedReply::json(403, {{"error", "email_unverified"}})),
       AppError(ErrorCode::forbidden, "email_unverified")},
      {"profile not JSON", reply_to("GET", "/v1/auth/me", ScriptedReply::text(200, "{\"name\":")),
       AppError(ErrorCode::invalid_response, "auth_me")},
      {"profile unreachable", reply_to("GET", "/v1/auth/me", closed),
       AppError(ErrorCode::network, "auth_me")},
      {"save fails",
       [](LoginTest& t) {
         t.secrets->fail("write", "session_v2", AppError(ErrorCode::storage, "keychain_write"));
       },
       AppError(ErrorCode::storage, "keychain_write")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown and SetUp give each case a new service, secret store and store, with the previous
    // session written again.
    TearDown();
    SetUp();
    c.arrange(*this);
    auto summary = sign_in();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), c.expected);
    expect_nothing_stored();
    // A denied or forged redirect shows the failure page and stops before any token exchange.
    if (c.expected.code == ErrorCode::auth_cancelled || c.expected.code == ErrorCode::auth_state) {
      EXPECT_TRUE(browser->page().ends_with(login_failure_page()));
      EXPECT_TRUE(service->requests_to("/oauth/token").empty());
    }
    // A new browser, since the case may have changed its redirect or refusal, and page() has
    // consumed the old future.
    browser = std::make_unique<FakeBrowser>();
  }
}

TEST_F(LoginTest, FixedClientIdSkipsTheServiceAndABaseUrlWithAQueryIsRefused) {
  // A separate client that trusts the test service's certificate.
  auto client = HttpClient::create({.ca_file = service->ca_file().string()});
  ASSERT_TRUE(client.ok());
  // A fixed client id together with a base URL that has a query: login fails with auth_failed and
  // no detail.
  AuthStore fixed(std::make_unique<FakeSecretStore>(), *client, service->base_url() + "/x?y=1",
                  std::string("fixed-client"), [] { return std::uint64_t{0}; });
  auto summary = login(fixed, *browser, clock);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), AppError(ErrorCode::auth_failed));
  // Nothing reaches the service, not even client-info, and no address is opened.
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(browser->opened(), "");
}

}  // namespace
}  // namespace velamark
