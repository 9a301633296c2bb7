/*
 * Tests install_services_workflow, which writes the "Proteggi con Velamark" items for several file
 * managers under the folders of a ServicesFolders and merges one action into Thunar's uca.xml.
 * Each test points a ServicesFolders into a fresh temporary directory, runs the install once or
 * more, and checks the results by content, by executable bit, and by inode and modification time,
 * which tells a rewritten file from an untouched one. The install reports whether it wrote
 * anything, or a storage error when a folder is blocked. A user's uca.xml gains only the merged
 * action, a malformed one is left as it is, and a new one starts from the defaults found under
 * config_dirs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/context_menu_items.hpp"
#include "files/services_workflow.hpp"
#include "files/thunar_actions.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parent folders are created first, so a test can plant a file, such as Thunar's defaults or a
// file blocking Nemo's folder, before any install has made them.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// lstat describes a symlink itself rather than its target. A failing call records a test failure
// and returns a zeroed stat.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A rename gives the path a new inode, and an in-place write changes the nanosecond mtime. Equal
// values for both mean the file was neither replaced nor rewritten.
bool same_file_untouched(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Every test gets its own TempDir, and SetUp points all the folders inside it.
class ServicesWorkflow : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.data_home = dir / "data";
    folders.config_home = dir / "config";
    folders.app_data = dir / "data" / "it.velamark.desktopapp";
    // The first config dir does not exist, so the search for Thunar's defaults must pass over it.
    // NewThunarFileStartsFromTheDefaults puts its defaults in the second one.
    folders.config_dirs = {dir / "nothing here", dir / "xdg"};
  }

  fs::path uca() const { return folders.config_home / "Thunar" / "uca.xml"; }

  // Every file that is wholly Velamark's, and whether it must be executable.
  std::vector<std::pair<fs::path, bool>> owned() const {
    // Tests pick entries by index: [0] is the shared script, [1] the Nautilus script, [3] the Nemo
    // action, [4] the kio service menu and [5] the file-manager action. The order must stay as it
    // is. The vector is rebuilt on every call.
    return {
        {shared_protect_script(folders), true},
        {folders.data_home / "nautilus/scripts/Proteggi con Velamark", true},
        {folders.config_home / "caja/scripts/Proteggi con Velamark", true},
        {folders.data_home / "nemo/actions/it.velamark.desktopapp.protect.nemo_action", false},
        {folders.data_home / "kio/servicemenus/it.velamark.desktopapp.protect.desktop", true},
        {folders.data_home / "file-manager/actions/it.velamark.desktopapp.protect.desktop", false}};
  }

  TempDir dir;
  ServicesFolders folders;
};

TEST_F(ServicesWorkflow, WrittenOnceThenOnlyWhenSomethingDiffers) {
  auto first = install_services_workflow(folders, "/usr/bin/velamark");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value());
  // Each owned file's stat is collected in owned() order, and uca.xml's is appended last.
  // before[i] therefore matches owned()[i], and before.back() is uca.xml's.
  std::vector<struct stat> before;
  for (const auto& [path, executable] : owned()) {
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ((stat_of(path).st_mode & S_IXUSR) != 0, executable) << path;
    before.push_back(stat_of(path));
  }
  // The Nautilus script runs the program path single-quoted and forwards every argument with "$@".
  EXPECT_NE(read_text(owned()[1].first).find("exec '/usr/bin/velamark' \"$@\""), std::string::npos);
  // Without defaults to start from, the user's uca.xml holds just the action.
  EXPECT_EQ(read_text(uca()),
            new_thunar_actions(*thunar_action(shared_protect_script(folders).native())));
  before.push_back(stat_of(uca()));

  // A second start writes nothing.
  auto again = install_services_workflow(folders, "/usr/bin/velamark");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  // The second install returned false, and no file changed inode or mtime, uca.xml included.
  for (std::size_t i = 0; i < owned().size(); ++i)
    EXPECT_TRUE(same_file_untouched(before[i], stat_of(owned()[i].first))) << owned()[i].first;
  EXPECT_TRUE(same_file_untouched(before.back(), stat_of(uca())));

  // The program moved: everything that names it is written again.
  EXPECT_TRUE(install_services_workflow(folders, "/opt/velamark/velamark").value());
  // After the program moves, no owned file still names the old path. The shared script names the
  // new one.
  for (const auto& [path, executable] : owned())
    EXPECT_EQ(read_text(path).find("/usr/bin/velamark"), std::string::npos) << path;
  EXPECT_NE(read_text(owned()[0].first).find("/opt/velamark/velamark"), std::string::npos);

  // One file deleted, another no longer executable: all are written again.
  fs::remove(owned()[3].first);
  // This drops the kio service menu's executable bit, while owned()[3] was deleted just above.
  fs::permissions(owned()[4].first, fs::perms::owner_read | fs::perms::owner_write);
  // The Nautilus script is intact, yet its stat is taken so the test can show that it, too, is
  // rewritten.
  const struct stat untouched = stat_of(owned()[1].first);
  EXPECT_TRUE(install_services_workflow(folders, "/opt/velamark/velamark").value());
  EXPECT_TRUE(fs::exists(owned()[3].first));
  EXPECT_NE(stat_of(owned()[4].first).st_mode & S_IXUSR, 0u);
  // Its inode or mtime changed, which shows the whole set is written again once any file differs,
  // not only the damaged ones.
  EXPECT_FALSE(same_file_untouched(untouched, stat_of(owned()[1].first)));
}

// The user's own actions stay byte for byte, with the file's mode, wherever a link puts it.
TEST_F(ServicesWorkflow, ThunarFileOfTheUserIsKept) {
  const std::string mine =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Mia</name>\n"
      "\t<unique-id>1-1</unique-id>\n\t<command>mia %f</command>\n</action>\n</actions>\n";
  const fs::path target = dir / "dotfiles" / "uca.xml";
  write_text(target, mine);
  // An owner-only mode on the target checks that the merged file keeps the mode it had.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(uca().parent_path());
  // uca.xml is a symlink into a dotfiles folder. The install must write the target and leave the
  // link as a link.
  fs::create_symlink(target, uca());

  ASSERT_TRUE(install_services_workflow(folders, "/usr/bin/velamark").value());
  EXPECT_TRUE(fs::is_symlink(uca()));
  const std::string action = *thunar_action(shared_protect_script(folders).native());
  // The action goes in just before the closing </actions>, with every other byte kept.
  const std::size_t at = mine.find("</actions>");
  EXPECT_EQ(read_text(target), mine.substr(0, at) + action + mine.substr(at));
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  // The next start finds it there and writes nothing.
  const struct stat kept = stat_of(target);
  // The action is already in the file, so the merge finds nothing to change and the target keeps
  // its inode and mtime.
  EXPECT_FALSE(install_services_workflow(folders, "/usr/bin/velamark").value());
  EXPECT_TRUE(same_file_untouched(kept, stat_of(target)));
}

// The <action> is never closed. The install still reports true, since the other files were
// written, but uca.xml keeps its bytes, inode and mtime.
TEST_F(ServicesWorkflow, MalformedThunarFileIsLeftAloneAndTheRestWritten) {
  const std::string broken = "<actions>\n<action><name>Mia</name>\n</actions>\n";
  write_text(uca(), broken);
  const struct stat before = stat_of(uca());
  auto result = install_services_workflow(folders, "/usr/bin/velamark");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(read_text(uca()), broken);
  EXPECT_TRUE(same_file_untouched(before, stat_of(uca())));
  for (const auto& [path, executable] : owned())
    EXPECT_TRUE(fs::exists(path)) << path;
}

// Before the user has a uca.xml Thunar shows the system's defaults: the new file keeps them.
TEST_F(ServicesWorkflow, NewThunarFileStartsFromTheDefaults) {
  const std::string defaults =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n  <action>\n"
      "    <name>Open Terminal Here</name>\n    <command>exo-open %f</command>\n"
      "  </action>\n</actions>\n";
  // The defaults sit in the second config dir. The user's new uca.xml is the defaults with the
  // action added, and the defaults file itself stays unchanged.
  write_text(dir / "xdg" / "Thunar" / "uca.xml", defaults);
  ASSERT_TRUE(install_services_workflow(folders, "/usr/bin/velamark").value());
  const std::size_t at = defaults.find("</actions>");
  EXPECT_EQ(read_text(uca()), defaults.substr(0, at) +
                                  *thunar_action(shared_protect_script(folders).native()) +
                                  defaults.substr(at));
  EXPECT_EQ(read_text(dir / "xdg" / "Thunar" / "uca.xml"), defaults);
}

// A folder that cannot be written is reported, and the file managers elsewhere still get theirs.
TEST_F(ServicesWorkflow, OneBlockedFolderDoesNotStopTheOthers) {
  // A regular file named nemo stops nemo/actions from being created. The result is a storage
  // error, yet Caja's script, uca.xml and the kio entry are still written.
  write_text(folders.data_home / "nemo", "a file in the folder's way");
  auto result = install_services_workflow(folders, "/usr/bin/velamark");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::storage);
  EXPECT_TRUE(fs::exists(folders.config_home / "caja/scripts/Proteggi con Velamark"));
  EXPECT_TRUE(fs::exists(uca()));
  EXPECT_TRUE(fs::exists(owned()[4].first));
}

// A program run from its build folder has the icon's picture beside it and no icon theme that
// holds it: the items show the picture; Nemo, which takes theme names only, keeps the name.
TEST_F(ServicesWorkflow, ItemsOfAProgramInItsBuildFolderShowTheIconBesideIt) {
  // The folder name holds a space and an ampersand. The icon path appears raw in the desktop
  // files, but Thunar's XML needs "&amp;".
  const fs::path build = dir / "build & co";
  const fs::path program = build / "velamark";
  write_text(program, "");
  const fs::path picture = build / "it.velamark.desktopapp.png";
  // Until the picture exists beside the program, the theme name is returned. Once it exists, its
  // full path is returned.
  EXPECT_EQ(application_icon(program.native()), "it.velamark.desktopapp");
  write_text(picture, "png");
  EXPECT_EQ(application_icon(program.native()), picture.native());

  ASSERT_TRUE(install_services_workflow(folders, program).ok());
  const std::string line = "\nIcon=" + picture.native() + "\n";
  EXPECT_NE(read_text(owned()[4].first).find(line), std::string::npos)
      << read_text(owned()[4].first);
  EXPECT_NE(read_text(owned()[5].first).find(line), std::string::npos)
      << read_text(owned()[5].first);
  // Nemo's action keeps the theme name even though the picture exists.
  EXPECT_NE(read_text(owned()[3].first).find("\nIcon-Name=it.velamark.desktopapp\n"),
            std::string::npos);
  const std::string escaped = (build / "it.velamark.desktopapp.png").native();
  // The path holds one '&', and only that character is replaced by "&amp;" for the XML comparison.
  const std::string xml_path =
      escaped.substr(0, escaped.find('&')) + "&amp;" + escaped.substr(escaped.find('&') + 1);
  EXPECT_NE(read_text(uca()).find("<icon>" + xml_path + "</icon>"), std::string::npos)
      << read_text(uca());
}

}  // namespace
}  // namespace velamark
