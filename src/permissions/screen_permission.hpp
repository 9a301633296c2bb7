#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {

// One on-screen window as the system's window list describes it.
struct ScreenWindowInfo {
  std::int64_t owner_pid = -1;  // -1 when the entry is missing
  std::int64_t layer = -1;      // -1 when the entry is missing
  bool has_name = false;        // a name entry is present (an empty name counts)
};

// The system's screen-recording permission. On X11 every client may read the screen, so the
// system implementation's preflight always answers yes; tests drive the other paths.
class ScreenCaptureAccess {
 public:
  virtual ~ScreenCaptureAccess() = default;
  virtual bool preflight() = 0;
  // Shows the system's prompt the first time; the answer is not used.
  virtual void request() = 0;
  // On-screen windows without desktop elements; none when the list is unavailable.
  virtual std::optional<std::vector<ScreenWindowInfo>> on_screen_windows() = 0;
};

// Whether screenshots may be taken: the preflight, else another process's named window at
// layer 0 proves that window contents are readable.
bool screen_recording_granted(ScreenCaptureAccess& access, std::int64_t own_pid);

struct PermissionStatus {
  std::string id = "screen_recording";
  bool granted = false;
  bool stale = false;  // not granted although the application already asked
};

std::vector<PermissionStatus> permission_statuses(ScreenCaptureAccess& access, std::int64_t own_pid,
                                                  bool requested);

// [{"id":..., "granted":..., "stale":...}], keys in that order.
Json serialize_permissions(const std::vector<PermissionStatus>& statuses);

// The system settings addresses of the screen-recording pane, most specific first.
std::vector<std::string> privacy_pane_urls();

inline constexpr std::string_view kTccutilPath = "/usr/bin/tccutil";

// Resets the system's screen-capture record of `app_id` with the reset program, polled every
// 50 ms and killed after `deadline`. Any failure is `permission_reset` "ScreenCapture".
Status run_tccutil_reset(std::string_view app_id, std::string_view program = kTccutilPath,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace velamark
