#pragma once

// Running programs from a test and watching their windows from outside.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velamark::testing {

using namespace std::chrono_literals;

// Starts a program with arguments (and extra environment entries, which win over the test's
// own) and returns its pid; the standard output goes to `out_fd` and the standard error to
// `err_fd` when they are given, and it starts in the folder `cwd` when one is given.
inline pid_t start_program(const std::vector<std::string>& argv_text,
                           const std::vector<std::string>& extra_env = {}, int out_fd = -1,
                           const std::string& cwd = {}, int err_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : argv_text)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e)
    env_text.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Whether `done` holds within `limit`, asking again every 20 ms.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether `kept` holds all through `period`, asking every 20 ms: for what must not happen, which
// no event announces; false as soon as it does not hold.
inline bool holds_for(const std::function<bool()>& kept, std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  do {
    if (!kept())
      return false;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return kept();
}

// Waits for a child up to `limit`; its exit status, or -1 when it is still running.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end)
      return -1;
    std::this_thread::sleep_for(20ms);
  }
}

// What a shell command prints on its standard output.
inline std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      text += buffer;
    pclose(pipe);
  }
  return text;
}

// What the shell command `command` prints once `wanted` holds for it, asking again every 50 ms
// for up to `limit`; its last output when it never does.
inline std::string output_when(const std::string& command,
                               const std::function<bool(const std::string&)>& wanted,
                               std::chrono::milliseconds limit = 20s) {
  std::string text;
  (void)wait_for(
      [&] {
        text = command_output(command);
        return wanted(text);
      },
      limit);
  return text;
}

// The page helper among this process's children, or 0 while there is none.
inline pid_t child_page_helper() {
  const std::string out = command_output("pgrep -P " + std::to_string(getpid()) +
                                         " -x velamark-web 2>/dev/null | head -1");
  return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

// The first web process among the page helper's children, or 0 while there is none. The
// pattern is bracketed so that it does not match the shell that runs pgrep.
inline pid_t child_web_process() {
  const pid_t helper = child_page_helper();
  if (helper <= 0)
    return 0;
  const std::string out = command_output("pgrep -P " + std::to_string(helper) +
                                         " -f '[W]ebKitWebProcess' 2>/dev/null | head -1");
  return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

// The children of `pid`, read from each of its threads' lists (the quickest look there is).
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream list(it->path() / "children");
    pid_t child = 0;
    while (list >> child)
      found.push_back(child);
  }
  return found;
}

// Whether the shell command `command` succeeds, trying again every 100 ms for up to `limit` (a
// window search can trip over a window that another test destroys meanwhile).
inline bool succeeds_within(const std::string& command, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::system(command.c_str()) == 0)
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(100ms);
  }
}

// The windows of process `pid` whose name matches `pattern` (xdotool's) and that show on the
// screen, one id a line: viewable, still there to be looked at (one gone meanwhile is not), and
// not kept out of sight with an empty shape (a borderless page window waits so for its page to
// draw).
inline std::string windows_shown(pid_t pid, const std::string& pattern) {
  return command_output("for w in $(xdotool search --all --onlyvisible --pid " +
                        std::to_string(pid) + " --name '" + pattern +
                        "' 2>/dev/null); do s=$(xwininfo -shape -id $w 2>/dev/null) && "
                        "! printf '%s' \"$s\" | grep -q 'Window shape extents: *0x0+' && "
                        "echo $w; done");
}

// Whether a window of process `pid` has this title (a pattern).
inline bool window_titled(pid_t pid, const std::string& title,
                          std::chrono::milliseconds limit = 20s) {
  return succeeds_within("xdotool search --all --pid " + std::to_string(pid) + " --name '" + title +
                             "' >/dev/null 2>&1",
                         limit);
}

// Whether the page window `label` of process `pid` is on screen. Windows carry their label as
// their role (WM_WINDOW_ROLE): a page retitles its window (the settings page names it after the
// pane it shows).
inline bool page_window_shown(pid_t pid, const std::string& label,
                              std::chrono::milliseconds limit = 20s) {
  return succeeds_within("for w in $(xdotool search --all --onlyvisible --pid " +
                             std::to_string(pid) +
                             " --name '.*' 2>/dev/null); do xprop -id $w WM_WINDOW_ROLE; done "
                             "2>/dev/null | grep -q '= \"" +
                             label + "\"$'",
                         limit);
}

// What the test session's stand-in opener and file manager were asked so far, a line each
// ("opener URI", "file-manager METHOD URI"); empty outside that session (no log named in
// VELAMARK_TEST_STAND_IN_LOG).
inline std::string stand_in_requests() {
  const char* log = std::getenv("VELAMARK_TEST_STAND_IN_LOG");
  if (!log || !*log)
    return {};
  std::ifstream in(log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the stand-ins were asked `request` (one line of their log) within `limit`.
inline bool stand_in_asked(const std::string& request, std::chrono::milliseconds limit = 20s) {
  return wait_for(
      [&] {
        std::istringstream lines(stand_in_requests());
        std::string line;
        while (std::getline(lines, line))
          if (line == request)
            return true;
        return false;
      },
      limit);
}

// The address of a local file as the desktop passes it on, for paths of plain characters.
inline std::string file_uri(const std::string& path) {
  return "file://" + path;
}

}  // namespace velamark::testing
