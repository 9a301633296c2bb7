#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/desktop_exec.hpp"
#include "files/services_workflow.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Single quotes for the shell, so that any path can be handed to a command line.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The command's exit status and its output.
std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ServicesEntry, WholeEntryForTheSixFileKinds) {
  EXPECT_EQ(services_entry_file_name(), "it.velamark.desktopapp.protect.desktop");
  EXPECT_EQ(services_desktop_entry("/usr/bin/velamark").value(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Proteggi con Velamark\n"
            "Exec=/usr/bin/velamark --protect %f\n"
            "Icon=it.velamark.desktopapp\n"
            "MimeType=image/png;image/jpeg;image/webp;application/pdf;"
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
            "text/plain;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
}

TEST(ServicesEntry, ExecArgumentQuotingAndRefusals) {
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
  EXPECT_EQ(services_desktop_entry("/opt/v\xFFm").error().code, ErrorCode::storage);
}

// The desktop's own tools read the entry: the validator accepts it, and GIO, as a file manager
// launches it, starts the program with "--protect" and the file, whatever the program's path.
TEST(ServicesEntry, DesktopToolsAcceptAndLaunchIt) {
  TempDir dir;
  const fs::path odd = dir / "we$ird \"dir\" `x` a\\b (1)";
  fs::create_directories(odd);
  const fs::path recorded = dir / "args.txt";
  for (const fs::path& program : {dir / "velamark", odd / "velamark"}) {
    write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                            shell_quoted(recorded.string()) + "\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path entry = dir / services_entry_file_name();
    write_file(entry, services_desktop_entry(program.native()).value());

    auto [status, output] = run("desktop-file-validate " + shell_quoted(entry.string()));
    EXPECT_EQ(status, 0) << program << "\n" << output;
    EXPECT_EQ(output, "") << program;

    fs::remove(recorded);
    const fs::path file = dir / "lettera d'esempio.txt";
    write_file(file, "x");
    std::tie(status, output) =
        // No session bus here: GIO only announces launches on one.
        run("env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent gio launch " +
            shell_quoted(entry.string()) + " " + shell_quoted(file.string()));
    EXPECT_EQ(status, 0) << output;
    for (int i = 0; i < 200 && !fs::exists(recorded); ++i)
      usleep(50 * 1000);
    EXPECT_EQ(read_file(recorded), "--protect\n" + file.string() + "\n") << program;
  }
}

TEST(ServicesEntry, WrittenOnceThenOnlyWhenItDiffers) {
  TempDir dir;
  const fs::path applications = dir / "data" / "applications";
  const fs::path entry = applications / services_entry_file_name();
  auto first = install_services_workflow(applications, "/usr/bin/velamark");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value());
  EXPECT_EQ(read_file(entry), services_desktop_entry("/usr/bin/velamark").value());
  struct stat before {};
  ASSERT_EQ(::stat(entry.c_str(), &before), 0);

  auto again = install_services_workflow(applications, "/usr/bin/velamark");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  struct stat after {};
  ASSERT_EQ(::stat(entry.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The program moved, or the file was changed by hand: written again.
  EXPECT_TRUE(install_services_workflow(applications, "/opt/velamark/velamark").value());
  EXPECT_EQ(read_file(entry), services_desktop_entry("/opt/velamark/velamark").value());
  write_file(entry, read_file(entry) + "Hidden=true\n");
  EXPECT_TRUE(install_services_workflow(applications, "/opt/velamark/velamark").value());
  EXPECT_EQ(read_file(entry), services_desktop_entry("/opt/velamark/velamark").value());
}

TEST(ServicesEntry, FailuresWriteNothing) {
  TempDir dir;
  // A file where the folder should be.
  write_file(dir / "applications", "in the way");
  auto blocked = install_services_workflow(dir / "applications", "/usr/bin/velamark");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, ErrorCode::storage);

  // A path that an entry cannot hold.
  auto unfit = install_services_workflow(dir / "apps", "/opt/a\nb/velamark");
  ASSERT_FALSE(unfit.ok());
  EXPECT_FALSE(fs::exists(dir / "apps"));

  // A FIFO in the entry's place is neither waited on nor written through.
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo" / services_entry_file_name()).c_str(), 0600), 0);
  EXPECT_FALSE(install_services_workflow(dir / "fifo", "/usr/bin/velamark").ok());
}

}  // namespace
}  // namespace velamark
