// The account's request headers and the token refresh, against a real HTTPS service on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "auth/auth_headers.hpp"
#include "auth/auth_store.hpp"
#include "auth/token.hpp"
#include "support/fake_secret_store.hpp"
#include "support/local_service.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretStore;
using testing::FakeService;
using testing::ScriptedReply;

// Fixed current time for the store; every expiry below is an offset from it.
constexpr std::uint64_t kNow = 1'800'000'000;

// Builds OAuth meta in which only the expiry and team code vary, so stored sessions can be
// compared whole.
SessionMeta meta_expiring_at(std::uint64_t expires_at, std::string team_code = "T1") {
  SessionMeta meta;
  meta.expires_at = expires_at;
  meta.client_id = "desk-client";
  meta.name = "Anna";
  meta.email = "anna@example.it";
  meta.teams = {{"T1", "Studio"}};
  meta.team_code = std::move(team_code);
  return meta;
}

// A reply whose only setting is a transport fault.
ScriptedReply faulty(ScriptedReply::Fault fault) {
  ScriptedReply reply;
  reply.fault = fault;
  return reply;
}

class AuthHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto local = testing::start_local_service();
    ASSERT_TRUE(local);
    service = std::move(local->service);
    auto client = local->client;
    auto fake = std::make_unique<FakeSecretStore>();
    secrets = fake.get();
    // The store's clock reads the fixture's atomic now, so every test starts at kNow.
    store = std::make_shared<AuthStore>(std::move(fake), client, service->base_url(), std::nullopt,
                                        [this] { return now.load(); });
  }

  // Writes straight into the fake secret store without going through the store, which is why a
  // test that signs in a second time resets cached_session first.
  void sign_in(const StoredSession& session) {
    secrets->put("session_v2", serialize_stored_session(session));
  }

  void grant(int status, const Json& body) {
    service->on("POST", "/oauth/token", ScriptedReply::json(status, body));
  }

  // Parses the raw secret, so checks see exactly what was written.
  StoredSession stored() const { return parse_stored_session(*secrets->get("session_v2")).value(); }

  std::atomic<std::uint64_t> now{kNow};
  std::unique_ptr<FakeService> service;
  FakeSecretStore* secrets = nullptr;
  std::shared_ptr<AuthStore> store;
};

