// The context-menu items run the way each file manager runs them (support/file_manager_runs.hpp),
// with a recorder in the program's place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "files/context_menu_items.hpp"
#include "files/services_workflow.hpp"
#include "support/file_manager_runs.hpp"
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

std::string quoted(const std::string& text) {
  return testing::file_manager_runs::quoted(text);
}

bool run(const std::vector<std::string>& argv, const fs::path& cwd,
         const std::vector<std::string>& env = {}) {
  return testing::file_manager_runs::run(argv, cwd, env);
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
  // Without a display or a session bus, on which GIO would announce a launch.
  const std::vector<std::string> env = {"DISPLAY=",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  for (testing::FileManager manager : testing::kFileManagers) {
    ASSERT_TRUE(testing::run_file_manager_item(manager, folders, files, dir.path(), env))
        << testing::file_manager_name(manager);
    EXPECT_EQ(recorded(), expected()) << testing::file_manager_name(manager);
  }
  // PCManFM-Qt shows the item for these two, not when a file of another kind or a folder is
  // among them.
  EXPECT_TRUE(testing::pcmanfm_qt_shows_item(folders, files));
  write_text(docs / "nota.md", "x");
  EXPECT_FALSE(testing::pcmanfm_qt_shows_item(folders, {files[0], docs / "nota.md"}));
  EXPECT_FALSE(testing::pcmanfm_qt_shows_item(folders, {files[0], docs}));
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
  EXPECT_NE(
      libfm.find("\n[X-Action-Profile protect]\nMimeTypes=" + mimes +
                 "\nBasenames=*.png;*.jpg;*.jpeg;*.webp;*.pdf;*.docx;*.txt;\nMatchcase=false\n"),
      std::string::npos);
  EXPECT_NE(libfm.find("\n[X-Action-Profile protect-mixed]\nMimeTypes=all/allfiles;\n"),
            std::string::npos);
  EXPECT_NE(nemo_action("/s.sh")->find("\nExtensions=.png;.jpg;.jpeg;.webp;.pdf;.docx;.txt;\n"),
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
