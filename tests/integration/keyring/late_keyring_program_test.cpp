// The real program starting while the Secret Service answers late (its daemon held up for a
// second): the file of its first launch and the file of a second launch that comes meanwhile
// are both protected, the first launch's first, each with the stored key.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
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

// The keyring daemon is paused with SIGSTOP, the program is launched for a.txt, and 300 ms later
// it is launched again for b.txt. The daemon is resumed one second after the first launch. Both
// copies must then appear, requested in launch order and each with the stored key.
TEST(LateKeyringProgram, FilesOfLaunchesDuringStartUpAreAllProtectedInOrder) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.started());
  // The pid must be positive because it is signalled below; kill() with 0 would stop the test's
  // own process group.
  ASSERT_GT(keyring.keyring_pid(), 0);
  ASSERT_FALSE(keyring.display().empty());
  TempDir pki, home, docs;
  auto service = FakeService::start({.dir = pki.path()});
  ASSERT_TRUE(service);
  // The reply body depends on the request, "(a)" when it holds Mario and "(b)" otherwise, so each
  // copy shows which request produced it.
  service->on_handler("POST", "/v1/documents/redact", [](const RecordedRequest& request) {
    ScriptedReply reply;
    reply.headers = {
        {"Content-Type", "text/plain"}, {"X-PII-Entity-Count", "1"}, {"X-PII-Redacted", "true"}};
    reply.body = request.body.find("Mario") != std::string::npos ? "Gentile [PERSONA] (a)"
                                                                 : "Gentile [PERSONA] (b)";
    return reply;
  });
  KeychainStore secrets(kAppId);
  // The session is stored while the daemon still answers; the program must read it back after the
  // pause.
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
  std::ofstream(docs / "a.txt") << "Gentile Mario Rossi";
  std::ofstream(docs / "b.txt") << "Gentile Anna Bianchi";
  // Points the program at the temporary home, the keyring's display, the fake service and its CA;
  // no_proxy keeps loopback requests off any proxy.
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "DISPLAY=" + keyring.display(),
                                        "VELAMARK_BASE_URL=" + service->base_url(),
                                        "SSL_CERT_FILE=" + service->ca_file().string(),
                                        "no_proxy=127.0.0.1",
                                        "NO_PROXY=127.0.0.1"};

  // The Secret Service stops answering for a second from before the program starts.
  ASSERT_EQ(::kill(keyring.keyring_pid(), SIGSTOP), 0);
  // The clock starts before the first launch, so sleep_until ends the pause about one second after
  // it however long start_program takes.
  const auto started = std::chrono::steady_clock::now();
  const pid_t program =
      start_program({VELAMARK_PROGRAM, "--protect", (docs / "a.txt").string()}, env);
  ASSERT_GT(program, 0);
  // The gap puts the second launch inside the pause.
  std::this_thread::sleep_for(300ms);
  const pid_t later =
      start_program({VELAMARK_PROGRAM, "--protect", (docs / "b.txt").string()}, env);
  ASSERT_GT(later, 0);
  std::this_thread::sleep_until(started + 1s);
  ASSERT_EQ(::kill(keyring.keyring_pid(), SIGCONT), 0);
  // The second launch is expected to end with code 0 within 20 s of the daemon resuming.
  EXPECT_EQ(wait_exit(later, 20s), 0);

  // Both copies must hold their own reply, each matched to its file, within 30 s.
  EXPECT_TRUE(wait_for(
      [&] {
        return read_file(docs / "a-protetto.txt") == "Gentile [PERSONA] (a)" &&
               read_file(docs / "b-protetto.txt") == "Gentile [PERSONA] (b)";
      },
      30s));
  auto requests = service->requests_to("/v1/documents/redact");
  // Exactly two requests arrive, and index 0 carrying Mario Rossi shows the first launch's file
  // went out first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("Mario Rossi"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Anna Bianchi"), std::string::npos);
  for (const auto& request : requests)
    EXPECT_EQ(request.header("X-Api-Key"), kApiKey);

  ::kill(program, SIGTERM);
  // The first launch is still running and must end with code 0 on SIGTERM.
  EXPECT_EQ(wait_exit(program, 20s), 0);
}

}  // namespace
}  // namespace velamark::testing
