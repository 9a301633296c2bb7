#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

// The page module as loaded: its entry point, or why there is none.
struct LoadedWebModule {
  const WebModuleEntry* entry = nullptr;
  std::string error;  // set when `entry` is null
  // The files that loading it mapped into the process (the module and the libraries it
  // brought: WebKit, JavaScriptCore, libsoup and theirs).
  std::set<std::string> files;
};

// Loads the page module at `path` and checks that it was built from this program's interface.
// A module that loaded stays loaded for the life of the process (its GTK types cannot be
// registered twice), whatever happens to its engines.
LoadedWebModule load_web_module(const std::filesystem::path& path);

// Once the pages are gone, the libraries the module brought stay mapped (it cannot be unloaded),
// and the pages of their code and read-only data that the pages used stay counted against the
// process. Lets those go, in the parts of the files that the process never wrote to (wherever
// it did, the loader's relocations, the pages stay): the system keeps them in its file cache and
// maps them again when the next page needs them. Returns the bytes let go.
std::size_t release_module_file_pages(const LoadedWebModule& module);

// Where the program finds its page module: beside the executable (the build tree), else in the
// installed library folder relative to it.
std::filesystem::path default_web_module_path(const std::filesystem::path& executable);

}  // namespace velamark::gtk
