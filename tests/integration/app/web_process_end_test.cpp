// The web process of the pages killed on the real shell: the program goes on, the toast's page
// is loaded again with a new process, and the next toast is drawn by it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "program.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

bool toast_on_screen() {
  return !windows_shown(getpid(), "^Velamark$").empty();
}

TEST(WebProcessEnd, ThePageIsLoadedAgainAndTheNextToastIsDrawnByIt) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  // Every load of the toast's page asks for the last toast.
  std::atomic<int> page_loads{0};
  const CommandBody original = *h.app->commands().find("get_last_toast");
  h.app->commands().add("get_last_toast", [&page_loads, original](CommandCall& call) {
    ++page_loads;
    return original(call);
  });
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  bool first_shown = false;
  bool replaced = false;
  bool second_shown = false;
  int loads_before = 0;
  std::thread checker;
  const int code = h.run([&] {
    show_toast(*h.app, toast);
    checker = std::thread([&] {
      first_shown = wait_for(toast_on_screen, 20s);
      wait_for([] { return !toast_on_screen(); }, 20s);
      loads_before = page_loads.load();
      const pid_t web = child_web_process();
      if (web > 0)
        ::kill(web, SIGKILL);
      // A new web process takes the page, which loads again.
      replaced =
          wait_for([&] { return child_web_process() > 0 && child_web_process() != web; }, 20s) &&
          wait_for([&] { return page_loads.load() > loads_before; }, 20s);
      h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
      second_shown = wait_for(toast_on_screen, 20s);
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(first_shown);
  EXPECT_GE(loads_before, 1);
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(second_shown);
}

}  // namespace
}  // namespace velamark::testing
