#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace velamark {

// The label of the item in the file managers' context menus.
inline constexpr std::string_view kServicesWorkflowName = "Proteggi con Velamark";

// The text between single quotes for a POSIX shell (and GLib's command-line parser): every
// byte kept as it is, each "'" written as '\''.
std::string shell_single_quoted(std::string_view text);

// Where a protect script finds the chosen files.
enum class SelectionSource {
  arguments,  // the paths as arguments (the actions that pass "%F")
  nautilus,   // Nautilus scripts
  caja,       // Caja scripts
};

// A POSIX shell script that starts `executable` once for all the chosen files, each path made
// absolute and preceded by "--protect", with the program's output discarded; nothing is started
// when no file was chosen. The scripts of Nautilus and Caja take their file manager's list of
// full paths, one a line, when it names as many files as the arguments: their arguments are
// names relative to the open folder, passed through a command-line parser that drops "%"
// sequences.
std::string protect_script(std::string_view executable, SelectionSource source);

// The Nemo action that runs `script` with the chosen files, for the six file kinds of the file
// flow (by extension, ".png" and so on, which Nemo matches as the end of the name in any case).
// None when Nemo could not run it: Nemo has no escape for "%" in its command, and reads the file as
// UTF-8 without control characters.
std::optional<std::string> nemo_action(std::string_view script);

// The Dolphin service menu: the same for the six kinds' MIME types. None when the path cannot
// be written in an Exec line (not UTF-8, or a control character). `icon` is the application's
// icon: its name in the icon theme, or a picture's path (see `application_icon`).
std::optional<std::string> dolphin_service_menu(std::string_view script,
                                                std::string_view icon = kAppIdentifier);

// The file-manager action of PCManFM-Qt and the other libfm file managers: the same, shown
// when every chosen file has one of the six kinds' extensions, in any case: for files of one
// kind by their MIME type and extension, for any other choice by a shell test. `icon` as for
// the service menu.
std::optional<std::string> file_manager_action(std::string_view script,
                                               std::string_view icon = kAppIdentifier);

// Thunar's custom action, one <action> element in the layout Thunar saves, identified by
// kThunarActionId. None when the path cannot be written in Thunar's file.
inline constexpr std::string_view kThunarActionId = "it.velamark.desktopapp.protect";
std::optional<std::string> thunar_action(std::string_view script,
                                         std::string_view icon = kAppIdentifier);

// The application's icon as the items name it for `executable`: the icon theme's name, or, for
// a program run from its build folder (the icon's picture beside it, which no theme holds), the
// picture's path. Nemo's actions take a theme name only and keep the name.
std::string application_icon(std::string_view executable);

}  // namespace velamark
