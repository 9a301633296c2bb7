// What the program leaves on the clipboard outlives it through the desktop's clipboard manager,
// and a manager that never answers does not hold up the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "integration/app/program.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "shell_harness.hpp"
#include "support/xclip.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

// A test's clipboard manager, reporting on a pipe.
class Manager {
 public:
  explicit Manager(const std::string& mode) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    pid_ = start_program({CLIPBOARD_MANAGER_PROGRAM, mode}, {}, fds[1]);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Manager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 5s);
    }
    if (out_ >= 0)
      close(out_);
  }

  // The next line it printed, or "" when none came within `limit`.
  std::string next_line(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto cut = buffer_.find('\n'); cut != std::string::npos) {
        std::string line = buffer_.substr(0, cut);
        buffer_.erase(0, cut + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      char chunk[256];
      ssize_t got = 0;
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
          (got = read(out_, chunk, sizeof chunk)) <= 0)
        return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(ClipboardHandover, TheManagerKeepsTheTextAfterTheProgramHasEnded) {
  Manager manager("answer");
  ASSERT_EQ(manager.next_line(), "ready");
  const std::string text = "Gentile [PERSONA_1], il bonifico è partito.";
  pid_t program =
      start_program({SHELL_INSTANCE_PROGRAM, "--clipboard", text},
                    {"VELAMARK_TEST_APP_ID=it.velamark.handover.p" + std::to_string(getpid())});
  ASSERT_GT(program, 0);
  EXPECT_EQ(wait_exit(program, 20s), 0);
  EXPECT_EQ(manager.next_line(), "asked");
  EXPECT_EQ(manager.next_line(), "saved " + text);
  // The program is gone: only the manager can answer now.
  EXPECT_EQ(xclip_read(), text);
}

TEST(ClipboardHandover, AManagerThatNeverAnswersDoesNotHoldUpTheEnd) {
  Manager manager("silent");
  ASSERT_EQ(manager.next_line(), "ready");
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::chrono::steady_clock::time_point asked_to_end;
  Status written = ok_status();
  const int code = harness.run([&]() -> Status {
    written = SystemClipboard(shell).write_text("[PERSONA_1]");
    asked_to_end = std::chrono::steady_clock::now();
    shell.exit(0);
    return ok_status();
  });
  const auto ending = std::chrono::steady_clock::now() - asked_to_end;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(manager.next_line(), "asked");  // the text was offered to it
  EXPECT_LT(ending, 1s);
}

}  // namespace
}  // namespace velamark::testing
