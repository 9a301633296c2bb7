#pragma once

#include <cstdint>

#include "api/request.hpp"
#include "app/toast_payload.hpp"
#include "shell/shell_types.hpp"

namespace velamark {

class App;
class CommandTable;
struct AppState;

// Where a toast window goes on a monitor: 16 logical pixels from the right edge (376 with the
// window's width), 36 from the top; physical pixels, halves rounded away from zero.
struct ToastPlace {
  int x = 0;
  int y = 0;
  friend bool operator==(const ToastPlace&, const ToastPlace&) = default;
};
ToastPlace toast_position(const Monitor& monitor);

// A toast asking for the screen-recording permission is taller (room for the page's button)
// and stays longer.
bool is_tall_toast(const ToastPayload& toast);

// Stores the toast, raises the generation, sizes and places the toast window, tells the page,
// shows the window and starts its auto-hide timer. Callable from any thread; never fails.
void show_toast(App& app, const ToastPayload& toast);

// The toast window, created hidden when it does not exist yet; false when it cannot be made.
bool toast_window(App& app);

// An action or a file whose outcome a toast reports has begun: the toast window's page is made
// now, beside the work, so that it is ready by the time the outcome is known.
void prepare_toast_page(App& app);

// The request context of work whose outcome a toast reports: once its request has gone out, the
// toast's page is prepared on the main loop (queued, never waited for), so that nothing of the
// pages comes before the request.
RequestContext toast_reporting_context(App& app, const AppState& state);

// The toast window went on screen with its page: the newest toast's hide timer starts (8 s for
// a tall or pointing toast, else 4 s).
void toast_shown(App& app);

// Emits "toast" with the payload to the toast window.
bool emit_toast(App& app, const ToastPayload& toast);

// Hides the toast window after 4 s (8 s when tall) unless a newer toast was shown meanwhile.
void toast_auto_hide(App& app, bool tall, std::uint64_t generation);
// The same with 8 s, for the toast that points at the tray.
void here_toast_auto_hide(App& app, std::uint64_t generation);

// get_last_toast and hide_toast.
void register_toast_commands(CommandTable& table);

}  // namespace velamark
