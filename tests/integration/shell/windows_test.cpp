// Window operations and main-thread dispatch, called from the main thread and from workers.
#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/app/program.hpp"
#include "shell_harness.hpp"

namespace velamark::testing {
namespace {

// The start callback creates the window and launches a worker that makes every other call through
// the shell while the loop runs; the worker ends the loop with exit(0), and the test expects that
// 0 back from run.
TEST(Windows, OperationsFromAWorkerAreCarriedOutOnTheMainThread) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::vector<std::string> steps;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary, of_window;
  std::vector<std::string> labels;
  bool hidden_at_start = false, shown = false, hidden_again = false, missing_refused = false;
  std::vector<std::string> order;
  std::thread worker;
  std::string geometry, icon;

  int code = harness.run([&]() -> Status {
    WindowOptions toast;
    toast.label = "toast";
    // The title is how xdotool finds this window in the probes below.
    toast.page = "index.html?view=toast";
    toast.width = 360;
    toast.height = 92;
    // hidden_at_start checks this false visibility; the label is the only one created, so labels
    // must be exactly {"toast"}.
    toast.visible = false;
    toast.decorations = false;
    toast.resizable = false;
    toast.focused = false;
    toast.always_on_top = true;
    toast.skip_taskbar = true;
    toast.centered = false;
    toast.title = "velamark-size-probe";
    VELAMARK_TRY(shell.create_window(toast));
    // The worker is joined after run returns, so its writes to the captured variables are complete
    // before the assertions read them.
    worker = std::thread([&] {
      // Every call below travels to the main thread and back.
      monitors = shell.monitors();
      primary = shell.primary_monitor();
      labels = shell.window_labels();
      hidden_at_start = !shell.is_window_visible("toast");
      // These calls replace the height of 92 given at creation; the window should end up 360 x 128
      // at (904, 36).
      shell.set_window_size("toast", 360, 128);
      shell.set_window_position("toast", 904, 36);
      shown = shell.show_window("toast") && shell.is_window_visible("toast");
      // The X server and the window manager take their time to map and place it.
      geometry = output_when(
          "xdotool search --name velamark-size-probe getwindowgeometry --shell 2>/dev/null",
          [](const std::string& text) {
            // Each key is matched together with its newline, so WIDTH=3600 or X=9040 would not
            // count as a match.
            return text.find("WIDTH=360\n") != std::string::npos &&
                   text.find("HEIGHT=128\n") != std::string::npos &&
                   text.find("X=904\n") != std::string::npos &&
                   text.find("Y=36\n") != std::string::npos;
          });
      // The window id comes from the first xdotool match, and xprop prints its _NET_WM_ICON
      // property; the predicate accepts only output that lists a 32 x 32 icon.
      icon = output_when(
          "xprop -id \"$(xdotool search --name velamark-size-probe | head -1)\" "
          "_NET_WM_ICON 2>/dev/null",
          [](const std::string& text) { return text.find("Icon (32 x 32)") != std::string::npos; });
      // Asked while the window is placed at (904, 36); its far corner is at (1264, 164), inside
      // the single 1280 x 800 monitor.
      of_window = shell.window_monitor("toast");
      hidden_again = shell.hide_window("toast") && !shell.is_window_visible("toast");
      // "nothing" was never created, so missing_refused holds only if both the show and the emit
      // return false.
      missing_refused = !shell.show_window("nothing") && !shell.emit("nothing", "toast", "null");
      // post returns without waiting; post_and_wait queues after it and waits, so both entries are
      // in order before exit(0) is called.
      shell.post([&] { order.push_back(shell.is_main_thread() ? "main:1" : "worker:1"); });
      shell.post_and_wait([&] { order.push_back(shell.is_main_thread() ? "main:2" : "worker:2"); });
      shell.exit(0);
    });
    return ok_status();
  });
  worker.join();

  EXPECT_EQ(code, 0);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, 1280);
  EXPECT_EQ(monitors[0].height, 800);
  EXPECT_EQ(monitors[0].scale, 1.0);
  ASSERT_TRUE(primary.has_value());
  // Monitor is compared with ==, so the primary monitor and the window's monitor must match the
  // listed one in every compared field.
  EXPECT_EQ(*primary, monitors[0]);
  ASSERT_TRUE(of_window.has_value());
  EXPECT_EQ(*of_window, monitors[0]);
  EXPECT_EQ(labels, std::vector<std::string>{"toast"});
  EXPECT_TRUE(hidden_at_start);
  EXPECT_TRUE(shown);
  // The borderless, fixed-size window takes the size it was given, at the place it was given.
  EXPECT_NE(geometry.find("WIDTH=360\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=128\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("X=904\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Y=36\n"), std::string::npos) << geometry;
  // Every window carries the product logo as its 32 x 32 icon.
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
  EXPECT_TRUE(hidden_again);
  EXPECT_TRUE(missing_refused);
  // Posted work runs on the main thread in the order it was posted.
  EXPECT_EQ(order, (std::vector<std::string>{"main:1", "main:2"}));
}

// The handler exits the loop on the first menu action, so run returns once ctrl+comma reaches the
// menu; the 15 seconds passed to run bound the wait.
TEST(Windows, MenuBarKeysWorkInAFocusedWindow) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::vector<std::string> clicks;
  std::thread keys;
  // Given before the loop runs, as the program does.
  shell.set_menu_bar({MenuItem::submenu(
      "Velamark", {MenuItem::standard_item(StandardMenuItem::about, "Informazioni"),
                   MenuItem::action("app_settings", "Impostazioni…", "CmdOrCtrl+,")})});
  // Records the id of the chosen item and then exits with 0; clicks is checked only after run
  // returns.
  shell.add_menu_handler([&](const std::string& id) {
    clicks.push_back(id);
    shell.exit(0);
  });
  int code = harness.run(
      [&]() -> Status {
        WindowOptions options;
        options.label = "settings";
        options.page = "index.html?view=settings";
        options.title = "velamark-keys-probe";
        options.menu_bar = true;
        VELAMARK_TRY(shell.create_window(options));
        shell.focus_window("settings");
        // The window comes on screen once its page has loaded.
        keys = std::thread([] {
          std::system(
              "xdotool search --sync --onlyvisible --name velamark-keys-probe "
              "windowfocus --sync key ctrl+comma");
        });
        return ok_status();
      },
      std::chrono::seconds(15));
  keys.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(clicks, std::vector<std::string>{"app_settings"});
  // The menu bar set before run is still reported after the loop has ended, with its one top-level
  // submenu.
  EXPECT_EQ(shell.menu_bar().size(), 1u);
}

// Both calls are made from another thread after run has already returned; the test expects each to
// come back instead of waiting for a loop that will never run again.
TEST(Windows, WorkersAreNotLeftWaitingOnceTheLoopHasEnded) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  int code = harness.run([&]() -> Status {
    shell.exit(0);
    return ok_status();
  });
  EXPECT_EQ(code, 0);
  std::atomic<bool> ran{false};
  auto answered = std::async(std::launch::async, [&] {
    shell.post_and_wait([&] { ran = true; });
    return shell.window_exists("toast");
  });
  // The 5-second wait tells a returning call from one left hanging.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(answered.get());
  // ran stays false: once the loop is gone, the task given to post_and_wait does not run.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velamark::testing
