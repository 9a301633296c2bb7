/*
 * Checks the account summary given to the page: how an API key is masked, how summaries serialize
 * without secrets, and how a pasted API key is trimmed, validated and saved over any earlier
 * session. The fixture moves a fake secret store into an AuthStore but keeps a raw pointer to it,
 * so tests can inject failures and read what was written. The store has no HTTP client, and its
 * clock is fixed at zero.
 */
#include <gtest/gtest.h>

#include "auth/auth_store.hpp"
#include "auth/auth_summary.hpp"
#include "support/fake_secret_store.hpp"

namespace velamark {
namespace {

using testing::FakeSecretStore;

// Sixty-four hex digits in mixed case; with the velamark_ prefix a valid key is 73 bytes, and the
// malformed keys below cut or extend it.
const std::string kHex64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

class AccountSummaryTest : public ::testing::Test {
 protected:
  AccountSummaryTest() {
    auto fake = std::make_unique<FakeSecretStore>();
    secrets = fake.get();
    store = std::make_unique<AuthStore>(std::move(fake), nullptr, "https://svc", std::nullopt,
                                        [] { return std::uint64_t{0}; });
  }
  FakeSecretStore* secrets;
  std::unique_ptr<AuthStore> store;
};

TEST(MaskedKey, ShowsThePrefixBulletsAndTheLastFourCharacters) {
  // The output always begins with velamark_ and four bullets whatever the input prefix, followed
  // by the last four characters, or by all of them when there are fewer.
  EXPECT_EQ(mask_api_key("velamark_" + kHex64), "velamark_\u2022\u2022\u2022\u2022CDEF");
  EXPECT_EQ(mask_api_key("other_0000abcd"), "velamark_\u2022\u2022\u2022\u2022abcd");
  EXPECT_EQ(mask_api_key("abc"), "velamark_\u2022\u2022\u2022\u2022abc");
  EXPECT_EQ(mask_api_key(""), "velamark_\u2022\u2022\u2022\u2022");
  // Characters, not bytes, for an old key that is not ASCII.
  EXPECT_EQ(mask_api_key("key-\u00e8\u20ac1\u00e8"),
            "velamark_\u2022\u2022\u2022\u2022\u00e8\u20ac1\u00e8");
}

TEST(SummaryJson, HoldsNoSecretAndKeepsItsOrder) {
  AuthSummary none;
  // An empty summary has kind none and no other key, and each kind keeps a fixed key order.
  EXPECT_EQ(auth_summary_to_bytes(none), R"({"kind":"none"})");
  AuthSummary key;
  key.kind = AuthSummary::Kind::api_key;
  key.masked = "velamark_\u2022\u2022\u2022\u2022abcd";
  EXPECT_EQ(auth_summary_to_bytes(key),
            "{\"kind\":\"api_key\",\"masked\":\"velamark_\u2022\u2022"
            "\u2022\u2022abcd\"}");
  AuthSummary oauth;
  oauth.kind = AuthSummary::Kind::oauth;
  oauth.name = "Anna";
  oauth.email = "a@x.it";
  oauth.teams = {{"T1", "Studio"}};
  oauth.team_code = "T1";
  EXPECT_EQ(auth_summary_to_bytes(oauth),
            R"({"kind":"oauth","name":"Anna","email":"a@x.it","teams":[{"tenant_code":"T1",)"
            R"("name":"Studio"}],"team_code":"T1"})");
}

TEST_F(AccountSummaryTest, OauthSummaryCarriesTheAccountButNoTokenNorClientId) {
  // Expiry 42, client id client-xyz and both tokens are stored, yet none of them may appear in the
  // summary.
  SessionMeta meta{42, "client-xyz", "Anna", "a@x.it", {{"T1", "Studio"}}, "T1"};
  ASSERT_TRUE(save_session(*store, StoredSession::oauth("ACCESS", "REFRESH", meta)).ok());
  std::string text = auth_summary_to_bytes(auth_summary(*store));
  EXPECT_EQ(text, R"({"kind":"oauth","name":"Anna","email":"a@x.it","teams":[{"tenant_code":"T1",)"
                  R"("name":"Studio"}],"team_code":"T1"})");
}

TEST_F(AccountSummaryTest, UnreadableKeychainIsNobody) {
  // A read failure on any key gives the none summary rather than an error.
  secrets->fail("read", "*", AppError(ErrorCode::storage, "keychain_unavailable"));
  EXPECT_EQ(auth_summary_to_bytes(auth_summary(*store)), R"({"kind":"none"})");
}

TEST_F(AccountSummaryTest, PastedKeyIsTrimmedCheckedAndReplacesAnyEarlierSession) {
  SessionMeta meta{42, "c", "Anna", "a@x.it", {}, ""};
  ASSERT_TRUE(save_session(*store, StoredSession::oauth("A", "R", meta)).ok());
  const std::string key = "velamark_" + kHex64;
  // The leading space and tab and the trailing CR, LF, no-break space and ideographic space are
  // all stripped before the format check.
  auto summary = store_api_key(*store, "  \t" + key + "\r\n\u00a0\u3000");
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->kind, AuthSummary::Kind::api_key);
  EXPECT_EQ(summary->masked, mask_api_key(key));
  // The secret now holds only the api_key session, so the earlier OAuth session is gone.
  EXPECT_EQ(secrets->get("session_v2"), R"({"kind":"api_key","key":")" + key + R"("})");
}

TEST_F(AccountSummaryTest, MalformedKeysChangeNothing) {
  // save_session accepts this short key without the format check that store_api_key applies.
  ASSERT_TRUE(save_session(*store, StoredSession::api_key("velamark_old")).ok());
  const std::vector<std::string> malformed = {
      "",
      "velamark_" + kHex64.substr(1),                                // 72 bytes
      "velamark_" + kHex64 + "0",                                    // 74 bytes
      "velamark_" + kHex64.substr(0, 63) + "g",                      // not hexadecimal
      "Velamark_" + kHex64,                                          // prefix in another case
      "velamark-" + kHex64,                                          // another separator
      "velamark_" + kHex64.substr(0, 31) + " " + kHex64.substr(32),  // blank inside
      "\u200bvelamark_" + kHex64,  // zero-width space is not white space
  };
  for (const auto& text : malformed) {
    auto summary = store_api_key(*store, text);
    ASSERT_FALSE(summary.ok()) << text;
    EXPECT_EQ(summary.error(), AppError(ErrorCode::unauthorized, "malformed_api_key"));
  }
  // After every rejected paste, the earlier key is still what the store loads and what the secret
  // holds.
  EXPECT_EQ(load_session(*store).value(), StoredSession::api_key("velamark_old"));
  EXPECT_EQ(secrets->get("session_v2"), R"({"kind":"api_key","key":"velamark_old"})");
}

TEST_F(AccountSummaryTest, FailedSaveKeepsTheStoredSession) {
  secrets->fail("write", "session_v2", AppError(ErrorCode::storage, "keychain_write"));
  auto summary = store_api_key(*store, "velamark_" + kHex64);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), AppError(ErrorCode::storage, "keychain_write"));
  // The write error is passed through unchanged, and no session appears.
  EXPECT_TRUE(load_session(*store).value().is_none());
}

}  // namespace
}  // namespace velamark
