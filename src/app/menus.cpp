/*
 * Builds the tray menu and the menu bar as MenuModel lists and turns clicked item ids into
 * actions. Both menus end in handle_menu_id, which compares the id against fixed strings. The tray
 * passes every id, and the menu bar passes only ids prefixed "app_".
 */
#include "app/menus.hpp"

#include "app/app.hpp"
#include "app/windows.hpp"

namespace velamark {

// The ids given here are the strings handle_menu_id matches; renaming one on only one side leaves
// the item doing nothing.
MenuModel build_tray_menu(const Settings& settings) {
  return {
      MenuItem::action("protect", "Copia protetto", settings.shortcut_protect),
      MenuItem::action("restore", "Ripristina", settings.shortcut_restore),
      MenuItem::action("screenshot", "Screenshot protetto", settings.shortcut_screenshot),
      MenuItem::separator(),
      MenuItem::action("settings", "Impostazioni…"),
      MenuItem::separator(),
      MenuItem::action("quit", "Esci da Velamark"),
  };
}

MenuModel build_app_menu() {
  MenuItem about = MenuItem::standard_item(StandardMenuItem::about, "Informazioni su Velamark");
  about.about_name = "Velamark";
  about.about_notice = "Protezione dei dati personali negli appunti e negli screenshot.";
  // Where the desktop has no quit of its own, quitting goes through the handlers as the tray
  // menu's quit does.
  MenuItem quit = MenuItem::standard_item(StandardMenuItem::quit, "Esci da Velamark");
  // The id matches the tray's quit, which handle_menu_id turns into a shell exit with status 0.
  quit.id = "quit";
  return {
      MenuItem::submenu(
          "Velamark",
          {
              about,
              MenuItem::separator(),
              MenuItem::action("app_settings", "Impostazioni…", "CmdOrCtrl+,"),
              MenuItem::separator(),
              MenuItem::standard_item(StandardMenuItem::services, "Servizi"),
              MenuItem::separator(),
              MenuItem::standard_item(StandardMenuItem::hide, "Nascondi Velamark"),
              MenuItem::standard_item(StandardMenuItem::hide_others, "Nascondi altre"),
              MenuItem::standard_item(StandardMenuItem::show_all, "Mostra tutte"),
              MenuItem::separator(),
              quit,
          }),
      MenuItem::submenu(
          "Modifica",
          {
              MenuItem::standard_item(StandardMenuItem::undo, "Annulla"),
              MenuItem::standard_item(StandardMenuItem::redo, "Ripeti"),
              MenuItem::separator(),
              MenuItem::standard_item(StandardMenuItem::cut, "Taglia"),
              MenuItem::standard_item(StandardMenuItem::copy, "Copia"),
              MenuItem::standard_item(StandardMenuItem::paste, "Incolla"),
              MenuItem::standard_item(StandardMenuItem::select_all, "Seleziona tutto"),
          }),
      MenuItem::submenu("Finestra",
                        {
                            MenuItem::standard_item(StandardMenuItem::minimize, "Riduci a icona"),
                            MenuItem::standard_item(StandardMenuItem::close_window, "Chiudi"),
                        }),
  };
}

void handle_menu_id(App& app, std::string_view id) {
  // Action items do nothing when no spawn_action flow has been registered.
  const auto spawn = [&app](Action action) {
    if (app.flows().spawn_action)
      app.flows().spawn_action(action);
  };
  // Ids are compared exactly; any id not listed, including those of the standard items, falls
  // through and does nothing.
  if (id == "quit")
    app.shell().exit(0);
  else if (id == "protect")
    spawn(Action::protect);
  else if (id == "restore")
    spawn(Action::restore);
  else if (id == "screenshot")
    spawn(Action::screenshot);
  else if (id == "settings" || id == "app_settings")
    open_settings_window(app, "");
}

void on_tray_menu_event(App& app, std::string_view id) {
  handle_menu_id(app, id);
}

void on_app_menu_event(App& app, std::string_view id) {
  // Only ids beginning with "app_" pass: "app_settings" reaches the settings branch, while "quit"
  // or "protect" from the menu bar do not. An id shorter than four characters fails the size
  // check.
  if (id.size() >= 4 && id.substr(0, 4) == "app_")
    handle_menu_id(app, id);
}

}  // namespace velamark
