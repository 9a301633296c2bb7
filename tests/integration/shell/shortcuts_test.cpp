// Global shortcuts as X11 key grabs, pressed with xdotool from outside the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace velamark::testing {
namespace {

// One call of the shortcut handler: the accelerator as it was registered, press or release, and
// whether it ran on the main thread.
struct Press {
  std::string accelerator;
  bool pressed;
  bool on_main;
};

TEST(GlobalShortcuts, RegisteredShortcutFiresPressAndReleaseWhateverTheLocks) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::vector<Press> presses;
  std::vector<std::string> registered;
  std::thread keys;
  shell.set_shortcut_handler([&](const std::string& accelerator, bool pressed) {
    presses.push_back({accelerator, pressed, shell.is_main_thread()});
    // Six calls are three combinations, each pressed and then released; the sixth ends the loop.
    if (presses.size() == 6)
      shell.exit(0);
  });
  int code = harness.run(
      [&]() -> Status {
        // The keys below send ctrl+alt+super+p for this one, so CommandOrControl stands for Super
        // here.
        VELAMARK_TRY(shell.register_shortcut("CommandOrControl+Control+Alt+P"));
        // The same combination written another way is the same shortcut.
        VELAMARK_TRY(shell.register_shortcut("Super+Ctrl+Alt+p"));
        VELAMARK_TRY(shell.register_shortcut("Control+Shift+F7"));
        // Only the first spelling is listed: the second registration adds nothing.
        registered = shell.registered_shortcuts();
        // The key presses run on their own thread because std::system blocks, and the loop must
        // keep running to receive the grabbed keys.
        keys = std::thread([] {
          std::system("xdotool key ctrl+alt+super+p");
          // With CapsLock and then NumLock on, the grab still catches the combination.
          std::system("xdotool key Caps_Lock key ctrl+shift+F7 key Caps_Lock");
          std::system("xdotool key Num_Lock key ctrl+alt+super+p key Num_Lock");
          // Not registered: must not arrive.
          std::system("xdotool key ctrl+alt+super+q");
        });
        return ok_status();
      },
      std::chrono::seconds(20));
  keys.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(registered,
            (std::vector<std::string>{"CommandOrControl+Control+Alt+P", "Control+Shift+F7"}));
  ASSERT_EQ(presses.size(), 6u);
  // expected[i / 2] pairs each press with its release: i = 0 and 1 give the first P, 2 and 3 give
  // F7, 4 and 5 the second P; even i are presses.
  const char* expected[] = {"CommandOrControl+Control+Alt+P", "Control+Shift+F7",
                            "CommandOrControl+Control+Alt+P"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(presses[i].accelerator, expected[i / 2]) << i;
    EXPECT_EQ(presses[i].pressed, i % 2 == 0) << i;
    EXPECT_TRUE(presses[i].on_main) << i;
  }
}

// Another X client that holds Control+Alt+Super and one key until it is ended.
class Grabber {
 public:
  explicit Grabber(const char* key) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(X11_GRABBER_PROGRAM), const_cast<char*>(key), nullptr};
    if (posix_spawn(&pid_, X11_GRABBER_PROGRAM, &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing our copy of the write end lets the read below end if the child exits without
    // printing, instead of blocking.
    close(fds[1]);
    char ready[8] = {};
    // Exactly the five bytes "ready" are needed; the zeroed buffer ends the string after them, and
    // a short read or other text leaves ready_ false.
    ready_ = pid_ > 0 && read(fds[0], ready, 5) == 5 && std::string(ready) == "ready";
    close(fds[0]);
  }
  ~Grabber() { end(); }
  bool ready() const { return ready_; }
  // waitpid after SIGTERM means the grabber's process is gone when this returns; pid_ = -1 makes
  // later calls and the destructor do nothing.
  void end() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(GlobalShortcuts, CombinationHeldByAnotherClientFailsUntilItIsReleased) {
  Grabber grabber("g");
  ASSERT_TRUE(grabber.ready());
  ShellHarness harness;
  Shell& shell = *harness.shell;
  Status held = ok_status();
  // These start as errors, so a step that never runs fails its check; `after` starting as an error
  // also makes the retry loop run at least once.
  Status other = AppError(ErrorCode::storage);
  Status after = AppError(ErrorCode::storage);
  std::vector<std::string> registered_while_held;
  int code = harness.run([&]() -> Status {
    // The grabber holds Control+Alt+Super+G, so this is refused as "taken".
    held = shell.register_shortcut("CmdOrCtrl+Control+Alt+G");
    other = shell.register_shortcut("CmdOrCtrl+Control+Alt+H");
    registered_while_held = shell.registered_shortcuts();
    grabber.end();
    // The server lets the combination go once it has seen the grabber's connection close.
    for (int attempt = 0; attempt < 100 && !after.ok(); ++attempt) {
      if (attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = shell.register_shortcut("CmdOrCtrl+Control+Alt+G");
    }
    shell.exit(0);
    return ok_status();
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), AppError(ErrorCode::invalid_settings, "taken"));
  EXPECT_TRUE(other.ok());
  // A refused combination leaves nothing of itself behind.
  EXPECT_EQ(registered_while_held, std::vector<std::string>{"CmdOrCtrl+Control+Alt+H"});
  EXPECT_TRUE(after.ok());
}

TEST(GlobalShortcuts, UnparsableTextIsRefusedAsInvalid) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  Status bad = ok_status();
  int code = harness.run([&]() -> Status {
    // NoSuchKey names no key, so the text is refused as "invalid" rather than "taken".
    bad = shell.register_shortcut("Control+Alt+NoSuchKey");
    shell.exit(0);
    return ok_status();
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), AppError(ErrorCode::invalid_settings, "invalid"));
}

}  // namespace
}  // namespace velamark::testing
