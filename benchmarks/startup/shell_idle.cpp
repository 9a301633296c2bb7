// The shell's share of the program's start-up and idle cost, without the application: the tray
// icon "main" with its menu, and the hidden toast window with its page, as the program's setup
// builds them. Runs until it is ended (SIGTERM ends it normally).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/tray_artwork.hpp"
#include "app/tray.hpp"
#include "shell/system_shell.hpp"

int main(int argc, char** argv) {
  using namespace velamark;
  SystemShellConfig config;
  config.app_id = "it.velamark.shellidle";
  auto shell = make_system_shell(config);
  Shell* raw = shell.get();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path icons =
      std::filesystem::path(runtime ? runtime : "/tmp") / "velamark-shell-idle";
  shell->set_run_event_handler([](RunEvent& event) {
    if (event.kind == RunEventKind::exit_requested && !event.exit_code)
      event.prevent_exit = true;
  });
  return raw->run(std::vector<std::string>(argv, argv + argc), [&]() -> Status {
    VELAMARK_TRY(write_tray_icons(icons));
    TrayOptions tray;
    tray.id = "main";
    tray.icon_folder = icons.string();
    tray.icon = tray_icon_name(TrayIconKind::idle);
    tray.tooltip = "Velamark — protezione dati";
    tray.menu = {
        MenuItem::action("protect", "Copia protetto", "CommandOrControl+Control+Alt+P"),
        MenuItem::action("restore", "Ripristina", "CommandOrControl+Control+Alt+R"),
        MenuItem::action("screenshot", "Screenshot protetto", "CommandOrControl+Control+Alt+S"),
        MenuItem::separator(),
        MenuItem::action("settings", "Impostazioni…"),
        MenuItem::separator(),
        MenuItem::action("quit", "Esci da Velamark")};
    VELAMARK_TRY(raw->create_tray(tray));
    WindowOptions toast;
    toast.label = "toast";
    toast.page = "index.html?view=toast";
    toast.title = "Velamark";
    toast.width = 360;
    toast.height = 92;
    toast.resizable = false;
    toast.visible = false;
    toast.decorations = false;
    toast.always_on_top = true;
    toast.focused = false;
    toast.skip_taskbar = true;
    toast.centered = false;
    (void)raw->create_window(toast);
    return ok_status();
  });
}
