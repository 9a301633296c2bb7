// The real program protecting the files chosen in each file manager's context menu: the item it
// wrote at start, run the way its file manager runs it, against the local HTTPS fake of the
// service, with a file manager of the test's own on the session bus for the copies it shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "app/settings_file.hpp"
#include "auth/stored_session.hpp"
#include "core/read_file.hpp"
#include "integration/app/program.hpp"
#include "integration/files/fake_file_manager.hpp"
#include "platform/linux/keychain_store.hpp"
#include "support/fake_service.hpp"
#include "support/file_manager_runs.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kApiKey[] = "vlm_live_8899aabbccddeeff0011223344556677";
constexpr char kAppId[] = "it.velamark.desktopapp";
constexpr char kPdfCopy[] = "%PDF-1.7\n[PERSONA]\n%%EOF\n";
constexpr char kTextCopy[] = "Gentile [PERSONA]";

// Names that a shell, a quoting rule or a "%" code would change.
const std::vector<std::string> kAwkwardNames = {"a b \"c\" $d %e 'f' è.txt",
                                                "-Referto `x` \\ (2).PDF"};

ScriptedReply protected_copy(const RecordedRequest& request) {
  ScriptedReply reply;
  if (request.body.find("filename=\"documento.pdf\"") != std::string::npos) {
    reply.headers = {{"Content-Type", "application/pdf"}, {"X-PII-Entity-Count", "3"}};
    reply.body = kPdfCopy;
  } else {
    reply.headers = {{"Content-Type", "text/plain"}, {"X-PII-Entity-Count", "1"}};
    reply.body = kTextCopy;
  }
  reply.headers.push_back({"X-PII-Redacted", "true"});
  return reply;
}

class ProgramMenuItems : public ::testing::Test {
 protected:
  void SetUp() override {
    service = FakeService::start({.dir = pki.path()});
    ASSERT_TRUE(service);
    service->on_handler("POST", "/v1/documents/redact", protected_copy);
    ASSERT_TRUE(
        secrets.write("session_v2", serialize_stored_session(StoredSession::api_key(kApiKey)))
            .ok());
    fs::create_directories(home / ".config" / kAppId);
    Settings settings = default_settings();
    settings.onboarded = true;
    ASSERT_TRUE(write_settings_file(settings, home / ".config" / kAppId / "settings.json").ok());
    env = {"HOME=" + home.path().string(),
           "XDG_CONFIG_HOME=" + (home / ".config").string(),
           "XDG_DATA_HOME=" + (home / "data").string(),
           "XDG_CACHE_HOME=" + (home / "cache").string(),
           "VELAMARK_BASE_URL=" + service->base_url(),
           "SSL_CERT_FILE=" + service->ca_file().string(),
           "no_proxy=127.0.0.1",
           "NO_PROXY=127.0.0.1"};
    folders.data_home = home / "data";
    folders.config_home = home / ".config";
    folders.app_data = home / "data" / kAppId;
  }

  void TearDown() override {
    if (running > 0) {
      ::kill(running, SIGTERM);
      EXPECT_EQ(wait_exit(running, 20s), 0);
    }
    (void)secrets.remove("session_v2");
  }

  // Starts the program without files and waits until it has written its items.
  void start_program_with_items() {
    running = start_program({VELAMARK_PROGRAM}, env);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(folders.config_home / "Thunar/uca.xml"); }, 30s));
  }

  // The two awkward files in a folder of their own.
  std::vector<fs::path> awkward_files(const std::string& folder) {
    std::vector<fs::path> files;
    fs::create_directories(docs / folder);
    for (const std::string& name : kAwkwardNames) {
      files.push_back(docs / folder / name);
      std::ofstream(files.back()) << (name.ends_with(".txt") ? "Gentile Mario" : "%PDF-1.4 %%EOF");
    }
    return files;
  }

  // Whether both files got their protected copy.
  bool both_protected(const std::vector<fs::path>& files, std::chrono::milliseconds limit = 30s) {
    return wait_for(
        [&] {
          return read_file(files[0].parent_path() / "a b \"c\" $d %e 'f' è-protetto.txt") ==
                     kTextCopy &&
                 read_file(files[1].parent_path() / "-Referto `x` \\ (2)-protetto.pdf") == kPdfCopy;
        },
        limit);
  }

  TempDir pki, home, docs;
  std::unique_ptr<FakeService> service;
  KeychainStore secrets{kAppId};
  std::vector<std::string> env;
  ServicesFolders folders;
  pid_t running = -1;
};

