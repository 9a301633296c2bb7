#include "app/tray.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "app/app.hpp"
#include "config/app_config.hpp"
#include "core/private_file.hpp"

namespace velamark {

namespace {
namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;
  return fs::path(value);
}
}  // namespace

std::optional<fs::path> tray_icon_folder() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
    return *runtime / kAppIdentifier / "tray";
  if (auto cache = absolute_env("XDG_CACHE_HOME"))
    return *cache / kAppIdentifier / "tray";
  if (auto home = absolute_env("HOME"))
    return *home / ".cache" / kAppIdentifier / "tray";
  return std::nullopt;
}

fs::path tray_icon_file(const fs::path& folder, TrayIconKind kind, int frame) {
  switch (kind) {
    case TrayIconKind::idle:
      return folder / "idle.png";
    case TrayIconKind::failed:
      return folder / "failed.png";
    case TrayIconKind::busy:
      break;
  }
  return folder / ("busy-" + std::to_string(frame) + ".png");
}

Status write_tray_icons(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || ::chmod(folder.c_str(), 0700) != 0)
    return AppError(ErrorCode::storage, "tray_icon");
  const auto write = [&](TrayIconKind kind, int frame) -> Status {
    if (write_private_file(tray_icon_file(folder, kind, frame), tray_icon_png(kind, frame)))
      return AppError(ErrorCode::storage, "tray_icon");
    return ok_status();
  };
  VELAMARK_TRY(write(TrayIconKind::idle, 0));
  VELAMARK_TRY(write(TrayIconKind::failed, 0));
  for (int frame = 0; frame < kBusyFrameCount; ++frame)
    VELAMARK_TRY(write(TrayIconKind::busy, frame));
  return ok_status();
}

bool main_tray(App& app) {
  return app.shell().tray_exists(kMainTrayId);
}

void MainTrayTarget::show(const IndicatorState& state, const std::string& /*png*/,
                          std::string_view tooltip) {
  if (!main_tray(app_))
    return;
  const fs::path file = tray_icon_file(app_.icon_dir(), state.kind, state.frame);
  std::error_code ec;
  if (app_.icon_dir().empty() || !fs::exists(file, ec))
    return;  // a picture that is not there changes nothing, not even the tooltip
  app_.shell().set_tray_icon(kMainTrayId, file.string());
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
