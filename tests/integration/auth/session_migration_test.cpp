// The one-time migration of the older entries through the real Secret Service: entries as an
// older version left them (written here by another client) become one current entry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "auth/auth_store.hpp"
#include "auth/auth_summary.hpp"
#include "platform/linux/keychain_store.hpp"
#include "private_keyring.hpp"

namespace velamark {
namespace {

constexpr char kService[] = "it.velamark.desktopapp";

// Reads an entry as another client sees it; stderr is discarded, so an entry that is not there
// gives an empty string.
std::string lookup(const testing::PrivateKeyring& keyring, const std::string& account) {
  std::string command = "DBUS_SESSION_BUS_ADDRESS='" + keyring.address() +
                        "' secret-tool lookup service " + kService + " account " + account +
                        " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 512> buffer{};
  while (pipe != nullptr && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    out += buffer.data();
  if (pipe != nullptr)
    pclose(pipe);
  return out;
}

// The value sits inside single quotes in the shell command. An ASSERT failure here returns only
// from this helper, though the test is still marked failed.
void store_old_entry(const testing::PrivateKeyring& keyring, const std::string& account,
                     const std::string& value) {
  std::string command = "printf '%s' '" + value + "' | secret-tool store --label=old service " +
                        kService + " account " + account;
  ASSERT_EQ(keyring.run(command), 0) << account;
}

TEST(SessionMigration, OlderEntriesBecomeOneCurrentEntry) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.started());
  store_old_entry(keyring, "oauth_access", "old-access");
  store_old_entry(keyring, "oauth_refresh", "old-refresh");
  store_old_entry(keyring, "oauth_meta",
                  R"({"expires_at":1700000000,"client_id":"c1","name":"Anna","email":"a@x.it",)"
                  R"("teams":[{"tenant_code":"T1","name":"Studio"}],"team_code":"T1"})");
  store_old_entry(keyring, "api_key", "velamark_old");

  // The keychain is handed over through a unique_ptr, so the AuthStore owns it.
  AuthStore store(std::make_unique<KeychainStore>(kService), nullptr, "https://svc", std::nullopt,
                  [] { return std::uint64_t{0}; });
  auto session = load_session(store);
  ASSERT_TRUE(session.ok()) << session.error().detail.value_or("");
  const auto* oauth = session.value().as_oauth();
  ASSERT_NE(oauth, nullptr);
  EXPECT_EQ(oauth->access, "old-access");
  EXPECT_EQ(oauth->refresh, "old-refresh");
  EXPECT_EQ(oauth->meta.teams, (std::vector<Team>{{"T1", "Studio"}}));

  // Loading has rewritten the four old entries as one serialized session and then deleted each of
  // them.
  EXPECT_EQ(lookup(keyring, "session_v2"), serialize_stored_session(session.value()));
  for (const char* old : {"oauth_access", "oauth_refresh", "oauth_meta", "api_key"})
    EXPECT_EQ(lookup(keyring, old), "") << old;

  // A new process reads the current entry.
  wipe_cached_session(store);
  // With the old entries gone, this second load can only come from session_v2.
  EXPECT_EQ(load_session(store).value(), session.value());
  // The summary reads the same migrated entry and reports an OAuth session.
  EXPECT_EQ(auth_summary(store).kind, AuthSummary::Kind::oauth);
}

}  // namespace
}  // namespace velamark