TEST_F(AuthHeadersTest, NobodySignedInSendsNothing) {
  auto headers = auth_headers(*store);
  ASSERT_FALSE(headers.ok());
  // With no session the result is not_logged_in without detail, and no request is sent.
  EXPECT_EQ(headers.error(), AppError(ErrorCode::not_logged_in));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(AuthHeadersTest, ApiKeyGivesOnlyItsHeader) {
  sign_in(StoredSession::api_key("velamark_0123"));
  auto headers = auth_headers(*store);
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(headers.value(), (HeaderList{{"X-Api-Key", "velamark_0123"}}));
}

TEST_F(AuthHeadersTest, FreshTokenIsUsedAsItIsWithTheTeam) {
  // An expiry 61 seconds away counts as fresh, so no refresh request is made.
  sign_in(StoredSession::oauth("ACCESS", "REFRESH", meta_expiring_at(kNow + 61)));
  EXPECT_EQ(auth_headers(*store).value(),
            (HeaderList{{"Authorization", "Bearer ACCESS"}, {"X-Team-ID", "T1"}}));
  store->cached_session.reset();
  // An empty team code drops the X-Team-ID header.
  sign_in(StoredSession::oauth("ACCESS", "REFRESH", meta_expiring_at(kNow + 61, "")));
  EXPECT_EQ(auth_headers(*store).value(), (HeaderList{{"Authorization", "Bearer ACCESS"}}));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(AuthHeadersTest, TokenSixtySecondsFromExpiryIsRefreshedAndSaved) {
  // An expiry exactly 60 seconds away is already due, so the 60-second margin is inclusive.
  sign_in(StoredSession::oauth("OLD", "R1", meta_expiring_at(kNow + 60)));
  grant(200, {{"access_token", "NEW"}, {"refresh_token", "R2"}, {"expires_in", 900}});
  auto headers = auth_headers(*store);
  ASSERT_TRUE(headers.ok()) << error_code_name(headers.error().code);
  EXPECT_EQ(headers.value(), (HeaderList{{"Authorization", "Bearer NEW"}, {"X-Team-ID", "T1"}}));

  auto posts = service->requests_to("/oauth/token");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  // The form keeps this pair order; spaces in the scope become + and the colon becomes %3A.
  EXPECT_EQ(posts[0].body,
            "grant_type=refresh_token&client_id=desk-client&refresh_token=R1"
            "&scope=anonymize+deanonymize+profile%3Aread");
  EXPECT_EQ(posts[0].header("Accept"), "application/json");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The token request carries neither the client header nor a bearer token.
  EXPECT_FALSE(posts[0].header("X-Pii-Client"));
  EXPECT_FALSE(posts[0].header("Authorization"));

  // Only the tokens and the expiry change.
  EXPECT_EQ(stored(), StoredSession::oauth("NEW", "R2", meta_expiring_at(kNow + 900)));
  // The store's own read agrees with the raw secret after the refresh.
  EXPECT_EQ(load_session(*store).value(), stored());
}

TEST_F(AuthHeadersTest, EmptyAccessTokenIsRefreshedAndAnEmptyClientIdIsStillSent) {
  // The expiry is far off, but an empty access token still forces a refresh.
  SessionMeta meta = meta_expiring_at(kNow + 100000);
  meta.client_id = "";
  sign_in(StoredSession::oauth("", "R1", meta));
  grant(200, {{"access_token", "NEW"}, {"refresh_token", "R2"}});
  ASSERT_TRUE(auth_headers(*store).ok());
  auto posts = service->requests_to("/oauth/token");
  ASSERT_EQ(posts.size(), 1u);
  // An empty client id is sent as an empty value rather than left out.
  EXPECT_NE(posts[0].body.find("&client_id=&"), std::string::npos) << posts[0].body;
}

TEST_F(AuthHeadersTest, RefusedRefreshFailsTheRequestAndKeepsTheSession) {
  const StoredSession before = StoredSession::oauth("OLD", "R1", meta_expiring_at(kNow));
  sign_in(before);
  struct Case {
    ScriptedReply reply;
    AppError expected;
  };
  // An error string is relayed only when it is a plain string that does not contain the refresh
  // token; non-string, duplicated or unreadable errors become token_refused. A 200 reply whose
  // tokens are missing or not strings, or whose refresh token is empty, is token_shape, and a
  // transport fault is a network error with detail token.
  const std::vector<Case> cases = {
      {ScriptedReply::json(400, {{"error", "invalid_grant"}}),
       AppError(ErrorCode::unauthorized, "invalid_grant")},
      {ScriptedReply::json(401, {{"error", ""}}), AppError(ErrorCode::unauthorized, "")},
      // The page never sees the refresh token, even when the service echoes it.
      {ScriptedReply::json(400, {{"error", "unknown token R1"}}),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {ScriptedReply::json(400, {{"error", {{"code", "x"}}}}),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {ScriptedReply::text(500, "<html>down</html>", "text/html"),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {ScriptedReply::text(503, R"({"error":"a","error":"b"})", "application/json"),
       AppError(ErrorCode::unauthorized, "token_refused")},
      {ScriptedReply::json(200, {{"access_token", "NEW"}, {"refresh_token", ""}}),
       AppError(ErrorCode::invalid_response, "token_shape")},
      {ScriptedReply::json(200, {{"access_token", 5}, {"refresh_token", "R2"}}),
       AppError(ErrorCode::invalid_response, "token_shape")},
      {ScriptedReply::json(200, Json::array({"NEW", "R2"})),
       AppError(ErrorCode::invalid_response, "token_shape")},
      {ScriptedReply::text(200, "access_token=NEW"),
       AppError(ErrorCode::invalid_response, "token_shape")},
      {faulty(ScriptedReply::Fault::close_without_reply), AppError(ErrorCode::network, "token")},
      {faulty(ScriptedReply::Fault::garbage_head), AppError(ErrorCode::network, "token")},
  };
  std::size_t posts = 0;
  for (const Case& c : cases) {
    service->on("POST", "/oauth/token", c.reply);
    auto headers = auth_headers(*store);
    ASSERT_FALSE(headers.ok());
    EXPECT_EQ(headers.error(), c.expected) << c.reply.body;
    // Nothing stored changed, and the next request tries again.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(load_session(*store).value(), before);
    // (The client may send once more on a connection that closed without a reply.)
    EXPECT_GT(service->requests_to("/oauth/token").size(), posts);
    // Remembers the running count, so the next case must add at least one post of its own.
    posts = service->requests_to("/oauth/token").size();
  }
}

TEST_F(AuthHeadersTest, RefreshInFlightNeverUndoesWhatWasSavedMeanwhile) {
  // Already expired but on team T2, so the refresh must keep the team now stored.
  SessionMeta other_team = meta_expiring_at(kNow - 5, "T2");
  struct Case {
    const char* what;
    StoredSession saved_meanwhile;
    Result<HeaderList> headers;
    StoredSession stored_after;
  };
  // The user's save wins, except when the same tokens remain stored: then the new tokens are kept
  // together with the team now chosen.
  const std::vector<Case> cases = {
      {"sign-out", StoredSession::none(), AppError(ErrorCode::not_logged_in),
       StoredSession::none()},
      {"API key", StoredSession::api_key("velamark_k"), HeaderList{{"X-Api-Key", "velamark_k"}},
       StoredSession::api_key("velamark_k")},
      {"new sign-in", StoredSession::oauth("OTHER", "R9", meta_expiring_at(kNow + 900, "")),
       HeaderList{{"Authorization", "Bearer OTHER"}},
       StoredSession::oauth("OTHER", "R9", meta_expiring_at(kNow + 900, ""))},
      // The same sign-in with another team: the new tokens go with the team now chosen.
      {"team change", StoredSession::oauth("OLD", "R1", other_team),
       HeaderList{{"Authorization", "Bearer NEW"}, {"X-Team-ID", "T2"}},
       StoredSession::oauth("NEW", "R2", meta_expiring_at(kNow + 900, "T2"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an expired OLD/R1 session with an empty cache and a clean request log.
    store->cached_session.reset();
    sign_in(StoredSession::oauth("OLD", "R1", meta_expiring_at(kNow - 5)));
    service->clear_requests();
    // The handler runs while the refresh is on its way, so the user's save happens between reading
    // the old session and receiving the new tokens.
    service->on_handler("POST", "/oauth/token", [&](const testing::RecordedRequest&) {
      // The user acts while the token request is on its way.
      EXPECT_TRUE(save_session(*store, c.saved_meanwhile).ok());
      return ScriptedReply::json(
          200, {{"access_token", "NEW"}, {"refresh_token", "R2"}, {"expires_in", 900}});
    });
    auto headers = auth_headers(*store);
    ASSERT_EQ(headers.ok(), c.headers.ok());
    if (headers.ok())
      EXPECT_EQ(headers.value(), c.headers.value());
    else
      EXPECT_EQ(headers.error(), c.headers.error());
    EXPECT_EQ(stored(), c.stored_after);
    EXPECT_EQ(load_session(*store).value(), c.stored_after);
    // The save made meanwhile never leads to a second refresh.
    EXPECT_EQ(service->requests_to("/oauth/token").size(), 1u);
  }
}

TEST_F(AuthHeadersTest, DeeplyNestedTokenRepliesAreReadLikeAnyOther) {
  // One million bytes: 500,000 nested arrays opened and then closed.
  const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
  service->on("POST", "/oauth/token", ScriptedReply::text(400, deep, "application/json"));
  // request_token is called directly with a single form pair, so only reply handling is exercised.
  auto refused = request_token(*store, {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(refused.ok());
  // Even this deep body ends as an ordinary refusal.
  EXPECT_EQ(refused.error(), AppError(ErrorCode::unauthorized, "token_refused"));

  service->on(
      "POST", "/oauth/token",
      ScriptedReply::text(200, R"({"access_token":"A","refresh_token":"R","x":)" + deep + "}",
                          "application/json"));
  // A deeply nested unknown field beside the tokens does not stop the grant.
  auto granted = request_token(*store, {{"grant_type", "refresh_token"}});
  ASSERT_TRUE(granted.ok()) << error_code_name(granted.error().code);
  EXPECT_EQ(granted->access_token, "A");
}

TEST_F(AuthHeadersTest, FailedSaveDropsTheNewTokens) {
  const StoredSession before = StoredSession::oauth("OLD", "R1", meta_expiring_at(kNow));
  sign_in(before);
  grant(200, {{"access_token", "NEW"}, {"refresh_token", "R2"}});
  // Only writes to session_v2 fail, and they fail after the service granted new tokens.
  secrets->fail("write", "session_v2", AppError(ErrorCode::storage, "keychain_write"));
  auto headers = auth_headers(*store);
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error(), AppError(ErrorCode::storage, "keychain_write"));
  // The granted tokens are dropped, and the loaded session is still the old one.
  EXPECT_EQ(load_session(*store).value(), before);
}

TEST_F(AuthHeadersTest, LifetimeIsAPlainNonNegativeIntegerOrAnHour) {
  struct Case {
    Json expires_in;  // null: absent
    std::uint64_t expected;
  };
  // Absent, negative, fractional or string lifetimes all fall back to 3600 seconds, and 0 gives an
  // expiry equal to now. kNow plus the largest uint64 saturates at that maximum rather than
  // wrapping.
  const std::vector<Case> cases = {
      {nullptr, kNow + 3600},
      {-5, kNow + 3600},
      {1.5, kNow + 3600},
      {"3600", kNow + 3600},
      {0, kNow},
      {120, kNow + 120},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    Json body = {{"access_token", "A"}, {"refresh_token", "R"}};
    if (!c.expires_in.is_null())
      body["expires_in"] = c.expires_in;
    grant(200, body);
    auto granted = request_token(*store, {{"grant_type", "refresh_token"}});
    ASSERT_TRUE(granted.ok()) << body.dump();
    EXPECT_EQ(granted->expires_at, c.expected) << body.dump();
    EXPECT_EQ(granted->access_token, "A");
  }
}

TEST_F(AuthHeadersTest, ZeroLifetimeRefreshesAgainOnTheNextRequest) {
  // The empty access token forces the first refresh; the zero lifetime then sets the expiry to
  // kNow, which is inside the 60-second margin, so the second call refreshes again.
  sign_in(StoredSession::oauth("", "R1", meta_expiring_at(kNow)));
  grant(200, {{"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", 0}});
  ASSERT_TRUE(auth_headers(*store).ok());
  ASSERT_TRUE(auth_headers(*store).ok());
  EXPECT_EQ(service->requests_to("/oauth/token").size(), 2u);
}

TEST_F(AuthHeadersTest, BurstWithAnExpiredTokenRefreshesOnce) {
  sign_in(StoredSession::oauth("OLD", "R1", meta_expiring_at(kNow - 5)));
  ScriptedReply slow = ScriptedReply::json(200, {{"access_token", "NEW"}, {"refresh_token", "R2"}});
  slow.delay = 300ms;  // the others pile up on the lock meanwhile
  service->on("POST", "/oauth/token", slow);
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  // Every slot starts as a busy error, which each thread overwrites with its own result.
  std::vector<Result<HeaderList>> results(kThreads, AppError(ErrorCode::busy));
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { results[i] = auth_headers(*store); });
  for (auto& thread : threads)
    thread.join();
  // One token request serves all 16 threads, and every result carries the new token.
  EXPECT_EQ(service->requests_to("/oauth/token").size(), 1u);
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok());
    // The Authorization header comes first in the list.
    EXPECT_EQ(result.value().front().second, "Bearer NEW");
  }
}

TEST(FifoLock, ServesWaitersInArrivalOrder) {
  FifoLock lock;
  // The main thread takes the first ticket, so once waiter i has queued, tickets_issued is i + 2.
  lock.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      lock.lock();
      {
        std::lock_guard guard(order_mutex);
        order.push_back(i);
      }
      lock.unlock();
    });
    // Each waiter takes its ticket before the next one starts.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls for up to ten seconds for waiter i to take its ticket, so the waiters queue in index
    // order.
    while (lock.tickets_issued() < static_cast<std::uint64_t>(i) + 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(lock.tickets_issued(), static_cast<std::uint64_t>(i) + 2);
  }
  // Releasing the lock lets the waiters through one at a time in ticket order, which order then
  // records.
  lock.unlock();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace velamark
