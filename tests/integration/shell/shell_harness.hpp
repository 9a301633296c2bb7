#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/shell_config.hpp"

namespace velamark::testing {

// The system shell as the program configures it (the pages' policy and the windows' grant),
// with an application identifier of its own (tests run side by side on one bus), and a
// watchdog that ends the loop with code 99 when a test hangs.
class ShellHarness {
 public:
  // `page_release_delay`: how long the pages stay once no window is on screen.
  explicit ShellHarness(std::chrono::milliseconds page_release_delay = std::chrono::minutes(1))
      : config(shell_config_of(build_app_context())) {
    config.app_id = "it.velamark.shelltest.p" + std::to_string(getpid());
    config.web_helper = VELAMARK_WEB_HELPER_PATH;
    config.page_release_delay = page_release_delay;
    shell = make_system_shell(config);
  }

  int run(std::function<Status()> setup,
          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    bool done = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!wake.wait_for(lock, limit, [&] { return done; }))
        shell->exit(99);
    });
    int code = shell->run({"shell-test"}, std::move(setup));
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    wake.notify_one();
    watchdog.join();
    return code;
  }

  SystemShellConfig config;
  std::unique_ptr<Shell> shell;
};

// Calls `tick` on its own thread every `period` until stopped. `stop` does not wait (a tick may
// be waiting for the main thread that calls it); the thread is joined on destruction, after the
// loop has ended.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick)
      : thread_([this, period, tick = std::move(tick)] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, period, [this] { return stopped_; })) {
            lock.unlock();
            tick();
            lock.lock();
          }
        }) {}
  ~Ticker() {
    stop();
    thread_.join();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace velamark::testing
