// The context-menu items run the way each file manager runs them, with GLib standing in for
// the file managers' own parsing (they are GLib programs, or follow the same rules), and a
// recorder in the program's place.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "files/context_menu_items.hpp"
#include "files/services_workflow.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

std::string quoted(const std::string& text) {
  return GText(g_shell_quote(text.c_str())).get();
}

// A file's key as GLib's key-file reader gives it.
std::string key_value(const fs::path& file, const char* group, const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GText text(g_key_file_get_string(keys, group, key, nullptr));
    if (text)
      value = text.get();
  }
  g_key_file_free(keys);
  return value;
}

// Replaces the "%" codes of a command the way the action formats do: "%F" by the quoted paths,
// "%%" (where the format has it) by "%".
std::string expand(const std::string& command, const std::vector<fs::path>& files,
                   bool percent_escape) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size()) {
      const char code = command[i + 1];
      if (code == 'F') {
        for (std::size_t n = 0; n < files.size(); ++n)
          out += (n ? " " : "") + quoted(files[n].string());
        ++i;
        continue;
      }
      if (code == '%' && percent_escape) {
        out += '%';
        ++i;
        continue;
      }
    }
    out += command[i];
  }
  return out;
}

// Runs argv in `cwd` with `env` added, and waits for it.
bool run(const std::vector<std::string>& argv, const fs::path& cwd,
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

bool run_command_line(const std::string& line, const fs::path& cwd) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr))
    return false;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return run(args, cwd);
}

class ContextMenuItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program and the data folder live where quoting matters.
    const fs::path odd = dir / "we$ird \"dir\" `x` a\\b 'q' (1) caffè";
    fs::create_directories(odd);
    program = odd / "velamark";
    write_text(program,
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted((dir / "args.txt").string()) + "\n");
    fs::permissions(program, fs::perms::owner_all);
    folders.data_home = dir / "data home";
    folders.config_home = dir / "config home";
    folders.app_data = odd / "it.velamark.desktopapp";
    docs = dir / "documenti";
    fs::create_directories(docs);
    files = {docs / "a b \"c\" $d %e 'f' è.txt", docs / "-Referto `x` \\ (2).PDF"};
    for (const auto& file : files)
      write_text(file, "x");
    ASSERT_TRUE(install_services_workflow(folders, program).ok());
  }

  // What the program was started with, once it has been.
  std::string recorded() {
    const fs::path args = dir / "args.txt";
    for (int i = 0; i < 200 && !fs::exists(args); ++i)
      std::this_thread::sleep_for(50ms);
    std::string text = read_text(args);
    fs::remove(args);
    return text;
  }

  std::string expected() const {
    std::string text;
    for (const auto& file : files)
      text += "--protect\n" + file.string() + "\n";
    return text;
  }

  TempDir dir;
  fs::path program, docs;
  ServicesFolders folders;
  std::vector<fs::path> files;
};