// With Velamark running, each file manager's item hands both chosen files over in one second
// launch, and both are protected, whatever their names hold.
TEST_F(ProgramMenuItems, EachFileManagersItemProtectsTheChosenFiles) {
  FakeFileManager file_manager(0ms);
  ASSERT_TRUE(file_manager.owned());
  start_program_with_items();
  std::size_t shown = 0;
  for (FileManager manager : kFileManagers) {
    const auto files = awkward_files(file_manager_name(manager));
    ASSERT_TRUE(run_file_manager_item(manager, folders, files, docs.path(), env))
        << file_manager_name(manager);
    EXPECT_TRUE(both_protected(files)) << file_manager_name(manager);
    // Each copy is shown in the file manager, before the next item is chosen.
    shown += 2;
    EXPECT_TRUE(wait_for([&] { return file_manager.shown().size() == shown; }, 10s))
        << file_manager_name(manager);
  }
  EXPECT_EQ(service->requests_to("/v1/documents/redact").size(), 2 * std::size(kFileManagers));
  EXPECT_EQ(wait_exit(running, 0ms), -1);  // still running
}

// Without Velamark running, the item starts it with every chosen file.
TEST_F(ProgramMenuItems, ItemStartsTheProgramWithEveryChosenFile) {
  FakeFileManager file_manager(0ms);
  ASSERT_TRUE(file_manager.owned());
  // The items of an earlier start, for this program.
  start_program_with_items();
  ::kill(running, SIGTERM);
  ASSERT_EQ(wait_exit(running, 20s), 0);
  running = -1;

  // env(1) puts the test's variables in place of the session's (a shell takes the last of two
  // of the same name); it and the shared script replace themselves with the program, so the
  // child started here is Velamark.
  const auto files = awkward_files("first");
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(shared_protect_script(folders).string());
  for (const auto& file : files)
    argv.push_back(file.string());
  running = start_program(argv);
  ASSERT_GT(running, 0);
  EXPECT_TRUE(both_protected(files));
}

// Showing a copy does not hold the next file back: with a file manager that takes its time to
// answer, a file handed over while the first copy is being shown is protected, not refused as
// busy.
TEST_F(ProgramMenuItems, ShowingACopyHoldsNoFileBack) {
  FakeFileManager file_manager(10s);
  ASSERT_TRUE(file_manager.owned());
  start_program_with_items();
  const auto files = awkward_files("slow");
  auto hand_over = [&](const fs::path& file) {
    const pid_t later = start_program({VELAMARK_PROGRAM, "--protect", file.string()}, env);
    ASSERT_GT(later, 0);
    EXPECT_EQ(wait_exit(later, 20s), 0);
  };
  // A first document brings the toast's page up, which the first toast of a run waits for
  // within the document's turn.
  const fs::path warm_up = docs / "slow" / "prima.txt";
  std::ofstream(warm_up) << "Gentile Anna";
  hand_over(warm_up);
  ASSERT_TRUE(wait_for([&] { return file_manager.shown().size() == 1; }, 30s));
  ASSERT_TRUE(page_window_shown(running, "toast"));

  // The next one is handed over as soon as its copy is being shown.
  hand_over(files[0]);
  ASSERT_TRUE(wait_for([&] { return file_manager.shown().size() == 2; }, 30s));
  hand_over(files[1]);
  EXPECT_TRUE(both_protected(files, 8s));
  EXPECT_TRUE(wait_for([&] { return file_manager.shown().size() == 3; }, 8s));
}

// Debian's Thunar itself, on the session's display: a right-click on the chosen files, the
// item, and both protected copies beside them. Thunar reads its actions from the test's home,
// where Velamark wrote its own.
TEST_F(ProgramMenuItems, ThunarContextMenuProtectsTheChosenFiles) {
  FakeFileManager file_manager(0ms);
  ASSERT_TRUE(file_manager.owned());
  start_program_with_items();
  const auto files = awkward_files("cartella-thunar");
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {"thunar", files.front().parent_path().string()});
  const pid_t thunar = start_program(argv);
  ASSERT_GT(thunar, 0);
  const std::string window = "$(xdotool search --onlyvisible --pid " + std::to_string(thunar) +
                             " --name cartella-thunar | head -1)";
  const bool shown = succeeds_within("test -n \"" + window + "\"", 30s);
  EXPECT_TRUE(shown);
  if (shown) {
    // Thunar above Velamark's settings window (no window manager keeps it there), both files
    // chosen with the pointer in the view's empty part, then a right-click on the first one: its
    // icon stands at the top left of the view. The item is the last but one of the menu, above
    // "Properties".
    const std::string geometry = "w=" + window + " && xdotool windowraise $w && eval $(xdotool " +
                                 "getwindowgeometry --shell $w)";
    EXPECT_EQ(std::system((geometry + " && xdotool mousemove $((X + 250)) $((Y + 400)) && sleep 0.3"
                                      " && xdotool key ctrl+a && sleep 0.5 && xdotool mousemove"
                                      " $((X + 234)) $((Y + 150)) click 3")
                              .c_str()),
              0);
    EXPECT_TRUE(succeeds_within("xdotool key --delay 200 Up Up Return", 0ms));
    EXPECT_TRUE(both_protected(files));
  }
  ::kill(thunar, SIGTERM);
  EXPECT_NE(wait_exit(thunar, 20s), -1);
}

}  // namespace
}  // namespace velamark::testing
