/*
 * Tests the login item on both system paths. When a config home is given, the item is a desktop
 * autostart entry under it; otherwise it is a launch agent property list under
 * home/Library/LaunchAgents. The standalone tests check the plist text and how the Exec line is
 * quoted. The fixture tests drive SystemLoginItem through a LoginItemEnvironment whose home,
 * config home and executable lookups are lambdas pointing into a temporary folder. The last test
 * spawns a helper program whose environment holds only XDG_CONFIG_HOME, then reads the entry it
 * leaves behind.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "app/system_login_item.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LaunchAgent, PropertyListAsWritten) {
  // The whole text is compared, so any change in spacing or key order breaks this test.
  EXPECT_EQ(launch_agent_plist("Velamark", "/Applications/Velamark.app/Contents/MacOS/velamark"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "  <key>Label</key>\n"
            "  <string>Velamark</string>\n"
            "  <key>AssociatedBundleIdentifiers</key>\n"
            "  <array></array>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array><string>/Applications/Velamark.app/Contents/MacOS/velamark</string></array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  </dict>\n"
            "</plist>");
  // Markup characters in a path cannot break the list.
  EXPECT_NE(launch_agent_plist("Velamark", "/opt/a&b<c>").find("/opt/a&amp;b&lt;c&gt;"),
            std::string::npos);
}

TEST(AutostartEntry, ExecLineQuoting) {
  // Plain paths are written bare and a space forces quotes. Quote, dollar and backtick are each
  // preceded by two backslashes, a backslash becomes four, and percent becomes %%.
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/usr/bin/velamark", "Exec=/usr/bin/velamark\n"},
      {"/opt/My Apps/velamark", "Exec=\"/opt/My Apps/velamark\"\n"},
      {"/opt/a\"b$c`d\\e", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"\n"},
      {"/opt/100%/velamark", "Exec=\"/opt/100%%/velamark\"\n"},
  };
  for (const auto& c : cases) {
    auto entry = autostart_desktop_entry("Velamark", c.path);
    ASSERT_TRUE(entry.ok()) << c.path;
    EXPECT_NE(entry.value().find(c.exec), std::string::npos) << entry.value();
    EXPECT_TRUE(entry.value().starts_with("[Desktop Entry]\nType=Application\nName=Velamark\n"));
  }
  // A newline in the path is refused, since the path could otherwise add a key of its own such as
  // Hidden=true.
  EXPECT_FALSE(autostart_desktop_entry("Velamark", "/opt/a\nHidden=true").ok());
  // An entry counts as enabled unless it has a Hidden=true line or an
  // X-GNOME-Autostart-enabled=false line.
  EXPECT_TRUE(autostart_entry_enabled("[Desktop Entry]\nExec=x\n"));
  EXPECT_FALSE(autostart_entry_enabled("[Desktop Entry]\nHidden=true\n"));
  EXPECT_FALSE(autostart_entry_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));
}

class LoginItemTest : public ::testing::Test {
 protected:
  LoginItemEnvironment env(bool with_config_home, fs::path executable) {
    LoginItemEnvironment e;
    // home always resolves; only config_home can be withheld, and withholding it selects the
    // launch agent path in the tests below.
    e.home = [this]() -> std::optional<fs::path> { return dir / "home"; };
    e.config_home = [this, with_config_home]() -> std::optional<fs::path> {
      if (!with_config_home)
        return std::nullopt;
      return dir / "config";
    };
    e.executable = [executable]() -> std::optional<fs::path> { return executable; };
    return e;
  }
  fs::path program() {
    fs::path p = dir / "bin" / "velamark";
    fs::create_directories(p.parent_path());
    // An empty file is enough, but it must exist: the missing-path case below is refused.
    std::ofstream(p) << "";
    return p;
  }
  TempDir dir;
};

TEST_F(LoginItemTest, AutostartEntryStandsForTheSystemService) {
  SystemLoginItem item("Velamark", env(true, program()));
  // The entry's file name is fixed and does not follow the label passed in.
  const fs::path entry = dir / "config" / "autostart" / "it.velamark.desktopapp.desktop";
  EXPECT_FALSE(item.status());
  // Disabling when no entry exists fails with the storage error here, whereas on the launch agent
  // path it succeeds.
  EXPECT_EQ(item.set_enabled(false).error(), AppError(ErrorCode::storage, "login_item"));
  ASSERT_TRUE(item.set_enabled(true).ok());
  EXPECT_TRUE(item.status());
  EXPECT_NE(read_text(entry).find("Exec=" + program().string() + "\n"), std::string::npos);
  ASSERT_TRUE(item.set_enabled(true).ok());  // twice is the same as once
  // Appending Hidden=true makes status false while the file still exists; disabling then deletes
  // it.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(item.status());
  ASSERT_TRUE(item.set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(LoginItemTest, LaunchAgentWhenThereIsNoSystemService) {
  SystemLoginItem item("Velamark", env(false, program()));
  const fs::path agent = dir / "home" / "Library" / "LaunchAgents" / "Velamark.plist";
  ASSERT_TRUE(item.set_enabled(false).ok());  // nothing there: already off
  ASSERT_TRUE(item.set_enabled(true).ok());
  EXPECT_TRUE(item.status());
  EXPECT_EQ(read_text(agent), launch_agent_plist("Velamark", program().string()));
  ASSERT_TRUE(item.set_enabled(false).ok());
  EXPECT_FALSE(item.status());
}

TEST_F(LoginItemTest, RelativeOrMissingExecutableCannotBeEnabled) {
  // A relative path and an absolute path that does not exist are both refused on either system
  // path, and status stays false.
  for (fs::path exe : {fs::path("bin/velamark"), dir.path() / "missing"}) {
    for (bool service : {true, false}) {
      SystemLoginItem item("Velamark", env(service, exe));
      EXPECT_EQ(item.set_enabled(true).error(), AppError(ErrorCode::storage, "login_item"));
      EXPECT_FALSE(item.status());
    }
  }
  // Only executable is set, and it returns nothing, so status is false and enabling fails.
  LoginItemEnvironment none;
  none.executable = []() -> std::optional<fs::path> { return std::nullopt; };
  SystemLoginItem item("Velamark", none);
  EXPECT_FALSE(item.status());
  EXPECT_FALSE(item.set_enabled(true).ok());
}

TEST(SystemLoginItemPath, AnUpgradeThatReplacesTheRunningBinaryLeavesTheItemWorking) {
  TempDir dir;
  const fs::path program = dir / "bin" / "velamark";
  fs::create_directories(program.parent_path());
  // The helper named by the LOGIN_ITEM_UPGRADE_PROGRAM macro is copied here so that it runs from
  // dir/bin.
  fs::copy_file(LOGIN_ITEM_UPGRADE_PROGRAM, program);
  const std::string config = "XDG_CONFIG_HOME=" + (dir / "config").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // With only XDG_CONFIG_HOME in its environment, the child writes its entry under dir/config.
  char* envp[] = {const_cast<char*>(config.c_str()), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that ends by a signal fails here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The entry starts the path the program was started from, where the new binary now is.
  EXPECT_NE(read_text(dir / "config" / "autostart" / "it.velamark.desktopapp.desktop")
                .find("Exec=" + program.string() + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace velamark
