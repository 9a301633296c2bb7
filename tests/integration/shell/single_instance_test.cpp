// Single instance and restart, with a second program built on the shell.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace velamark::testing {
namespace {

std::string launch_command(const std::string& app_id, const std::string& marker,
                           const std::string& args) {
  return "VELAMARK_TEST_APP_ID=" + app_id + " VELAMARK_TEST_MARKER=" + marker + " " +
         SHELL_INSTANCE_PROGRAM + (args.empty() ? "" : " " + args);
}

std::filesystem::path temp_marker(const char* name) {
  auto path =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::remove(path);
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  auto marker = temp_marker("velamark-second-launch");
  std::mutex mutex;
  std::vector<std::vector<std::string>> launches;
  bool on_worker = true;
  int reopens = 0;
  int launch_status[2] = {-1, -1};
  std::thread launcher;
  std::vector<std::filesystem::path> folders;
  shell.set_second_instance_handler([&](std::vector<std::string> args, std::filesystem::path cwd) {
    std::lock_guard lock(mutex);
    on_worker = on_worker && !shell.is_main_thread();
    launches.push_back(std::move(args));
    folders.push_back(std::move(cwd));
    if (launches.size() == 2)
      shell.exit(0);
  });
  shell.set_run_event_handler([&](RunEvent& event) {
    if (event.kind == RunEventKind::reopen)
      ++reopens;
  });
  std::string app_id = harness.config.app_id;
  int code = harness.run([&]() -> Status {
    // The launches wait for the running instance, whose loop must be free to answer them.
    launcher = std::thread([&, app_id] {
      launch_status[0] =
          std::system(launch_command(app_id, marker, "--protect '/tmp/a file.pdf' b.png").c_str());
      launch_status[1] = std::system(launch_command(app_id, marker, "").c_str());
    });
    return ok_status();
  });
  launcher.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(launch_status[0], 0);
  EXPECT_EQ(launch_status[1], 0);
  // Neither launch ran as an instance of its own.
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(launches.size(), 2u);
  ASSERT_EQ(launches[0].size(), 4u);
  EXPECT_EQ(launches[0][1], "--protect");
  EXPECT_EQ(launches[0][2], "/tmp/a file.pdf");
  EXPECT_EQ(launches[0][3], "b.png");
  EXPECT_EQ(launches[1].size(), 1u);
  // Each launch tells the folder it was started in: this test's own.
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& folder : folders) {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(folder, std::filesystem::current_path(), error))
        << folder;
  }
  EXPECT_TRUE(on_worker);
  // Only the launch without anything to do asks the running instance to show itself.
  EXPECT_EQ(reopens, 1);
}

TEST(SingleInstance, RestartStartsTheProgramAgainAfterItEnded) {
  auto marker = temp_marker("velamark-restart");
  std::string app_id = "it.velamark.shelltest.restart.p" + std::to_string(getpid());
  int status = std::system(launch_command(app_id, marker.string(), "--restart-once").c_str());
  EXPECT_EQ(status, 0);
  // The restarted program runs as a new first instance, without the old arguments.
  std::string text;
  for (int i = 0; i < 100 && text != "started --restart-once\nstarted\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read_file(marker);
  }
  EXPECT_EQ(text, "started --restart-once\nstarted\n");
  std::filesystem::remove(marker);
}

}  // namespace
}  // namespace velamark::testing
