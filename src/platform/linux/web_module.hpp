#pragma once

#include <filesystem>
#include <string>

#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

// The page module as loaded: its entry point, or why there is none.
struct LoadedWebModule {
  const WebModuleEntry* entry = nullptr;
  std::string error;  // set when `entry` is null
};

// Loads the page module at `path` and checks that it was built from this program's interface.
// A module that loaded stays loaded for the life of the process (its GTK types cannot be
// registered twice), whatever happens to its engines.
LoadedWebModule load_web_module(const std::filesystem::path& path);

// Where the program finds its page module: beside the executable (the build tree), else in the
// installed library folder relative to it.
std::filesystem::path default_web_module_path(const std::filesystem::path& executable);

}  // namespace velamark::gtk
