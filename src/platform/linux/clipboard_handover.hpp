#pragma once

#include <chrono>

namespace velamark::gtk {

// What this program put on the clipboard lives in this process and goes with it. On the way
// out it is handed to the desktop's clipboard manager (the owner of the CLIPBOARD_MANAGER
// selection, asked to SAVE_TARGETS as ICCCM and freedesktop describe), which keeps it. Does
// nothing when this program does not own the clipboard or no manager runs. Waits for the
// manager's answer at most `limit`, turning the main loop meanwhile so that GTK can give the
// manager the content (GTK's own store waits 10 s for a manager that never answers). Main
// thread only. True when the manager confirmed.
bool hand_clipboard_to_manager(std::chrono::milliseconds limit);

}  // namespace velamark::gtk
