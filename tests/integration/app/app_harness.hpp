#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/settings_file.hpp"
#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "integration/shell/shell_harness.hpp"
#include "platform/linux/keychain_store.hpp"
#include "support/memory_login_item.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {

// The application on the system shell, as the program builds it, with the shell harness's
// identifier of its own (tests run side by side on one bus), its own home folder, the secret
// store under that identifier, and the pages' release delay the test gives. Each test gives
// shortcuts on keys no other test uses.
class AppHarness {
 public:
  explicit AppHarness(std::chrono::milliseconds page_release_delay = std::chrono::minutes(1))
      : harness(page_release_delay) {
    runtime = std::make_unique<Runtime>();
    app = std::make_unique<App>(*harness.shell, *runtime);
    register_app_handlers(*app);
    env = SetupEnvironment::system();
    env.home = [this]() -> std::optional<std::filesystem::path> { return home.path(); };
    env.icon_folder = [this]() -> std::optional<std::filesystem::path> { return home / "icons"; };
    env.make_login_item = [] { return std::make_unique<MemoryLoginItem>(); };
    const std::string service = harness.config.app_id;
    env.make_secret_store = [service] { return std::make_unique<KeychainStore>(service); };
  }
  ~AppHarness() {
    for (auto& helper : helpers)
      helper.join();
    runtime.reset();  // its tasks end before the application goes
  }

  Shell& shell() { return *harness.shell; }
  const std::string& app_id() const { return harness.config.app_id; }

  // Writes settings.json with these shortcuts before the start.
  void write_settings(const std::string& protect, const std::string& restore,
                      const std::string& screenshot, bool onboarded = false) {
    Settings settings = default_settings();
    settings.onboarded = onboarded;
    settings.shortcut_protect = protect;
    settings.shortcut_restore = restore;
    settings.shortcut_screenshot = screenshot;
    auto dir = shell().app_config_dir();
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_settings_file(settings, dir.value() / kSettingsFileName).ok());
  }

  // Keeps an API-key session in the secret store before the start: someone is signed in.
  void sign_in() {
    KeychainStore secrets(app_id());
    ASSERT_TRUE(secrets
                    .write("session_v2", serialize_stored_session(StoredSession::api_key(
                                             "velamark_0123456789abcdef0123456789abcdef")))
                    .ok());
  }

  // Runs the loop: setup, then `started` on the main thread. Ends with 99 after `limit`.
  int run(std::function<void()> started,
          std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    return harness.run(
        [&]() -> Status {
          VELAMARK_TRY(setup_app(*app, {"velamark-test"}, env));
          started();
          return ok_status();
        },
        limit);
  }

  // Runs `work` on a helper thread of its own (joined at the end), which may call the shell.
  void meanwhile(std::function<void()> work) { helpers.emplace_back(std::move(work)); }

  // Runs `work` on the main thread after `delay`, from a helper thread.
  void later(std::chrono::milliseconds delay, std::function<void()> work) {
    helpers.emplace_back([this, delay, work = std::move(work)] {
      std::this_thread::sleep_for(delay);
      shell().post(work);
    });
  }

  TempDir home;
  ShellHarness harness;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<App> app;
  SetupEnvironment env;
  std::vector<std::thread> helpers;
};

}  // namespace velamark::testing
