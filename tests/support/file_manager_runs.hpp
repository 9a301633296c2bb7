#pragma once

// Runs Velamark's context-menu item of each file manager the way that file manager runs it,
// with GLib standing in for the file managers' own parsing (they are GLib programs, or follow
// the same rules), as measured on Debian 12:
// - Nautilus and Caja run their script in the open folder with the names relative to it as
//   arguments, after a command-line parser that drops every "%" and the character after it, and
//   put the exact full paths, one a line, into their own variable (Caja sets Nautilus's too);
// - Thunar replaces "%F" in its command by the quoted paths and "%%" by "%", and runs it with
//   /bin/sh -c;
// - Nemo replaces "%F" in its Exec by the quoted paths and splits the line into arguments;
// - PCManFM-Qt does the same with "%%" for "%";
// - Dolphin reads its service menu's Exec by the desktop-entry rules (here GIO's).

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/services_workflow.hpp"

namespace velamark::testing {

enum class FileManager { nautilus, caja, thunar, nemo, pcmanfm_qt, dolphin };

inline constexpr FileManager kFileManagers[] = {FileManager::nautilus,   FileManager::caja,
                                                FileManager::thunar,     FileManager::nemo,
                                                FileManager::pcmanfm_qt, FileManager::dolphin};

inline const char* file_manager_name(FileManager manager) {
  switch (manager) {
    case FileManager::nautilus:
      return "nautilus";
    case FileManager::caja:
      return "caja";
    case FileManager::thunar:
      return "thunar";
    case FileManager::nemo:
      return "nemo";
    case FileManager::pcmanfm_qt:
      return "pcmanfm-qt";
    case FileManager::dolphin:
      return "dolphin";
  }
  return "";
}

namespace file_manager_runs {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string quoted(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> q(g_shell_quote(text.c_str()), g_free);
  return q.get();
}

// A key of a key file as GLib's reader gives it.
inline std::string key_value(const fs::path& file, const char* group, const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (char* text = g_key_file_get_string(keys, group, key, nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(keys);
  return value;
}

// A command with "%F" replaced by the quoted paths and, where the format has it, "%%" by "%".
inline std::string expand(const std::string& command, const std::vector<fs::path>& files,
                          bool percent_escape) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size()) {
      if (command[i + 1] == 'F') {
        for (std::size_t n = 0; n < files.size(); ++n)
          out += (n ? " " : "") + quoted(files[n].string());
        ++i;
        continue;
      }
      if (command[i + 1] == '%' && percent_escape) {
        out += '%';
        ++i;
        continue;
      }
    }
    out += command[i];
  }
  return out;
}

// Runs argv (looked up in PATH) in `cwd` with `env` added to the environment, and waits for it;
// true when it exited with 0.
inline bool run(const std::vector<std::string>& argv, const fs::path& cwd,
                const std::vector<std::string>& env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char** environment = g_get_environ();
  for (const auto& e : env) {
    const auto eq = e.find('=');
    environment =
        g_environ_setenv(environment, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gint status = -1;
  const bool spawned = g_spawn_sync(cwd.c_str(), args.data(), environment, G_SPAWN_SEARCH_PATH,
                                    nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  g_strfreev(environment);
  return spawned && g_spawn_check_wait_status(status, nullptr);
}

inline bool run_command_line(const std::string& line, const fs::path& cwd,
                             const std::vector<std::string>& env) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr))
    return false;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return run(args, cwd, env);
}

inline std::string xml_unescaped(std::string text) {
  for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, entity.size(), plain);
  }
  return text;
}

inline fs::path libfm_action(const ServicesFolders& folders) {
  return folders.data_home / "file-manager/actions/it.velamark.desktopapp.protect.desktop";
}

}  // namespace file_manager_runs

// Runs the item of `manager` on `files` (all in one folder, which is the open one), with `env`
// added to the environment, and waits for what the file manager starts (the program itself
// may go on running). `scratch` is a folder for the run's own files. True when it ran.
inline bool run_file_manager_item(FileManager manager, const ServicesFolders& folders,
                                  const std::vector<std::filesystem::path>& files,
                                  const std::filesystem::path& scratch,
                                  const std::vector<std::string>& env = {}) {
  using namespace file_manager_runs;
  const fs::path open_folder = files.front().parent_path();
  switch (manager) {
    case FileManager::nautilus:
    case FileManager::caja: {
      const fs::path script = manager == FileManager::nautilus
                                  ? folders.data_home / "nautilus/scripts/Proteggi con Velamark"
                                  : folders.config_home / "caja/scripts/Proteggi con Velamark";
      std::string list;
      std::vector<std::string> argv = {script.string()};
      for (const auto& file : files) {
        list += file.string() + "\n";
        std::string name = file.filename().string(), mangled;
        for (std::size_t i = 0; i < name.size(); ++i) {
          if (name[i] == '%' && i + 1 < name.size())
            ++i;
          else
            mangled += name[i];
        }
        argv.push_back(mangled);
      }
      std::vector<std::string> variables = env;
      variables.push_back("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + list);
      if (manager == FileManager::caja)
        variables.push_back("CAJA_SCRIPT_SELECTED_FILE_PATHS=" + list);
      return run(argv, open_folder, variables);
    }
    case FileManager::thunar: {
      const std::string uca = read_text(folders.config_home / "Thunar/uca.xml");
      const auto begin = uca.find("<command>", uca.find("it.velamark.desktopapp.protect"));
      if (begin == std::string::npos)
        return false;
      const std::string command =
          xml_unescaped(uca.substr(begin + 9, uca.find("</command>", begin) - begin - 9));
      return run({"/bin/sh", "-c", expand(command, files, true)}, open_folder, env);
    }
    case FileManager::nemo:
      return run_command_line(
          expand(key_value(
                     folders.data_home / "nemo/actions/it.velamark.desktopapp.protect.nemo_action",
                     "Nemo Action", "Exec"),
                 files, false),
          open_folder, env);
    case FileManager::pcmanfm_qt:
      return run_command_line(
          expand(key_value(libfm_action(folders), "X-Action-Profile protect", "Exec"), files, true),
          open_folder, env);
    case FileManager::dolphin: {
      const std::string menu =
          read_text(folders.data_home / "kio/servicemenus/it.velamark.desktopapp.protect.desktop");
      const auto exec_line = menu.find("\nExec=");
      if (exec_line == std::string::npos)
        return false;
      const fs::path entry = scratch / "dolphin-item.desktop";
      std::ofstream(entry, std::ios::binary)
          << "[Desktop Entry]\nType=Application\nName=x\n"
          << menu.substr(exec_line + 1, menu.find('\n', exec_line + 1) - exec_line);
      std::vector<std::string> argv = {"gio", "launch", entry.string()};
      for (const auto& file : files)
        argv.push_back(file.string());
      return run(argv, open_folder, env);
    }
  }
  return false;
}

// Whether PCManFM-Qt would show the item for `files` by the check it runs through the shell
// (for a mixed choice).
inline bool pcmanfm_qt_shows_item(const ServicesFolders& folders,
                                  const std::vector<std::filesystem::path>& files) {
  using namespace file_manager_runs;
  const std::string check =
      key_value(libfm_action(folders), "X-Action-Profile protect-mixed", "ShowIfTrue");
  return !check.empty() &&
         run({"/bin/sh", "-c", expand(check, files, true)}, files.front().parent_path());
}

}  // namespace velamark::testing
