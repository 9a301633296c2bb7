#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/desktop_exec.hpp"
#include "files/legacy_opener.hpp"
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

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The entry as earlier versions wrote it, for a program written as one Exec argument.
std::string earlier_entry(const std::string& program) {
  return "[Desktop Entry]\nType=Application\nName=Proteggi con Velamark\n"
         "Exec=" +
         program +
         " --protect %f\nIcon=it.velamark.desktopapp\n"
         "MimeType=image/png;image/jpeg;image/webp;application/pdf;"
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document;text/plain;\n"
         "NoDisplay=true\nTerminal=false\n";
}

TEST(LegacyOpener, OnlyTheEntryEarlierVersionsWroteIsOurs) {
  EXPECT_EQ(legacy_opener_file_name(), "it.velamark.desktopapp.protect.desktop");
  const struct {
    std::string entry;
    bool ours;
  } cases[] = {
      {earlier_entry("/usr/bin/velamark"), true},
      // The program moved since, or lived where its path needed quoting.
      {earlier_entry("/opt/velamark/velamark"), true},
      {earlier_entry("\"/opt/My Apps/velamark\""), true},
      {earlier_entry("\"/opt/a\\\\\"b/velamark\""), true},
      // Edited by hand around the Exec line.
      {"# mine\n[Desktop Entry]\nName=Altro nome\nExec = /usr/bin/velamark --protect %f\r\n", true},
      // Someone else's entry under the same name.
      {"[Desktop Entry]\nType=Application\nName=Editor\nExec=mousepad %F\nMimeType=text/plain;\n",
       false},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/velamark %f\n", false},
      {"[Desktop Entry]\nExec=sh -c 'x' --protect %f\n", false},
      {"[Desktop Entry]\nExec= --protect %f\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/velamark --protect %f --other\n", false},
      // The Exec line of another group, or commented out, is not the entry's own.
      {"[Desktop Entry]\nExec=mousepad %F\n[Desktop Action x]\nExec=/usr/bin/velamark --protect "
       "%f\n",
       false},
      {"[Desktop Entry]\n#Exec=/usr/bin/velamark --protect %f\nExec=mousepad\n", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_legacy_opener_entry(c.entry), c.ours) << c.entry;
}

TEST(LegacyOpener, OursIsRemovedAnythingElseStays) {
  TempDir dir;
  const fs::path applications = dir / "applications";
  const fs::path entry = applications / legacy_opener_file_name();
  EXPECT_FALSE(remove_legacy_opener(applications));  // no folder at all
  fs::create_directories(applications);
  EXPECT_FALSE(remove_legacy_opener(applications));  // no entry

  write_text(entry, earlier_entry("/usr/bin/velamark"));
  write_text(applications / "editor.desktop", earlier_entry("/usr/bin/velamark"));
  EXPECT_TRUE(remove_legacy_opener(applications));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(applications / "editor.desktop"));  // only that one name is looked at
  EXPECT_FALSE(remove_legacy_opener(applications));

  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Mio\nExec=mio %f\n";
  write_text(entry, foreign);
  EXPECT_FALSE(remove_legacy_opener(applications));
  EXPECT_EQ(read_text(entry), foreign);

  // A link to someone else's entry elsewhere stays; a link to ours goes, its target stays.
  fs::remove(entry);
  write_text(dir / "target.desktop", foreign);
  fs::create_symlink(dir / "target.desktop", entry);
  EXPECT_FALSE(remove_legacy_opener(applications));
  EXPECT_TRUE(fs::is_symlink(entry));
  write_text(dir / "target.desktop", earlier_entry("/usr/bin/velamark"));
  EXPECT_TRUE(remove_legacy_opener(applications));
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_TRUE(fs::exists(dir / "target.desktop"));

  // A FIFO in its place is not waited on, a folder not removed.
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  EXPECT_FALSE(remove_legacy_opener(applications));
  fs::remove(entry);
  fs::create_directories(entry);
  EXPECT_FALSE(remove_legacy_opener(applications));
  EXPECT_TRUE(fs::is_directory(entry));
}

TEST(DesktopExec, ArgumentQuotingAndRefusals) {
  const struct {
    std::string text;
    std::optional<std::string> written;
  } cases[] = {
      {"/usr/bin/velamark", "/usr/bin/velamark"},
      {"/opt/caffè/velamark-0.4+1_x", "/opt/caffè/velamark-0.4+1_x"},
      {"/opt/My Apps/velamark", "\"/opt/My Apps/velamark\""},
      {"/opt/a=b/velamark", "\"/opt/a=b/velamark\""},
      // Inside the quotes: a backslash before '"', '`', '$' and '\', then every backslash doubled.
      {"/opt/a\"b$c`d\\e", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
      {"/opt/100%/velamark", "\"/opt/100%%/velamark\""},
      {"", "\"\""},
      {"/opt/a\nHidden=true", std::nullopt},
      {"/opt/a\tb", std::nullopt},
      {"/opt/v\xFFm", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_exec_argument(c.text), c.written) << c.text;
}

}  // namespace
}  // namespace velamark
