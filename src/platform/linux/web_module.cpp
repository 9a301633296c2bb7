#include "platform/linux/web_module.hpp"

#include <dlfcn.h>

#include <string_view>
#include <system_error>

namespace velamark::gtk {

namespace {

constexpr std::string_view kModuleFile = "velamark-web.so";

}  // namespace

LoadedWebModule load_web_module(const std::filesystem::path& path) {
  LoadedWebModule loaded;
  // Its own symbols are bound at once, so a module that does not fit fails here and not in the
  // middle of a page; it is never unloaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    loaded.error = why ? why : path.string() + ": cannot be loaded";
    return loaded;
  }
  auto entry_point = reinterpret_cast<WebModuleEntryFunction>(dlsym(handle, kWebModuleEntrySymbol));
  const WebModuleEntry* entry = entry_point ? entry_point() : nullptr;
  if (!entry || !entry->interface || !entry->create_engine) {
    loaded.error =
        path.string() + " is not a page module of Velamark (no " + kWebModuleEntrySymbol + ")";
    return loaded;
  }
  if (std::string_view(entry->interface) != VELAMARK_WEB_INTERFACE) {
    loaded.error = path.string() + " was built for another version of Velamark (interface " +
                   entry->interface + ", this program needs " + VELAMARK_WEB_INTERFACE + ")";
    return loaded;
  }
  loaded.entry = entry;
  return loaded;
}

std::filesystem::path default_web_module_path(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  std::error_code error;
  if (std::filesystem::exists(folder / kModuleFile, error))
    return folder / kModuleFile;
  const std::filesystem::path installed = VELAMARK_WEB_MODULE_DIR;
  return (installed.is_absolute() ? installed : folder / installed) / kModuleFile;
}

}  // namespace velamark::gtk
