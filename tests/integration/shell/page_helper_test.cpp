// A page helper that cannot be used (missing, not a program, not a page helper, built for
// another version): no window is shown, the shell goes on without pages, and standard error
// says why.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

// Standard error goes to a file while it lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  // What has been written so far, while it is still being captured.
  std::string so_far() const {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string text() {
    restore();
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST(PageHelper, AHelperThatCannotBeUsedShowsNoWindowAndTheShellGoesOn) {
  TempDir dir;
  {
    std::ofstream(dir / "empty.so");  // not a shared library at all
  }
  struct Case {
    std::string module;
    std::string why;  // part of what standard error says
  };
  const Case cases[] = {
      {(dir / "missing" / "velamark-web").string(), "missing/velamark-web"},
      {(dir / "empty.so").string(), "empty.so"},
      // A program that ends at once, saying nothing: tried again a few times, then given up.
      {"/bin/true", "/bin/true ended before it started"},
      {FOREIGN_WEB_HELPER, "was built for another version of Velamark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ShellHarness harness;
    harness.config.web_helper = c.module;
    harness.shell = make_system_shell(harness.config);
    Shell& shell = *harness.shell;
    bool visible = true, prepared = true, shown_again = true, posted = false;
    std::thread worker;
    CapturedStderr captured(dir / "stderr.txt");
    const int code = harness.run([&]() -> Status {
      WindowOptions options;
      options.label = "settings";
      options.page = "index.html?view=settings";
      options.width = 600;
      options.height = 600;
      options.visible = false;
      VELAMARK_TRY(shell.create_window(options));
      worker = std::thread([&] {
        // The module is loaded once the loop is free: the first show is taken, and the window
        // then stays off the screen; the attempt ends with the message on standard error.
        (void)shell.show_window("settings");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (captured.so_far().find("no window can be shown") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        visible = shell.is_window_visible("settings");
        prepared = shell.preload_page("settings");
        shown_again = shell.focus_window("settings");
        shell.post_and_wait([&] { posted = shell.is_main_thread(); });
        shell.exit(0);
      });
      return ok_status();
    });
    worker.join();
    const std::string errors = captured.text();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(prepared);
    EXPECT_FALSE(shown_again);
    EXPECT_TRUE(posted) << "the loop went on";
    EXPECT_NE(errors.find("velamark: no window can be shown: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
    // Said once, not at every try.
    EXPECT_EQ(errors.find("no window can be shown", errors.find("no window can be shown") + 1),
              std::string::npos)
        << errors;
  }
}

// The helper takes long to start on a busy machine (this one sleeps 3 s before its hello): the
// loop goes on meanwhile, so that an action that asked for its toast's page is not held up.
TEST(PageHelper, TheLoopGoesOnWhileTheHelperStarts) {
  TempDir dir;
  ShellHarness harness;
  harness.config.web_helper = SLOW_WEB_HELPER;
  harness.shell = make_system_shell(harness.config);
  Shell& shell = *harness.shell;
  std::chrono::milliseconds longest{0};
  int answers = 0;
  bool refused = false;
  std::thread worker;
  CapturedStderr captured(dir / "stderr.txt");
  const int code = harness.run([&]() -> Status {
    WindowOptions options;
    options.label = "toast";
    options.page = "index.html?view=toast";
    options.width = 360;
    options.height = 92;
    options.visible = false;
    VELAMARK_TRY(shell.create_window(options));
    worker = std::thread([&] {
      (void)shell.preload_page("toast");
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (captured.so_far().find("no window can be shown") == std::string::npos &&
             std::chrono::steady_clock::now() < end) {
        const auto asked = std::chrono::steady_clock::now();
        shell.post_and_wait([] {});
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asked));
        ++answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      refused = captured.so_far().find("was built for another version") != std::string::npos;
      shell.exit(0);
    });
    return ok_status();
  });
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(refused) << "the helper started and was refused in the end";
  EXPECT_GT(answers, 5);
  // Held for its whole load, the loop would answer after 3 s at least.
  EXPECT_LT(longest, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace velamark::testing