TEST_F(ContextMenuItems, EachFileManagerHandsOverEveryFileUnchanged) {
  // Nautilus and Caja: names relative to the open folder as arguments, with the "%e" dropped by
  // their command-line parser, and the exact full paths in their variable.
  const std::string list = files[0].string() + "\n" + files[1].string() + "\n";
  const std::vector<std::string> mangled = {"a b \"c\" $d  'f' è.txt", "-Referto `x` \\ (2).PDF"};
  const fs::path nautilus = folders.data_home / "nautilus/scripts/Proteggi con Velamark";
  std::vector<std::string> argv = {nautilus.string()};
  argv.insert(argv.end(), mangled.begin(), mangled.end());
  ASSERT_TRUE(run(argv, docs, {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + list}));
  EXPECT_EQ(recorded(), expected()) << "nautilus";

  const fs::path caja = folders.config_home / "caja/scripts/Proteggi con Velamark";
  argv[0] = caja.string();
  ASSERT_TRUE(run(
      argv, docs,
      {"CAJA_SCRIPT_SELECTED_FILE_PATHS=" + list, "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + list}));
  EXPECT_EQ(recorded(), expected()) << "caja";

  // Thunar: its command with "%F" replaced by quoted paths and "%%" by "%", run by /bin/sh -c.
  const std::string uca = read_text(folders.config_home / "Thunar/uca.xml");
  const auto begin = uca.find("<command>") + 9;
  std::string raw = uca.substr(begin, uca.find("</command>") - begin);
  for (const auto& [entity, text] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (auto at = raw.find(entity); at != std::string::npos; at = raw.find(entity, at + 1))
      raw.replace(at, entity.size(), text);
  }
  ASSERT_TRUE(run({"/bin/sh", "-c", expand(raw, files, true)}, docs));
  EXPECT_EQ(recorded(), expected()) << "thunar";

  // Nemo: its key file's Exec with the quoted paths, split into arguments.
  const std::string nemo =
      key_value(folders.data_home / "nemo/actions/it.velamark.desktopapp.protect.nemo_action",
                "Nemo Action", "Exec");
  ASSERT_TRUE(run_command_line(expand(nemo, files, false), docs));
  EXPECT_EQ(recorded(), expected()) << "nemo";

  // PCManFM-Qt (libfm): the same, with "%%" for "%".
  const std::string libfm =
      key_value(folders.data_home / "file-manager/actions/it.velamark.desktopapp.protect.desktop",
                "X-Action-Profile protect", "Exec");
  ASSERT_TRUE(run_command_line(expand(libfm, files, true), docs));
  EXPECT_EQ(recorded(), expected()) << "pcmanfm-qt";
  // It shows the item when the check it runs through the shell passes: for these two, not when a
  // file of another kind or a folder is among them.
  const std::string check =
      key_value(folders.data_home / "file-manager/actions/it.velamark.desktopapp.protect.desktop",
                "X-Action-Profile protect", "ShowIfTrue");
  EXPECT_TRUE(run({"/bin/sh", "-c", expand(check, files, true)}, docs)) << check;
  write_text(docs / "nota.md", "x");
  EXPECT_FALSE(run({"/bin/sh", "-c", expand(check, {files[0], docs / "nota.md"}, true)}, docs));
  EXPECT_FALSE(run({"/bin/sh", "-c", expand(check, {files[0], docs}, true)}, docs));

  // Dolphin: its service menu's Exec line read by the desktop-entry rules, here GIO's (without
  // a session bus, on which GIO would announce the launch).
  const std::string menu =
      read_text(folders.data_home / "kio/servicemenus/it.velamark.desktopapp.protect.desktop");
  const auto exec_line = menu.find("\nExec=") + 1;
  const fs::path entry = dir / "dolphin.desktop";
  write_text(entry, "[Desktop Entry]\nType=Application\nName=x\n" +
                        menu.substr(exec_line, menu.find('\n', exec_line) + 1 - exec_line));
  argv = {"env", "-u",     "DISPLAY",     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
          "gio", "launch", entry.string()};
  for (const auto& file : files)
    argv.push_back(file.string());
  ASSERT_TRUE(run(argv, docs));
  EXPECT_EQ(recorded(), expected()) << "dolphin";
}

TEST_F(ContextMenuItems, ScriptsTakeTheirArgumentsWhenTheListDoesNotFit) {
  const fs::path nautilus = folders.data_home / "nautilus/scripts/Proteggi con Velamark";
  // A name with a line break makes the list longer than the arguments; a list left over from
  // another selection, shorter. The arguments, relative to the open folder, are then used.
  const fs::path broken = docs / "riga\nspezzata.txt";
  write_text(broken, "x");
  ASSERT_TRUE(run({nautilus.string(), "riga\nspezzata.txt", "plain.txt"}, docs,
                  {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + broken.string() + "\n" +
                   (docs / "plain.txt").string() + "\n"}));
  EXPECT_EQ(recorded(), "--protect\n" + broken.string() + "\n--protect\n" +
                            (docs / "plain.txt").string() + "\n");
  ASSERT_TRUE(run({nautilus.string(), "uno.txt", "due.txt"}, docs,
                  {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=/elsewhere/old.txt\n"}));
  EXPECT_EQ(recorded(), "--protect\n" + (docs / "uno.txt").string() + "\n--protect\n" +
                            (docs / "due.txt").string() + "\n");
  // The shared script never reads a file manager's variable, which another program could have
  // passed down to it.
  ASSERT_TRUE(run({shared_protect_script(folders).string(), files[0].string()}, dir.path(),
                  {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=/elsewhere/old.txt\n"}));
  EXPECT_EQ(recorded(), "--protect\n" + files[0].string() + "\n");

  // Nothing chosen (a remote folder passes no path): the program is not started.
  ASSERT_TRUE(run({nautilus.string()}, docs));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir / "args.txt"));
}

TEST(ContextMenuFormats, PathsThatAFormatCannotHoldGiveNoItem) {
  EXPECT_EQ(shell_single_quoted("/a b/it's"), "'/a b/it'\\''s'");
  // Nemo has no escape for "%" in its command.
  EXPECT_FALSE(nemo_action("/home/100%/x.sh"));
  EXPECT_TRUE(file_manager_action("/home/100%/x.sh"));
  EXPECT_TRUE(thunar_action("/home/100%/x.sh"));
  EXPECT_TRUE(dolphin_service_menu("/home/100%/x.sh"));
  for (const std::string bad : {"/home/a\nb/x.sh", "/home/\xFF/x.sh"}) {
    EXPECT_FALSE(nemo_action(bad));
    EXPECT_FALSE(file_manager_action(bad));
    EXPECT_FALSE(thunar_action(bad));
    EXPECT_FALSE(dolphin_service_menu(bad));
  }
}

// The six kinds of the file flow and nothing else, where a format can say so.
TEST(ContextMenuFormats, LimitedToTheSixKinds) {
  const std::string mimes =
      "image/png;image/jpeg;image/webp;application/pdf;"
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document;text/plain;";
  EXPECT_NE(dolphin_service_menu("/s.sh")->find("\nMimeType=" + mimes + "\n"), std::string::npos);
  const std::string libfm = *file_manager_action("/s.sh");
  EXPECT_NE(libfm.find("\nMimeTypes=all/allfiles;\n"), std::string::npos);
  EXPECT_NE(nemo_action("/s.sh")->find("\nExtensions=png;jpg;jpeg;webp;pdf;docx;txt;\n"),
            std::string::npos);
  const std::string thunar = *thunar_action("/s.sh");
  EXPECT_NE(thunar.find("<patterns>*.png;*.PNG;*.Png;*.jpg;*.JPG;*.Jpg;*.jpeg;*.JPEG;*.Jpeg;"
                        "*.webp;*.WEBP;*.Webp;*.pdf;*.PDF;*.Pdf;*.docx;*.DOCX;*.Docx;*.txt;*.TXT;"
                        "*.Txt</patterns>"),
            std::string::npos);
  EXPECT_NE(thunar.find("\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace velamark
