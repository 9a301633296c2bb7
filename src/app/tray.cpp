/*
 * Writes the tray icon pictures embedded at build time into a private folder, and paints the
 * activity indicator's states on the main tray icon. write_tray_icons writes all files, or only
 * the idle or only the other pictures, chosen by file name. MainTrayTarget changes the icon and
 * tooltip only when the tray exists and the picture's symbolic file is in the app's icon folder.
 * spawn_activity_indicator runs the indicator on a detached task until the runtime's stop token
 * ends it.
 */
#include "app/tray.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/app.hpp"
#include "config/app_config.hpp"
#include "core/private_file.hpp"

namespace velamark {

namespace {
namespace fs = std::filesystem;

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// The icon folder's files, drawn by the build (tools/render_tray_icons.cpp).
constexpr EmbeddedFile kTrayIconFiles[] = {
#include "app/tray_icon_files.inc"
};

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;
  return fs::path(value);
}
}  // namespace

std::optional<fs::path> tray_icon_folder() {
  // Relative or unset variables are skipped, falling through to the next folder in the order
  // runtime, cache, home's .cache.
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
    return *runtime / kAppIdentifier / "tray";
  if (auto cache = absolute_env("XDG_CACHE_HOME"))
    return *cache / kAppIdentifier / "tray";
  if (auto home = absolute_env("HOME"))
    return *home / ".cache" / kAppIdentifier / "tray";
  return std::nullopt;
}

Status write_tray_icons(const fs::path& folder, TrayIconSet set) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // chmod runs after creation so an existing folder is also made owner-only; it applies only to
  // the last folder, not its parents.
  if (ec || ::chmod(folder.c_str(), 0700) != 0)
    return AppError(ErrorCode::storage, "tray_icon");
  const std::string idle = tray_icon_name(TrayIconKind::idle);
  for (const EmbeddedFile& file : kTrayIconFiles) {
    // The idle picture's files are its name followed by "-" or by ".png".
    const std::string_view name = file.name;
    // With an idle name "x", the files "x-dark.png" and "x.png" are idle, but "xy.png" is not.
    const bool idle_file = name.starts_with(idle + "-") || name == idle + ".png";
    // TrayIconSet::all writes every file; idle keeps only the idle files and others only the rest.
    if (set != TrayIconSet::all && idle_file != (set == TrayIconSet::idle))
      continue;
    // The first file that fails to write ends the call with a storage error; files written before
    // it stay.
    if (write_private_file(folder / file.name, file.bytes))
      return AppError(ErrorCode::storage, "tray_icon");
  }
  return ok_status();
}

bool main_tray(App& app) {
  return app.shell().tray_exists(kMainTrayId);
}

void MainTrayTarget::show(const IndicatorState& state, std::string_view tooltip) {
  if (!main_tray(app_))
    return;
  const std::string icon = tray_icon_name(state.kind, state.frame);
  std::error_code ec;
  if (app_.icon_dir().empty() ||
      !fs::exists(app_.icon_dir() / (icon + std::string(kTrayIconSymbolic) + ".svg"), ec))
    return;  // a picture that is not there changes nothing, not even the tooltip
  app_.shell().set_tray_icon(kMainTrayId, icon);
  app_.shell().set_tray_tooltip(kMainTrayId, tooltip);
}

void spawn_activity_indicator(App& app) {
  app.runtime().spawn([&app] {
    auto state = app.state();
    if (!state)
      std::abort();  // setup registers the state before it starts the indicator
    MainTrayTarget target(app);
    run_activity_indicator(state->activity_tracker, target, app.runtime().stop_token());
  });
}

}  // namespace velamark
