/*
 * Drives AuthStore's session handling through load_session, save_session and wipe_cached_session
 * against a FakeSecretStore that logs each read, write and delete as text. The current session
 * lives in one "session_v2" entry. When that entry is absent, a load reads four older entries in a
 * fixed order, and if they describe a session it writes session_v2 and then deletes the four. The
 * first load's outcome is cached on the store, so later loads answer without the keychain, and
 * after a failure they report no session until a save or wipe. Tests check both the returned
 * session and the exact call log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/auth_store.hpp"
#include "support/fake_secret_store.hpp"

namespace velamark {
namespace {

using testing::FakeSecretStore;

// A complete legacy metadata record; a later test shows that one holding only expires_at does not
// parse.
constexpr char kMeta[] =
    R"({"expires_at":99,"client_id":"c","name":"Anna","email":"a@x.it","teams":[],"team_code":""})";

class SessionStoreTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves into the store, so tests can still seed and
  // inspect entries; the last argument is a callable that always returns 1000.
  SessionStoreTest() {
    auto fake = std::make_unique<FakeSecretStore>();
    secrets = fake.get();
    store = std::make_unique<AuthStore>(std::move(fake), nullptr, "https://svc", std::nullopt,
                                        [] { return std::uint64_t{1000}; });
  }

  // rfind at position 0 is a prefix test, so this drops every "delete" call; equal sizes then mean
  // no delete happened.
  std::vector<std::string> reads_and_writes() const {
    std::vector<std::string> out;
    for (const auto& call : secrets->calls())
      if (call.rfind("delete", 0) != 0)
        out.push_back(call);
    return out;
  }

  FakeSecretStore* secrets;
  std::unique_ptr<AuthStore> store;
};

// The four legacy entries in the order that both migration and save delete them.
const std::vector<std::string> kLegacyDeletes = {"delete oauth_access", "delete oauth_refresh",
                                                 "delete oauth_meta", "delete api_key"};

// With nothing stored, the first load reads session_v2 and then each legacy entry and writes
// nothing; the second load is answered from the cache with no calls at all.
TEST_F(SessionStoreTest, EmptyKeychainIsNobodyAndIsReadOnce) {
  auto first = load_session(*store);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value().is_none());
  EXPECT_EQ(secrets->calls(),
            (std::vector<std::string>{"read session_v2", "read oauth_access", "read oauth_refresh",
                                      "read oauth_meta", "read api_key"}));
  secrets->clear_calls();
  ASSERT_TRUE(load_session(*store).value().is_none());
  EXPECT_TRUE(secrets->calls().empty());
  EXPECT_FALSE(secrets->get("session_v2"));
}

// When session_v2 exists, no legacy entry is read or deleted, even a present api_key.
TEST_F(SessionStoreTest, CurrentEntryIsReadAndLeftAlone) {
  secrets->put("session_v2", R"({"kind":"api_key","key":"K1"})");
  secrets->put("api_key", "OLD");
  auto loaded = load_session(*store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), StoredSession::api_key("K1"));
  EXPECT_EQ(secrets->calls(), (std::vector<std::string>{"read session_v2"}));
}

// A malformed entry is reported once and then left in place; a later save overwrites it and
// replaces the cached state.
TEST_F(SessionStoreTest, InvalidEntryFailsOnceThenReadsAsNobodyUntilSaved) {
  const std::string bad = R"({"kind":"oauth","access":"a"})";
  secrets->put("session_v2", bad);
  auto first = load_session(*store);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), AppError(ErrorCode::storage, "keychain_session_invalid"));
  EXPECT_TRUE(load_session(*store).value().is_none());
  EXPECT_EQ(secrets->get("session_v2"), bad);  // not removed

  ASSERT_TRUE(save_session(*store, StoredSession::api_key("K2")).ok());
  EXPECT_EQ(load_session(*store).value(), StoredSession::api_key("K2"));
  EXPECT_EQ(secrets->get("session_v2"), R"({"kind":"api_key","key":"K2"})");
}

// A refresh token and readable metadata are enough to migrate an OAuth session with an empty
// access token. The four deletes come last in the log, after the write.
TEST_F(SessionStoreTest, MigratesRefreshAndMetaWithoutAccess) {
  secrets->put("oauth_refresh", "R");
  secrets->put("oauth_meta", kMeta);
  auto loaded = load_session(*store);
  ASSERT_TRUE(loaded.ok());
  const auto* oauth = loaded.value().as_oauth();
  ASSERT_NE(oauth, nullptr);
  EXPECT_EQ(oauth->access, "");
  EXPECT_EQ(oauth->refresh, "R");
  EXPECT_EQ(oauth->meta.name, "Anna");
  EXPECT_EQ(secrets->get("session_v2"), serialize_stored_session(loaded.value()));
  auto calls = secrets->calls();
  std::vector<std::string> tail(calls.end() - 4, calls.end());
  EXPECT_EQ(tail, kLegacyDeletes);
  for (const char* entry : {"oauth_access", "oauth_refresh", "oauth_meta", "api_key"})
    EXPECT_FALSE(secrets->get(entry)) << entry;
}

// Unreadable metadata drops the refresh token, and the API key migrates byte for byte, surrounding
// blanks included.
TEST_F(SessionStoreTest, MigratesTheApiKeyWhenTheOldMetaDoesNotRead) {
  secrets->put("oauth_refresh", "R");
  secrets->put("oauth_meta", R"({"expires_at":1})");
  secrets->put("api_key", " key-with-blank ");
  auto loaded = load_session(*store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), StoredSession::api_key(" key-with-blank "));
  for (const char* entry : {"oauth_refresh", "oauth_meta", "api_key"})
    EXPECT_FALSE(secrets->get(entry)) << entry;
}

// An access token with metadata but no refresh token reads as no session, and nothing is written
// or deleted.
TEST_F(SessionStoreTest, IncompleteOldSessionIsNobodyAndTouchesNothing) {
  secrets->put("oauth_access", "A");
  secrets->put("oauth_meta", kMeta);
  ASSERT_TRUE(load_session(*store).value().is_none());
  EXPECT_EQ(reads_and_writes().size(), secrets->calls().size());  // no delete
  EXPECT_FALSE(secrets->get("session_v2"));
  EXPECT_TRUE(secrets->get("oauth_access"));
}

// session_v2 is written before any delete, so a failing write leaves the old api_key in place; the
// failure is cached, so the next load reports no session instead of retrying.
TEST_F(SessionStoreTest, FailedMigrationWriteKeepsTheOldEntries) {
  secrets->put("api_key", "K");
  secrets->fail("write", "*", AppError(ErrorCode::storage, "keychain_write"));
  auto loaded = load_session(*store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), AppError(ErrorCode::storage, "keychain_write"));
  EXPECT_EQ(secrets->get("api_key"), "K");
  EXPECT_TRUE(load_session(*store).value().is_none());
}

// Each case gets its own store. A read failure at any stage reaches only the first caller; the
// next load returns no session without touching the keychain.
TEST_F(SessionStoreTest, ReadFailuresAreReportedOnceToTheCallerThatMetThem) {
  struct Case {
    std::string entry;
    std::string detail;
  };
  for (const Case& c : {Case{"session_v2", "keychain_unavailable"},
                        Case{"oauth_refresh", "keychain_read"}, Case{"api_key", "keychain_read"}}) {
    auto fake = std::make_unique<FakeSecretStore>();
    fake->fail("read", c.entry, AppError(ErrorCode::storage, c.detail));
    FakeSecretStore* raw = fake.get();
    AuthStore local(std::move(fake), nullptr, "https://svc", std::nullopt, [] { return 0ull; });
    auto first = load_session(local);
    ASSERT_FALSE(first.ok()) << c.entry;
    EXPECT_EQ(first.error(), AppError(ErrorCode::storage, c.detail));
    raw->clear_calls();
    EXPECT_TRUE(load_session(local).value().is_none());
    EXPECT_TRUE(raw->calls().empty());
  }
}

// The cache keeps FIRST after the failed write, so it is only replaced once the write succeeds.
TEST_F(SessionStoreTest, FailedSaveKeepsTheCachedSessionIntact) {
  ASSERT_TRUE(save_session(*store, StoredSession::api_key("FIRST")).ok());
  secrets->fail("write", "session_v2", AppError(ErrorCode::storage, "keychain_write"));
  auto saved = save_session(*store, StoredSession::api_key("SECOND"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), AppError(ErrorCode::storage, "keychain_write"));
  EXPECT_EQ(load_session(*store).value(), StoredSession::api_key("FIRST"));
  EXPECT_EQ(secrets->get("session_v2"), R"({"kind":"api_key","key":"FIRST"})");
}

// Saving no session still writes {"kind":"none"} first, then tries all four deletes; the failing
// delete stops neither the rest nor the save.
TEST_F(SessionStoreTest, SaveDeletesOldEntriesIgnoringFailuresAndSignOutKeepsTheItem) {
  secrets->put("oauth_meta", kMeta);
  secrets->put("api_key", "OLD");
  secrets->fail("delete", "oauth_access", AppError(ErrorCode::storage, "keychain_delete"));
  ASSERT_TRUE(save_session(*store, StoredSession::none()).ok());
  auto calls = secrets->calls();
  EXPECT_EQ(calls.front(), "write session_v2");
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), kLegacyDeletes);
  EXPECT_FALSE(secrets->get("oauth_meta"));
  EXPECT_FALSE(secrets->get("api_key"));
  EXPECT_EQ(secrets->get("session_v2"), R"({"kind":"none"})");
  secrets->clear_calls();
  EXPECT_TRUE(load_session(*store).value().is_none());
  EXPECT_TRUE(secrets->calls().empty());
}

// Wiping clears only the cache, not the keychain, so the next load reads session_v2 again and
// finds K.
TEST_F(SessionStoreTest, WipeEmptiesTheCacheSoTheNextLoadReadsAgain) {
  ASSERT_TRUE(save_session(*store, StoredSession::api_key("K")).ok());
  wipe_cached_session(*store);
  EXPECT_FALSE(store->cached_session.has_value());
  wipe_cached_session(*store);  // an empty cache stays empty
  secrets->clear_calls();
  EXPECT_EQ(load_session(*store).value(), StoredSession::api_key("K"));
  EXPECT_EQ(secrets->calls(), (std::vector<std::string>{"read session_v2"}));
}

// Eight threads load at once over one legacy key. All of them see the API key, yet session_v2 is
// written exactly once, so concurrent first loads are serialised.
TEST_F(SessionStoreTest, ConcurrentFirstLoadsMigrateOnce) {
  secrets->put("api_key", "K");
  std::vector<std::thread> threads;
  std::atomic<int> api_keys{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto loaded = load_session(*store);
      if (loaded.ok() && loaded.value().as_api_key())
        ++api_keys;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(api_keys.load(), 8);
  int writes = 0;
  for (const auto& call : secrets->calls())
    writes += call == "write session_v2";
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace velamark
