// The shell's time marks for the start-up benchmark: a window counts as on screen once it is
// mapped and its page has loaded, whichever comes last, and again each time it is shown.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/app/program.hpp"
#include "shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

// The "WHAT NAME" of each mark in the trace, in order.
std::vector<std::string> marks(const std::filesystem::path& trace) {
  std::vector<std::string> found;
  std::ifstream in(trace);
  std::string what, name, at;
  while (in >> what >> name >> at)
    found.push_back(what + " " + name);
  return found;
}

bool wait_for_marks(const std::filesystem::path& trace, const std::string& mark,
                    std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    auto found = marks(trace);
    if (static_cast<std::size_t>(std::count(found.begin(), found.end(), mark)) >= count)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(StartupTrace, AWindowIsOnScreenWhenShownWithItsPageLoaded) {
  TempDir dir;
  const auto trace = dir / "trace";
  ::setenv("VELAMARK_STARTUP_TRACE", trace.c_str(), 1);
  ShellHarness harness;
  ::unsetenv("VELAMARK_STARTUP_TRACE");
  Shell& shell = *harness.shell;
  std::vector<std::string> while_hidden, after_show, after_second_show;
  std::thread worker;
  int code = harness.run([&]() -> Status {
    WindowOptions toast;
    toast.label = "toast";
    toast.page = "index.html?view=toast";
    toast.title = "velamark-trace-probe";
    toast.visible = false;
    toast.focused = false;
    VELAMARK_TRY(shell.create_window(toast));
    // Made now, not when the window is first shown: it loads while the window stays hidden.
    EXPECT_TRUE(shell.preload_page("toast"));
    // Shown at once: on screen only when its page has loaded.
    WindowOptions settings;
    settings.label = "settings";
    settings.page = "index.html?view=settings";
    settings.title = "velamark-trace-settings";
    VELAMARK_TRY(shell.create_window(settings));
    worker = std::thread([&] {
      // Loaded while hidden: not on screen yet.
      if (wait_for_marks(trace, "page toast", 1) && wait_for_marks(trace, "shown settings", 1)) {
        // Nothing more comes while it stays hidden.
        (void)holds_for(
            [&] {
              while_hidden = marks(trace);
              return std::count(while_hidden.begin(), while_hidden.end(), "shown toast") == 0;
            },
            200ms);
        shell.show_window("toast");
        if (wait_for_marks(trace, "shown toast", 1))
          after_show = marks(trace);
        shell.hide_window("toast");
        shell.show_window("toast");
        if (wait_for_marks(trace, "shown toast", 2))
          after_second_show = marks(trace);
      }
      shell.exit(0);
    });
    return ok_status();
  });
  worker.join();

  EXPECT_EQ(code, 0);
  const std::string app = harness.config.app_id;
  auto at = [&](const std::string& mark) {
    return std::find(while_hidden.begin(), while_hidden.end(), mark) - while_hidden.begin();
  };
  // The page helper is started for the first page; the two pages load in either order; the
  // hidden toast is not on screen.
  ASSERT_EQ(while_hidden.size(), 6u) << ::testing::PrintToString(while_hidden);
  EXPECT_EQ(at("shell " + app), 0);
  EXPECT_EQ(at("setup " + app), 1);
  EXPECT_EQ(at("helper started"), 2);
  EXPECT_NE(at("page toast"), 6);
  EXPECT_LT(at("page settings"), at("shown settings"));
  EXPECT_EQ(at("shown toast"), 6);
  ASSERT_FALSE(after_show.empty()) << "no mark when the window was shown";
  EXPECT_EQ(after_show.back(), "shown toast");
  ASSERT_FALSE(after_second_show.empty()) << "no mark when the window was shown again";
  EXPECT_EQ(after_second_show.size(), after_show.size() + 1);
}

}  // namespace
}  // namespace velamark::testing
