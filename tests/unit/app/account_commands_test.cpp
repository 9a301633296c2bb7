// login, save_api_key, logout and set_team through the dispatcher, over the fake secret store;
// sign-in talks to the local HTTPS service and a browser played by the shell's URL opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "app/settings_file.hpp"
#include "app_fixture.hpp"
#include "auth/auth_store.hpp"
#include "auth/oauth_callback.hpp"
#include "auth/stored_session.hpp"
#include "command_helpers.hpp"
#include "core/clock.hpp"
#include "flows/context_store.hpp"
#include "support/fake_service.hpp"
#include "unit/auth/raw_http.hpp"

namespace velamark {
namespace {

using testing::AppFixture;
using testing::failure_of;
using testing::FakeService;
using testing::ScriptedReply;
using testing::wait_answered;

// A well-formed key: the "velamark_" prefix, then 64 characters made of 56 zeros and "abcdEF12",
// 73 characters in all. The masked summary later keeps only its last four, "EF12".
const std::string kKey = "velamark_" + std::string(56, '0') + "abcdEF12";

// An OAuth account with two teams, T1 chosen. Stored sessions are compared against this value, so
// changing it moves every expectation built on it.
SessionMeta studio_meta() {
  SessionMeta meta;
  meta.expires_at = 4'000'000'000;
  meta.client_id = "desk-client";
  meta.name = "Anna Rossi";
  meta.email = "anna@example.it";
  meta.teams = {{"T1", "Studio"}, {"T2", "Filiale"}};
  meta.team_code = "T1";
  return meta;
}

class AccountCommandsTest : public AppFixture {
 protected:
  // Seeds the session into the fake secret store, so setup finds an account already signed in.
  // This works only before setup(), because the store is made and seeded then.
  void sign_in_before_setup(const StoredSession& session) {
    seeded_secrets.push_back(
        {std::string(secret_entry::kSession), serialize_stored_session(session)});
  }
  // Runs a settings-page command and waits for its answer. The test fails if the shell did not
  // route the command or no answer came; whether the answer is ok is left to the caller.
  testing::FakeShell::Call call(const std::string& command, const std::string& args = "{}") {
    auto page_call = shell.call_command("settings", command, args);
    EXPECT_TRUE(page_call.handled);
    EXPECT_TRUE(wait_answered(page_call));
    return page_call;
  }
  // Like call, but also requires success and returns the answer's JSON, which is printed when the
  // command fails.
  std::string reply(const std::string& command, const std::string& args = "{}") {
    auto page_call = call(command, args);
    EXPECT_TRUE(page_call.answer->ok) << page_call.answer->json;
    return page_call.answer->json;
  }
  // What a fresh read of the secret store holds.
  StoredSession stored() {
    // Dropping the cached session first makes load_session go to the secret store, so the check
    // sees what was written rather than what is held in memory.
    wipe_cached_session(*state()->auth_store);
    auto session = load_session(*state()->auth_store);
    EXPECT_TRUE(session.ok());
    return session.ok() ? session.value() : StoredSession::none();
  }
  Settings settings_file() {
    return read_settings_file(dir / "config" / "settings.json").value_or(Settings{});
  }
  std::filesystem::path contexts_path() { return dir / "data" / "contexts.json"; }
};

// ---- logout ----

TEST_F(AccountCommandsTest, LogoutForgetsTheSessionTheContextsAndTheReview) {
  // An API-key account and one saved context on disk, so logout has a session, a context file and,
  // below, a held review to clear.
  sign_in_before_setup(StoredSession::api_key(kKey));
  testing::write_text(contexts_path(), encode_contexts({{"c1", "hr_payroll", unix_now()}}));
  ASSERT_TRUE(setup().ok());
  // The review's contents do not matter here, only that one is held.
  auto holder = std::make_shared<int>(0);
  *state()->current_review.lock() =
      std::shared_ptr<ReviewState>(holder, reinterpret_cast<ReviewState*>(holder.get()));

  // Logout answers the empty account summary and clears all four: the in-memory contexts, the
  // contexts file, the current review and the stored session.
  EXPECT_EQ(reply("logout"), R"({"kind":"none"})");
  EXPECT_TRUE(state()->context_store.lock().store().entries().empty());
  EXPECT_FALSE(std::filesystem::exists(contexts_path()));
  EXPECT_EQ(*state()->current_review.lock(), nullptr);
  EXPECT_TRUE(stored().is_none());
}

TEST_F(AccountCommandsTest, ALogoutTheSecretStoreRefusesIsReportedAfterTheContextsWent) {
  sign_in_before_setup(StoredSession::api_key(kKey));
  testing::write_text(contexts_path(), encode_contexts({{"c1", "hr_payroll", unix_now()}}));
  ASSERT_TRUE(setup().ok());
  // Writing and deleting both fail, so the store refuses logout whichever way it clears the stored
  // session.
  secrets->fail("write", "*", AppError(ErrorCode::storage, "keychain"));
  secrets->fail("delete", "*", AppError(ErrorCode::storage, "keychain"));
  // The store's error comes back as "code/detail", yet the contexts are already gone: they are
  // cleared before the session is touched.
  EXPECT_EQ(failure_of(call("logout")), "storage/keychain");
  EXPECT_TRUE(state()->context_store.lock().store().entries().empty());
  secrets->stop_failing();
  // With the failures lifted, a fresh read still finds the original key, so the refused logout
  // left the stored session as it was.
  EXPECT_EQ(stored(), StoredSession::api_key(kKey));
}

// ---- set_team ----

TEST_F(AccountCommandsTest, SetTeamStoresTheChosenTeamOfTheAccount) {
  sign_in_before_setup(StoredSession::oauth("AT", "RT", studio_meta()));
  ASSERT_TRUE(setup().ok());
  // The summary lists every team of the account with its name and carries the newly chosen code.
  const std::string summary_t2 =
      R"({"kind":"oauth","name":"Anna Rossi","email":"anna@example.it","teams":)"
      R"([{"tenant_code":"T1","name":"Studio"},{"tenant_code":"T2","name":"Filiale"}],)"
      R"("team_code":"T2"})";
  EXPECT_EQ(reply("set_team", R"({"code":"T2"})"), summary_t2);
  SessionMeta expected = studio_meta();
  expected.team_code = "T2";
  // Only team_code changes in the stored session; the tokens and the rest of the metadata are
  // kept.
  EXPECT_EQ(stored(), StoredSession::oauth("AT", "RT", expected));
  // The current team again: stored again, same summary.
  secrets->clear_calls();
  EXPECT_EQ(reply("set_team", R"({"code":"T2"})"), summary_t2);
  const auto calls = secrets->calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("write"); }));
}

