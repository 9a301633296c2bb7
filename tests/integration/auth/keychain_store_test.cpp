/*
 * Runs KeychainStore against a private Secret Service bus started by PrivateKeyring for each test,
 * and checks it from both sides: through its own read, write and remove, and through secret-tool
 * as another client. The first test covers the full lifecycle of entries. The others check that a
 * locked collection, a bus with no secret service and a bus that cannot be reached all give the
 * same unavailable error. No test ever gets a missing entry in those cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "platform/linux/keychain_store.hpp"
#include "private_keyring.hpp"

// Each test talks to its own bus; libsecret keeps one connection per process, so the tests run
// one process each (as CTest runs them).
namespace velamark {
namespace {

constexpr char kService[] = "it.velamark.desktopapp";

// Prefixes the command with this keyring's bus address so the child talks to it, and returns its
// standard output; if popen fails the result is empty.
std::string run_output(const testing::PrivateKeyring& keyring, const std::string& command) {
  std::string full = "DBUS_SESSION_BUS_ADDRESS='" + keyring.address() + "' " + command;
  FILE* pipe = popen(full.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer{};
  while (pipe != nullptr && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    out += buffer.data();
  if (pipe != nullptr)
    pclose(pipe);
  return out;
}

// Every failure case must compare equal to this one error, so a different code or detail fails the
// test.
const AppError kUnavailable(ErrorCode::storage, "keychain_unavailable");

TEST(KeychainStore, StoresReadsReplacesAndDeletesOneItemPerEntry) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.started());
  KeychainStore store(kService);

  // An absent entry is a success holding an empty optional, which is distinct from an error.
  auto missing = store.read("session_v2");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());
  EXPECT_TRUE(store.remove("session_v2").ok());  // nothing to delete is fine

  // Non-ASCII text and escaped quotes check that the value comes back byte for byte.
  const std::string value = R"({"kind":"api_key","key":"velamark_€ \"x\""})";
  ASSERT_TRUE(store.write("session_v2", value).ok());
  ASSERT_TRUE(store.write("oauth_access", "token-a").ok());
  EXPECT_EQ(store.read("session_v2").value(), value);
  // Another client finds the item by the two attributes.
  EXPECT_EQ(run_output(keyring, std::string("secret-tool lookup service ") + kService +
                                    " account oauth_access"),
            "token-a");

  ASSERT_TRUE(store.write("session_v2", R"({"kind":"none"})").ok());
  EXPECT_EQ(store.read("session_v2").value(), R"({"kind":"none"})");
  // Replacing keeps one item, not two.
  auto listing = run_output(keyring, std::string("secret-tool search --all service ") + kService +
                                         " account session_v2 2>&1");
  // Each item after the first starts with "\nlabel = ", and a listing that begins with "label = "
  // adds the first. For example, two items give 1 + 1 = 2, which fails.
  std::size_t items = 0;
  for (std::size_t at = listing.find("\nlabel = "); at != std::string::npos;
       at = listing.find("\nlabel = ", at + 1))
    ++items;
  EXPECT_EQ(items + (listing.rfind("label = ", 0) == 0 ? 1 : 0), 1u) << listing;

  // Items of another application are not ours.
  KeychainStore other("it.example.otherapp");
  // The same account under another service reads as absent, so items are matched on the service
  // attribute as well.
  EXPECT_FALSE(other.read("session_v2").value().has_value());

  ASSERT_TRUE(store.remove("session_v2").ok());
  EXPECT_FALSE(store.read("session_v2").value().has_value());
  EXPECT_EQ(store.read("oauth_access").value(), "token-a");
}

TEST(KeychainStore, LockedCollectionIsUnavailableNeverMissing) {
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.started());
  KeychainStore store(kService);
  ASSERT_TRUE(store.write("session_v2", "stored-before-lock").ok());

  ASSERT_TRUE(keyring.lock());
  // This confirms the lock took hold, so the failures below come from the locked state.
  ASSERT_TRUE(store.locked());

  auto read = store.read("session_v2");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), kUnavailable);
  // An account never written also errors rather than reading as absent.
  auto absent = store.read("oauth_refresh");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), kUnavailable);
  // Writing asks to unlock it; where no prompt can show, that is a refusal.
  auto written = store.write("session_v2", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), kUnavailable);
  // A refused write leaves the collection locked.
  EXPECT_TRUE(store.locked());
  auto removed = store.remove("session_v2");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), kUnavailable);
}

TEST(KeychainStore, BusWithoutSecretServiceIsUnavailable) {
  testing::PrivateKeyring bus_only(/*with_keyring=*/false);
  ASSERT_TRUE(bus_only.started());
  KeychainStore store(kService);
  EXPECT_FALSE(store.locked());  // nothing to unlock
  // The second read shows the failure repeats instead of changing after the first attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = store.read("session_v2");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kUnavailable);
  }
  EXPECT_EQ(store.write("session_v2", "x").error(), kUnavailable);
  EXPECT_EQ(store.remove("session_v2").error(), kUnavailable);
}

TEST(KeychainStore, DeadBusIsUnavailable) {
  // No bus listens at this path, and with DISPLAY unset no prompt can be shown.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velamark-bus", 1);
  unsetenv("DISPLAY");
  KeychainStore store(kService);
  EXPECT_EQ(store.read("session_v2").error(), kUnavailable);
  EXPECT_EQ(store.write("session_v2", "x").error(), kUnavailable);
  EXPECT_EQ(store.remove("session_v2").error(), kUnavailable);
}

}  // namespace
}  // namespace velamark
