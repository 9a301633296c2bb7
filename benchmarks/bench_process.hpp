#pragma once

// What the benchmarks that drive a session share: waiting for a condition, and starting a
// program with some more environment, its output kept or thrown away.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velamark::bench {

// Polls `check` every `step` until it holds or `limit` has passed; its last answer.
template <typename Check>
inline bool wait_for(Check check, std::chrono::milliseconds limit,
                     std::chrono::microseconds step = std::chrono::milliseconds(1)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check())
      return true;
    std::this_thread::sleep_for(step);
  }
  return check();
}

// Starts `command` (looked up in PATH) with `extra_env` before this process's environment; with
// `quiet`, its standard output and error go to /dev/null. Its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& command,
                   const std::vector<std::string>& extra_env, bool quiet = false) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e)
    env_strings.push_back(*e);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(command);
  for (auto& s : args)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace velamark::bench
