// The real program starting with a locked keyring that holds its account: the unlock prompt
// comes up while the program is already in the tray and answering later launches; unlocked,
// it goes on signed in (the file of its first launch is protected with the stored key);
// refused, it starts signed out. The program has the keyring's private bus to itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/settings_file.hpp"
#include "auth/stored_session.hpp"
#include "core/read_file.hpp"
#include "integration/app/program.hpp"
#include "integration/auth/private_keyring.hpp"
#include "platform/linux/keychain_store.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kApiKey[] = "vlm_live_8899aabbccddeeff0011223344556677";
constexpr char kAppId[] = "it.velamark.desktopapp";

class LockedKeyringProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring.started());
    ASSERT_FALSE(keyring.display().empty());
    service = FakeService::start({.dir = pki.path()});
    ASSERT_TRUE(service);
    service->on_handler("POST", "/v1/documents/redact", [](const RecordedRequest&) {
      ScriptedReply reply;
      reply.headers = {
          {"Content-Type", "text/plain"}, {"X-PII-Entity-Count", "1"}, {"X-PII-Redacted", "true"}};
      reply.body = "Gentile [PERSONA]";
      return reply;
    });
    KeychainStore secrets(kAppId);
    ASSERT_TRUE(secrets
                    .write("session_v2",
                           serialize_stored_session(StoredSession::api_key(std::string(kApiKey))))
                    .ok());
    const auto config = home / ".config" / kAppId;
    fs::create_directories(config);
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.shortcut_protect = "Shift+Alt+Super+4";
    settings.shortcut_restore = "Shift+Alt+Super+5";
    settings.shortcut_screenshot = "Shift+Alt+Super+6";
    ASSERT_TRUE(write_settings_file(settings, config / "settings.json").ok());
    std::ofstream(letter) << "Gentile Mario Rossi";
    ASSERT_TRUE(keyring.lock());

    env = {"HOME=" + home.path().string(),
           "XDG_CONFIG_HOME=" + (home / ".config").string(),
           "XDG_DATA_HOME=" + (home / "data").string(),
           "XDG_CACHE_HOME=" + (home / "cache").string(),
           "DISPLAY=" + keyring.display(),
           "VELAMARK_BASE_URL=" + service->base_url(),
           "SSL_CERT_FILE=" + service->ca_file().string(),
           "no_proxy=127.0.0.1",
           "NO_PROXY=127.0.0.1"};
    program = start_program({VELAMARK_PROGRAM, "--protect", letter.string()}, env);
    ASSERT_GT(program, 0);

    // The prompt is up, and the program does not wait for it: its tray is there and a later
    // launch is answered.
    prompt = keyring.wait_for_prompt(30s);
    ASSERT_NE(prompt, "");
    EXPECT_TRUE(window_titled(program, "Velamark — protezione dati"));
    const pid_t later =
        start_program({VELAMARK_PROGRAM, "--protect", (docs / "archivio.zip").string()}, env);
    ASSERT_GT(later, 0);
    EXPECT_EQ(wait_exit(later, 20s), 0);
    EXPECT_TRUE(keyring.prompt_shown(prompt));
  }

  void TearDown() override {
    if (program > 0) {
      ::kill(program, SIGTERM);
      EXPECT_EQ(wait_exit(program, 20s), 0);
    }
  }

  PrivateKeyring keyring{true, PrivateKeyring::Prompts::on_display};
  TempDir pki, home, docs;
  std::unique_ptr<FakeService> service;
  const fs::path letter = docs / "lettera.txt";
  std::vector<std::string> env;
  pid_t program = -1;
  std::string prompt;  // its window
};

TEST_F(LockedKeyringProgram, UnlockedAtThePromptItGoesOnSignedIn) {
  ASSERT_TRUE(keyring.answer_prompt(true));
  // The copy's name is taken for a moment before the request (the folder is checked first):
  // wait for its content.
  EXPECT_TRUE(wait_for(
      [&] { return read_file(docs / "lettera-protetto.txt") == "Gentile [PERSONA]"; }, 30s));
  auto requests = service->requests_to("/v1/documents/redact");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Api-Key"), kApiKey);
  // Signed in: no onboarding. (This session has no tray host, so the settings window may open
  // on its general pane a moment after the start, as it does wherever the icon cannot show.)
  EXPECT_FALSE(window_titled(program, "Benvenuto in Velamark", 2s));
}

TEST_F(LockedKeyringProgram, RefusedAtThePromptItStartsSignedOut) {
  ASSERT_TRUE(keyring.answer_prompt(false));
  EXPECT_TRUE(page_window_shown(program, "settings"))
      << "prompt still shown: " << keyring.prompt_shown(prompt);
  EXPECT_FALSE(wait_for([&] { return fs::exists(docs / "lettera-protetto.txt"); }, 2s));
  EXPECT_TRUE(service->requests_to("/v1/documents/redact").empty());
}

TEST_F(LockedKeyringProgram, QuittingWhileThePromptIsUpTakesThePromptDown) {
  ::kill(program, SIGTERM);
  EXPECT_EQ(wait_exit(program, 20s), 0);
  program = -1;
  EXPECT_TRUE(wait_for([&] { return !keyring.prompt_shown(prompt); }, 15s));
}

}  // namespace
}  // namespace velamark::testing
