#include "platform/linux/program_environment.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velamark::gtk {

namespace {

// The names this process set itself, for the programs it launches.
std::vector<std::string>& own_settings() {
  static std::vector<std::string> names;
  return names;
}

void set_unless_given(const char* name, const std::string& value) {
  if (g_getenv(name))
    return;
  g_setenv(name, value.c_str(), TRUE);
  own_settings().emplace_back(name);
}

// The render node the web process would be given anyway; with none (no GPU, a virtual X
// server) the pages draw in software, and a path that is no render node says so without asking
// the GL driver.
std::string render_device() {
  std::error_code error;
  std::filesystem::directory_iterator nodes("/dev/dri", error);
  std::vector<std::string> found;
  for (; !error && nodes != std::filesystem::directory_iterator(); nodes.increment(error)) {
    const std::string name = nodes->path().filename().string();
    if (name.starts_with("renderD"))
      found.push_back(nodes->path().string());
  }
  if (found.empty())
    return "/dev/null";
  std::sort(found.begin(), found.end());
  return found.front();
}

}  // namespace

void set_program_environment() {
  // GTK's GL: the program draws nothing with it.
  set_unless_given("GDK_GL", "disable");
  // The web views' pictures in shared memory, which needs no GL in this process.
  set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Named here, the render node is not looked up through the GL driver in this process.
  set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE", render_device());
  // The pages hold little: one marker thread instead of one per core.
  set_unless_given("JSC_numberOfGCMarkers", "1");
  // The engine's watch over the system's memory, a thread that wakes every few seconds for the
  // rest of the run once a page was made: the pages are small and go when they are hidden.
  set_unless_given("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

void unset_program_environment(GAppLaunchContext* context) {
  for (const std::string& name : own_settings())
    g_app_launch_context_unsetenv(context, name.c_str());
}

char** environment_for_launch() {
  char** environment = g_get_environ();
  for (const std::string& name : own_settings())
    environment = g_environ_unsetenv(environment, name.c_str());
  return environment;
}

}  // namespace velamark::gtk
