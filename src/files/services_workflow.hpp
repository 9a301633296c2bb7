#pragma once

#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace velamark {

// The folders where the file managers look for the user's own context-menu items.
struct ServicesFolders {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, or ~/.config
  // The program's own data folder, which holds the script the actions share.
  std::filesystem::path app_data;
  // $XDG_CONFIG_DIRS: where Thunar reads its default actions while the user has none.
  std::vector<std::filesystem::path> config_dirs;
};

// The files that put "Proteggi con Velamark" into each file manager's context menu, beside the
// folders they go in: the shared script, the Nautilus and Caja scripts, the Nemo action, the
// Dolphin service menu and the libfm action. Thunar's action goes into the user's uca.xml.
std::filesystem::path shared_protect_script(const ServicesFolders& folders);

// Writes the items for `executable`, or leaves them alone when every one already holds what it
// should. The files that are wholly Velamark's are all written again when any of them is
// missing or differs (scripts and service menus executable); uca.xml is rewritten, atomically
// and with every other action kept, only when its Velamark action differs, and never when it is
// malformed. True when anything was written. Each item is tried even when another fails; the
// first failure is returned (`storage`), and callers at start-up ignore it.
Result<bool> install_services_workflow(const ServicesFolders& folders,
                                       const std::filesystem::path& executable);

}  // namespace velamark