TEST_F(AccountCommandsTest, SetTeamRefusesTeamsOfOthersAndAccountsWithoutTeams) {
  sign_in_before_setup(StoredSession::oauth("AT", "RT", studio_meta()));
  ASSERT_TRUE(setup().ok());
  // Codes must match exactly. A lower-case "t2", an unknown "T3", an empty code and "T2 " with a
  // trailing space are each refused, and the stored session stays as it was.
  for (const char* code :
       {R"({"code":"t2"})", R"({"code":"T3"})", R"({"code":""})", R"({"code":"T2 "})"})
    EXPECT_EQ(failure_of(call("set_team", code)), "forbidden/team_access_denied") << code;
  EXPECT_EQ(stored(), StoredSession::oauth("AT", "RT", studio_meta()));

  // The code is read before the account: a call without one never reaches the secret store.
  wipe_cached_session(*state()->auth_store);
  secrets->clear_calls();
  EXPECT_EQ(failure_of(call("set_team", "{}")), "(shell)");
  EXPECT_EQ(failure_of(call("set_team", R"({"code":2})")), "(shell)");
  EXPECT_TRUE(secrets->calls().empty());

  // "api_key" starts at position 9 in {"kind":"api_key",...}, so this checks that the account is
  // now an API key.
  ASSERT_EQ(reply("save_api_key", to_compact_json(Json{{"key", kKey}})).find("api_key"), 9u);
  // An API-key account has no teams and gets not_logged_in, the same answer as after logout.
  EXPECT_EQ(failure_of(call("set_team", R"({"code":"T1"})")), "not_logged_in/null");
  ASSERT_EQ(reply("logout"), R"({"kind":"none"})");
  EXPECT_EQ(failure_of(call("set_team", R"({"code":"T1"})")), "not_logged_in/null");
}

