// The secret store with a locked keyring whose unlock prompt (gcr-prompter) shows on the X
// display and is answered as a user would, with xdotool.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <future>

#include "integration/auth/private_keyring.hpp"
#include "platform/linux/keychain_store.hpp"

// libsecret keeps one connection per process: each test talks to its own bus in a process of
// its own, as CTest runs them.
namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "it.velamark.desktopapp";
const AppError kUnavailable(ErrorCode::storage, "keychain_unavailable");

TEST(KeychainPrompt, WritesWaitForTheAnswerAndShareOnePrompt) {
  PrivateKeyring keyring(true, PrivateKeyring::Prompts::on_display);
  ASSERT_TRUE(keyring.started());
  KeychainStore store(kService);
  ASSERT_TRUE(store.write("session_v2", "before").ok());
  ASSERT_TRUE(keyring.lock());

  // Reading never asks: a locked keyring is unavailable at once.
  EXPECT_EQ(store.read("session_v2").error(), kUnavailable);
  EXPECT_EQ(keyring.wait_for_prompt(0ms), "");

  // Dismissed: the write fails and the keyring stays locked.
  auto refused = std::async(std::launch::async, [&] { return store.write("session_v2", "x"); });
  ASSERT_TRUE(keyring.answer_prompt(false));
  ASSERT_EQ(refused.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(refused.get().error(), kUnavailable);
  EXPECT_TRUE(store.locked());

  // Two writes meet one prompt; once it is answered both go on.
  auto first = std::async(std::launch::async, [&] { return store.write("session_v2", "after"); });
  auto second = std::async(std::launch::async, [&] { return store.write("oauth_access", "t"); });
  ASSERT_TRUE(keyring.answer_prompt(true));
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_FALSE(store.locked());
  EXPECT_EQ(store.read("session_v2").value(), "after");
  EXPECT_EQ(store.read("oauth_access").value(), "t");
}

TEST(KeychainPrompt, TheMainLoopThreadNeverWaitsForTheUser) {
  PrivateKeyring keyring(true, PrivateKeyring::Prompts::on_display);
  ASSERT_TRUE(keyring.started());
  KeychainStore store(kService);
  ASSERT_TRUE(keyring.lock());

  // This thread runs the main loop now: its write brings the prompt up and fails at once.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(store.write("session_v2", "key").error(), kUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  ASSERT_TRUE(keyring.answer_prompt(true));
  for (int i = 0; i < 100 && store.locked(); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(store.write("session_v2", "key").ok());  // the user's second try
  g_main_context_release(nullptr);

  // An unlock asked for without waiting reports the answer later.
  ASSERT_TRUE(keyring.lock());
  std::promise<bool> answer;
  store.unlock([&](bool unlocked) { answer.set_value(unlocked); });
  ASSERT_TRUE(keyring.answer_prompt(false));
  auto answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(answered.get());
  EXPECT_TRUE(store.locked());
}

}  // namespace
}  // namespace velamark::testing
