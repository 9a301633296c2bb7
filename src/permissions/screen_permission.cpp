/*
 * Decides whether the screen may be captured and reports that as a one-entry status list, which
 * serializes to JSON. It also resets the system's screen-capture record by spawning the reset
 * program and polling it under a deadline.
 */
#include "permissions/screen_permission.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/null_streams.hpp"

extern char** environ;

namespace velamark {

bool screen_recording_granted(ScreenCaptureAccess& access, std::int64_t own_pid) {
  if (access.preflight())
    return true;
  auto windows = access.on_screen_windows();
  if (!windows)
    return false;
  for (const auto& window : *windows) {
    // Only another process's named window at layer 0 counts, and the first such window settles it.
    if (window.owner_pid != own_pid && window.layer == 0 && window.has_name)
      return true;
  }
  return false;
}

std::vector<PermissionStatus> permission_statuses(ScreenCaptureAccess& access, std::int64_t own_pid,
                                                  bool requested) {
  PermissionStatus status;
  status.granted = screen_recording_granted(access, own_pid);
  status.stale = !status.granted && requested;
  return {status};
}

Json serialize_permissions(const std::vector<PermissionStatus>& statuses) {
  Json list = Json::array();
  for (const auto& status : statuses) {
    Json item = Json::object();
    item["id"] = status.id;
    item["granted"] = status.granted;
    item["stale"] = status.stale;
    list.push_back(std::move(item));
  }
  return list;
}

std::vector<std::string> privacy_pane_urls() {
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security";
  return {pane + "?Privacy_ScreenCapture", pane};
}

namespace {

// Sleeps the whole interval even when a signal interrupts it.
void sleep_fully(std::chrono::milliseconds interval) {
  // 50 ms becomes {0 s, 50 000 000 ns}; nanosleep stores what remains in rest, so each retry after
  // an interruption sleeps only the remainder.
  timespec rest{static_cast<time_t>(interval.count() / 1000),
                static_cast<long>((interval.count() % 1000) * 1'000'000)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace

Status run_tccutil_reset(std::string_view app_id, std::string_view program,
                         std::chrono::milliseconds deadline) {
  const AppError failure(ErrorCode::permission_reset, "ScreenCapture");
  std::string program_text(program);
  std::string id(app_id);
  char reset[] = "reset";
  char service[] = "ScreenCapture";
  // posix_spawn wants mutable char pointers, hence the local copies and arrays; the list ends with
  // null.
  char* argv[] = {program_text.data(), reset, service, id.data(), nullptr};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return failure;
  pid_t child = -1;
  const int spawned = add_null_streams(actions) ? posix_spawn(&child, program_text.c_str(),
                                                              &actions, nullptr, argv, environ)
                                                : -1;
  // The file actions are destroyed whether or not the spawn ran.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return failure;

  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs; only an exit status of 0 counts as success.
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ok_status() : Status(failure);
    }
    if (done < 0 && errno != EINTR)
      break;
    if (std::chrono::steady_clock::now() >= until)
      break;
    sleep_fully(std::chrono::milliseconds(50));
  }
  // On timeout or a wait error the child is killed and then reaped with a blocking wait, retried
  // on EINTR, so no zombie is left.
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return failure;
}

}  // namespace velamark