TEST_F(AccountCommandsTest, SetTeamPassesOnAnUnreadableAccount) {
  sign_in_before_setup(StoredSession::oauth("AT", "RT", studio_meta()));
  ASSERT_TRUE(setup().ok());
  // With the cache dropped and reads failing, set_team answers with the store's own error rather
  // than calling the account missing.
  wipe_cached_session(*state()->auth_store);
  secrets->fail("read", "*", AppError(ErrorCode::storage, "keychain"));
  EXPECT_EQ(failure_of(call("set_team", R"({"code":"T2"})")), "storage/keychain");
}

// ---- save_api_key ----

TEST_F(AccountCommandsTest, SaveApiKeyTrimsStoresAndOffersLaunchAtLoginOnce) {
  ASSERT_TRUE(setup().ok());
  // The spaces before the key and the newline after it are trimmed. The answer masks the key down
  // to its prefix and last four characters.
  EXPECT_EQ(reply("save_api_key", to_compact_json(Json{{"key", "  " + kKey + "\n"}})),
            R"({"kind":"api_key","masked":"velamark_••••EF12"})");
  EXPECT_EQ(stored(), StoredSession::api_key(kKey));
  // The first successful sign-in turns launch-at-login on and records in the settings file that it
  // was offered.
  EXPECT_TRUE(state()->login_item_handle->status());
  EXPECT_TRUE(settings_file().autostart_offered);

  // The user turns it off; a later sign-in does not turn it on again.
  ASSERT_TRUE(state()->login_item_handle->set_enabled(false).ok());
  // A second valid key, 64 'F's, masked to "FFFF". The offer was already made, so the disabled
  // login item stays off.
  const std::string other = "velamark_" + std::string(64, 'F');
  EXPECT_EQ(reply("save_api_key", to_compact_json(Json{{"key", other}})),
            R"({"kind":"api_key","masked":"velamark_••••FFFF"})");
  EXPECT_FALSE(state()->login_item_handle->status());
}

TEST_F(AccountCommandsTest, SaveApiKeyRefusesMalformedKeysAndChangesNothing) {
  sign_in_before_setup(StoredSession::oauth("AT", "RT", studio_meta()));
  ASSERT_TRUE(setup().ok());
  // Refused keys: one character short (the leading 'v' dropped), one too long, a 'g' outside the
  // hex digits the accepted keys use, and a wrong prefix of the right length.
  for (const std::string& key :
       {kKey.substr(1), kKey + "0", "velamark_" + std::string(63, 'a') + "g",
        "other____" + std::string(64, 'a')})
    EXPECT_EQ(failure_of(call("save_api_key", to_compact_json(Json{{"key", key}}))),
              "unauthorized/malformed_api_key")
        << key;
  // A null key fails before the command runs, as an argument error from the shell.
  EXPECT_EQ(failure_of(call("save_api_key", R"({"key":null})")), "(shell)");
  // After every refusal the OAuth session, the login item and the offer flag are all untouched.
  EXPECT_EQ(stored(), StoredSession::oauth("AT", "RT", studio_meta()));
  EXPECT_FALSE(state()->login_item_handle->status());
  EXPECT_FALSE(state()->settings.copy().autostart_offered);
}

// ---- login ----

