#include "files/context_menu_items.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "config/app_config.hpp"
#include "core/utf8.hpp"
#include "files/desktop_exec.hpp"

namespace velamark {

namespace {

// The file kinds of the file flow, by extension and by MIME type.
constexpr std::array<std::string_view, 7> kExtensions = {"png", "jpg",  "jpeg", "webp",
                                                         "pdf", "docx", "txt"};
constexpr std::array<std::string_view, 6> kMimeTypes = {
    "image/png",
    "image/jpeg",
    "image/webp",
    "application/pdf",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "text/plain"};

std::string mime_type_list() {
  std::string out;
  for (std::string_view type : kMimeTypes)
    out += std::string(type) + ";";
  return out;
}

// Text that a key file or an XML file can hold as it is: UTF-8 without control characters.
bool fits_a_text_file(std::string_view text) {
  if (!is_valid_utf8(text))
    return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

// A value as GLib's key-file reader gives it back: every backslash doubled.
std::string key_file_value(std::string_view text) {
  return replace_all(text, '\\', "\\\\");
}

// As GLib escapes markup, which Thunar saves its file with: its copy of the action then reads
// the same as Velamark's.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The selection variable a script reads, with why it is preferred to the arguments.
std::string_view selection_variable(SelectionSource source) {
  switch (source) {
    case SelectionSource::nautilus:
      return "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS";
    case SelectionSource::caja:
      return "CAJA_SCRIPT_SELECTED_FILE_PATHS";
    case SelectionSource::arguments:
      break;
  }
  return {};
}

// "*.[pP][nN][gG]|*.[jJ][pP][gG]|…": the six kinds' extensions in any case, as shell patterns.
std::string any_case_extension_patterns() {
  std::string out;
  for (std::string_view extension : kExtensions) {
    out += out.empty() ? "*." : "|*.";
    for (char c : extension)
      out += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
  }
  return out;
}

}  // namespace

std::string shell_single_quoted(std::string_view text) {
  return "'" + replace_all(text, '\'', "'\\''") + "'";
}

std::string protect_script(std::string_view executable, SelectionSource source) {
  std::string script = "#!/bin/sh\n";
  script += "# " + std::string(kServicesWorkflowName) +
            ": starts Velamark once for all the chosen files, each after \"--protect\".\n";
  const std::string_view variable = selection_variable(source);
  if (!variable.empty()) {
    // The arguments are names relative to the open folder, and the file manager's command-line
    // parser has dropped any "%" sequence from them; its list of full paths is exact unless a
    // name holds a line break, which then makes it longer than the arguments.
    script += "selected=${" + std::string(variable) +
              "-}\n"
              "if [ -n \"$selected\" ]; then\n"
              "  saved_ifs=$IFS\n"
              "  IFS='\n'\n"
              "  set -f\n"
              "  count=0\n"
              "  for path in $selected; do count=$((count + 1)); done\n"
              "  if [ \"$count\" -eq \"$#\" ]; then set -- $selected; fi\n"
              "  set +f\n"
              "  IFS=$saved_ifs\n"
              "fi\n";
  }
  script +=
      "[ \"$#\" -gt 0 ] || exit 0\n"
      "for file do\n"
      "  case $file in\n"
      "    /*) ;;\n"
      "    *) file=$PWD/$file ;;\n"
      "  esac\n"
      "  set -- \"$@\" --protect \"$file\"\n"
      "  shift\n"
      "done\n"
      "exec " +
      shell_single_quoted(executable) + " \"$@\" </dev/null >/dev/null 2>&1\n";
  return script;
}

std::optional<std::string> nemo_action(std::string_view script) {
  if (!fits_a_text_file(script) || script.find('%') != std::string_view::npos)
    return std::nullopt;
  std::string action = "[Nemo Action]\n";
  action += "Name=" + std::string(kServicesWorkflowName) + "\n";
  action += "Icon-Name=" + std::string(kAppIdentifier) + "\n";
  action += "Exec=" + key_file_value(shell_single_quoted(script)) + " %F\n";
  action += "Selection=notnone\n";
  action += "Extensions=";
  for (std::string_view extension : kExtensions)
    action += "." + std::string(extension) + ";";
  action += "\n";
  return action;
}

std::optional<std::string> dolphin_service_menu(std::string_view script, std::string_view icon) {
  const auto program = desktop_exec_argument(script);
  if (!program)
    return std::nullopt;
  std::string menu = "[Desktop Entry]\n";
  menu += "Type=Service\n";
  menu += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
  menu += "MimeType=" + mime_type_list() + "\n";
  menu += "Actions=protect;\n";
  menu += "X-KDE-Priority=TopLevel\n";
  menu += "\n[Desktop Action protect]\n";
  menu += "Name=" + std::string(kServicesWorkflowName) + "\n";
  menu += "Icon=" + key_file_value(icon) + "\n";
  menu += "Exec=" + *program + " %F\n";
  return menu;
}

std::optional<std::string> file_manager_action(std::string_view script, std::string_view icon) {
  if (!fits_a_text_file(script))
    return std::nullopt;
  // "%%" is the action's own "%".
  const std::string exec =
      "Exec=" + key_file_value(replace_all(shell_single_quoted(script), '%', "%%")) + " %F\n";
  std::string action = "[Desktop Entry]\n";
  action += "Type=Action\n";
  action += "Name=" + std::string(kServicesWorkflowName) + "\n";
  action += "Icon=" + key_file_value(icon) + "\n";
  action += "Profiles=protect;protect-mixed;\n";
  // libfm shows a profile when one MIME type and one name pattern hold for every chosen file:
  // files of one kind and one extension need nothing more.
  action += "\n[X-Action-Profile protect]\n";
  action += "MimeTypes=" + mime_type_list() + "\n";
  action += "Basenames=";
  for (std::string_view extension : kExtensions)
    action += "*." + std::string(extension) + ";";
  action += "\nMatchcase=false\n";
  action += "SelectionCount=>0\n";
  action += exec;
  // Any other choice, such as a PDF with a text file, is checked by the shell: each file by its
  // extension in any case, as the file flow classifies it.
  action += "\n[X-Action-Profile protect-mixed]\n";
  action += "MimeTypes=all/allfiles;\n";
  action += "ShowIfTrue=sh -c 'for f do case $f in " + any_case_extension_patterns() +
            ") ;; *) exit 1 ;; esac; done' sh %F\n";
  action += "SelectionCount=>0\n";
  action += exec;
  return action;
}

std::optional<std::string> thunar_action(std::string_view script, std::string_view icon) {
  if (!fits_a_text_file(script))
    return std::nullopt;
  // Thunar runs the command with /bin/sh -c after replacing its "%" codes ("%%" is a "%").
  const std::string command = replace_all(shell_single_quoted(script), '%', "%%") + " %F";
  // Its patterns are matched case by case: the usual spellings of each extension.
  std::string patterns;
  for (std::string_view extension : kExtensions) {
    std::string upper(extension), capital(extension);
    for (char& c : upper)
      c = static_cast<char>(c - 'a' + 'A');
    capital[0] = upper[0];
    for (const std::string& spelling : {std::string(extension), upper, capital})
      patterns += (patterns.empty() ? "*." : ";*.") + spelling;
  }
  std::string action = "<action>\n";
  action += "\t<icon>" + xml_text(icon) + "</icon>\n";
  action += "\t<name>" + std::string(kServicesWorkflowName) + "</name>\n";
  action += "\t<submenu></submenu>\n";
  action += "\t<unique-id>" + std::string(kThunarActionId) + "</unique-id>\n";
  action += "\t<command>" + xml_text(command) + "</command>\n";
  action += "\t<description></description>\n";
  action += "\t<range>*</range>\n";
  action += "\t<patterns>" + patterns + "</patterns>\n";
  action += "\t<image-files/>\n";
  action += "\t<other-files/>\n";
  action += "\t<text-files/>\n";
  action += "</action>\n";
  return action;
}

std::string application_icon(std::string_view executable) {
  const std::filesystem::path beside =
      std::filesystem::path(executable).parent_path() / (std::string(kAppIdentifier) + ".png");
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec) && fits_a_text_file(beside.native()))
    return beside.native();
  return std::string(kAppIdentifier);
}

}  // namespace velamark
