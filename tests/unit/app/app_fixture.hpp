/*
 * Builds the application around a recording shell, a clock the test moves by hand and a temporary
 * folder, and hands setup its environment through lambdas. Setup asks for the secret store, which
 * is then made and seeded from seeded_secrets; login items live in memory, and the only
 * environment variable visible is the base URL one. Tests fill seeded_secrets and
 * base_url_variable first, then call setup(), which runs the application's setup and then the
 * first posted work. spawn_action is replaced by a recorder, so an action start only adds to
 * actions under the mutex.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "support/fake_secret_store.hpp"
#include "support/fake_shell.hpp"
#include "support/manual_clock.hpp"
#include "support/memory_login_item.hpp"
#include "support/scripted_screen_access.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {

// The application over the recording shell, a runtime on a clock the test moves, and
// temporary folders; the flows' entry points record what they were asked to start.
class AppFixture : public ::testing::Test {
 protected:
  // Members start in declaration order (dir, shell, clock, runtime, app), so the folder, the shell
  // and the clock exist before the runtime and the app that use them.
  AppFixture()
      : clock(std::make_shared<ManualClock>()),
        runtime(std::make_unique<Runtime>(clock)),
        app(std::make_unique<App>(shell, *runtime)) {
    shell.set_app_dirs(dir / "config", dir / "data");
    shell.set_monitors({Monitor{"fake", 0, 0, 1920, 1080, 1.0}});
    register_app_handlers(*app);
    // The record is guarded by mutex, which started_actions also takes before it returns a copy.
    app->flows().spawn_action = [this](Action action) {
      std::lock_guard lock(mutex);
      actions.push_back(action);
    };
    // Every name except kBaseUrlVariable reads as unset, so the host's environment cannot reach
    // setup.
    env.getenv = [this](std::string_view name) -> std::optional<std::string> {
      if (name == kBaseUrlVariable)
        return base_url_variable;
      return std::nullopt;
    };
    env.home = [this]() -> std::optional<std::filesystem::path> { return dir / "home"; };
    env.executable = []() -> std::optional<std::filesystem::path> {
      return std::filesystem::path("/usr/bin/velamark");
    };
    env.icon_folder = [this]() -> std::optional<std::filesystem::path> { return dir / "icons"; };
    env.make_login_item = [] { return std::make_unique<MemoryLoginItem>(); };
    env.make_screen_access = [this] { return screen_access; };
    env.platform = "linux";
    // Setup calls this to make the store, and the raw pointer lets tests script failures on it
    // afterwards. The seeds are put in here, which is why they have to be in place before setup.
    env.make_secret_store = [this] {
      auto store = std::make_unique<FakeSecretStore>();
      secrets = store.get();
      for (const auto& [account, value] : seeded_secrets)
        store->put(account, value);
      return store;
    };
  }
  ~AppFixture() override {
    runtime.reset();  // stops and joins the tasks before the application goes
  }

  // Setup, then the steps that follow the account's answer through the loop.
  Status setup(std::vector<std::string> args = {"velamark"}) {
    Status status = setup_app(*app, args, env);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only after a successful setup, posted work is run until a batch actually runs something or
    // 10 seconds pass; either way the status returned is setup_app's.
    while (status.ok() && shell.run_posted() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
  }
  std::shared_ptr<AppState> state() { return app->state(); }
  std::vector<Action> started_actions() {
    std::lock_guard lock(mutex);
    return actions;
  }

  TempDir dir;
  FakeShell shell;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<App> app;
  SetupEnvironment env;
  std::optional<std::string> base_url_variable;
  std::vector<std::pair<std::string, std::string>> seeded_secrets;  // put before setup
  FakeSecretStore* secrets = nullptr;                               // owned by the state
  std::shared_ptr<ScriptedScreenAccess> screen_access = std::make_shared<ScriptedScreenAccess>();
  std::mutex mutex;
  std::vector<Action> actions;
};

}  // namespace velamark::testing
