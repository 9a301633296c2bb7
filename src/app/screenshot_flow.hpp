#pragma once

#include <string_view>

#include "clipboard/clipboard_backend.hpp"
#include "flows/action_outcome.hpp"

namespace velamark {

class App;
class ActivitySlot;
struct AppState;

// The screenshot road: makes sure the screen may be recorded (asking the system once), lets the
// user select an area with the capture program, has the service redact it, puts the redacted
// image on the clipboard and opens it for review. The tray shows the work from the end of the
// selection on, through `activity`. Success carries the redaction's figures.
ActionOutcome screenshot_flow(AppState& state, ClipboardBackend& clipboard, std::string_view domain,
                              ActivitySlot& activity, App& app);

}  // namespace velamark
