#include "platform/linux/web_module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace velamark::gtk {

namespace {

constexpr std::string_view kModuleFile = "velamark-web.so";

// One mapping of the process.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string permissions;
  std::string file;               // empty for memory that is no file's
  std::size_t anonymous_kib = 0;  // pages it wrote to (copies of its own); from smaps only
};

// The process's mappings from `file`: /proc/self/maps for their ranges and files alone, or the
// slower /proc/self/smaps when their written pages are wanted too.
std::vector<Mapping> read_mappings(const char* file) {
  std::vector<Mapping> mappings;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    // A mapping's first line begins with its range ("start-end"); the lines that follow hold
    // "Key:   value kB".
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      std::istringstream fields(line);
      std::string range, offset, device, inode;
      Mapping mapping;
      fields >> range >> mapping.permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping.file);
      mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
      mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
      if (inode == "0")
        mapping.file.clear();
      mappings.push_back(std::move(mapping));
    } else if (line.starts_with("Anonymous:") && !mappings.empty()) {
      mappings.back().anonymous_kib = std::stoull(line.substr(10));
    }
  }
  return mappings;
}

std::set<std::string> mapped_files() {
  std::set<std::string> files;
  for (const Mapping& mapping : read_mappings("/proc/self/maps")) {
    if (!mapping.file.empty())
      files.insert(mapping.file);
  }
  return files;
}

}  // namespace

LoadedWebModule load_web_module(const std::filesystem::path& path) {
  LoadedWebModule loaded;
  // Its own symbols are bound at once, so a module that does not fit fails here and not in the
  // middle of a page; it is never unloaded.
  const std::set<std::string> before = mapped_files();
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
  for (const std::string& file : mapped_files()) {
    if (!before.contains(file))
      loaded.files.insert(file);
  }
  return loaded;
}

std::size_t release_module_file_pages(const LoadedWebModule& module) {
  std::size_t released = 0;
  for (const Mapping& mapping : read_mappings("/proc/self/smaps")) {
    // Only what the process never wrote: dropping a page it wrote would bring back the file's
    // page in its place. Mappings it cannot write stay that way while it runs.
    if (mapping.anonymous_kib != 0 || mapping.permissions.find('w') != std::string::npos ||
        !module.files.contains(mapping.file))
      continue;
    const std::size_t length = mapping.end - mapping.start;
    if (madvise(reinterpret_cast<void*>(mapping.start), length, MADV_DONTNEED) == 0)
      released += length;
  }
  return released;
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
