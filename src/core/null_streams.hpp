#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace velamark {

// Adds to `actions` the standard input, output and error of the child on /dev/null; false when
// one could not be added. A program this one starts may outlive it, and must not keep open the
// pipe of whoever started this one (a terminal's reader, a test runner waiting for the end of
// the output).
inline bool add_null_streams(posix_spawn_file_actions_t& actions) {
  return ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
             0 &&
         ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ==
             0 &&
         ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
}

}  // namespace velamark