// Sign-in against the local HTTPS service; the shell's URL opener plays the browser, which
// follows the authorize address back to the loopback listener.
class LoginCommandTest : public AccountCommandsTest {
 protected:
  // Loopback addresses skip any proxy, and SSL_CERT_FILE makes the fake service's own CA trusted
  // so its HTTPS certificate verifies. Both are set before setup() runs.
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    service = FakeService::start({.dir = dir / "pki"});
    ASSERT_TRUE(service);
    ::setenv("SSL_CERT_FILE", service->ca_file().c_str(), 1);
    // The fixture's getenv answers kBaseUrlVariable with this value, which points the app at the
    // fake service.
    base_url_variable = service->base_url();
    service->on("GET", "/oauth/client-info",
                ScriptedReply::json(200, {{"client_id", "desk-client"}}));
    service->on(
        "POST", "/oauth/token",
        ScriptedReply::json(
            200, {{"access_token", "AT-1"}, {"refresh_token", "RT-1"}, {"expires_in", 600}}));
    // The team entry has only a code, so the summary later shows "T1" as the team's name as well.
    service->on("GET", "/v1/auth/me",
                ScriptedReply::json(200, {{"name", "Anna Rossi"},
                                          {"email", "anna@example.it"},
                                          {"current_tenant_code", "T1"},
                                          {"teams", {{{"tenant_code", "T1"}}}}}));
    // Opening a URL, as the login command does with the authorize address, runs follow instead of
    // a browser.
    shell.set_url_handler([this](const std::string& url) { return follow(url); });
    ASSERT_TRUE(setup().ok());
  }
  // The browser request runs on its own thread, so the test waits for it before the service and
  // the fixture go. The certificate variable is dropped so later tests do not inherit it.
  void TearDown() override {
    if (browser.valid())
      browser.wait();
    ::unsetenv("SSL_CERT_FILE");
  }

  // Pulls redirect_uri and state from the authorize URL's query, then answers the loopback
  // listener with code C-1 and the same state, as a browser would after sign-in.
  Status follow(const std::string& url) {
    const auto query = parse_form_query(url.substr(url.find('?') + 1));
    std::string redirect, login_state;
    for (const auto& [name, value] : query) {
      if (name == "redirect_uri")
        redirect = value;
      if (name == "state")
        login_state = value;
    }
    const std::string prefix = "http://127.0.0.1:";
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
    const std::string request =
        "GET /callback?code=C-1&state=" + login_state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The request goes out on another thread and follow returns at once, so the login command is
    // not blocked while its listener waits for the callback.
    browser = std::async(std::launch::async,
                         [port, request] { return testing::send_and_read(port, request); });
    return ok_status();
  }

  std::unique_ptr<FakeService> service;
  std::future<std::string> browser;
};

TEST_F(LoginCommandTest, SignsInAsATaskAndOffersLaunchAtLogin) {
  auto page_call = shell.call_command("settings", "login");
  ASSERT_TRUE(page_call.handled);
  ASSERT_TRUE(wait_answered(page_call));
  ASSERT_TRUE(page_call.answer->ok) << page_call.answer->json;
  // The answer describes the account from /v1/auth/me, and the stored tokens are the ones the
  // token endpoint returned.
  EXPECT_EQ(page_call.answer->json,
            R"({"kind":"oauth","name":"Anna Rossi","email":"anna@example.it","teams":)"
            R"([{"tenant_code":"T1","name":"T1"}],"team_code":"T1"})");
  ASSERT_TRUE(stored().as_oauth());
  EXPECT_EQ(stored().as_oauth()->access, "AT-1");
  EXPECT_TRUE(state()->login_item_handle->status());
  EXPECT_TRUE(settings_file().autostart_offered);
  // The code C-1 is exchanged exactly once.
  EXPECT_EQ(service->requests_to("/oauth/token").size(), 1u);
}

TEST_F(LoginCommandTest, AFailedSignInAnswersItsErrorAndOffersNothing) {
  // A 404 from client-info makes sign-in fail before any browser step.
  service->on("GET", "/oauth/client-info", ScriptedReply::json(404, {{"error", "not_found"}}));
  // The failure is answered as auth_failed/client_not_configured; nothing is stored,
  // launch-at-login stays off and no offer is recorded.
  EXPECT_EQ(failure_of(call("login")), "auth_failed/client_not_configured");
  EXPECT_TRUE(stored().is_none());
  EXPECT_FALSE(state()->login_item_handle->status());
  EXPECT_FALSE(state()->settings.copy().autostart_offered);
}

}  // namespace
}  // namespace velamark
