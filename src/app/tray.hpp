#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "activity/activity_indicator.hpp"
#include "core/result.hpp"

namespace velamark {

class App;

inline constexpr std::string_view kMainTrayId = "main";

// A private folder for the tray icon's pictures: the tray takes image files. The runtime
// folder when there is one, else the cache folder.
std::optional<std::filesystem::path> tray_icon_folder();

// The pictures of the tray's icon folder: all ten, the idle one the icon starts with, or the
// nine others (busy and failed), which the indicator shows later.
enum class TrayIconSet { all, idle, others };

// Writes the tray's icon folder (see TrayOptions: the pictures, each as a symbolic icon and in
// black and in white) into `folder`, created with mode 0700.
Status write_tray_icons(const std::filesystem::path& folder, TrayIconSet set = TrayIconSet::all);

// Whether the tray icon "main" exists.
bool main_tray(App& app);

// Paints the indicator's states on the tray icon "main".
class MainTrayTarget final : public IndicatorTarget {
 public:
  explicit MainTrayTarget(App& app) : app_(app) {}
  void show(const IndicatorState& state, std::string_view tooltip) override;

 private:
  App& app_;
};

// Starts the indicator as a detached task for the life of the process.
void spawn_activity_indicator(App& app);

}  // namespace velamark
