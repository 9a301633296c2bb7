#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture/capture.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;

// Each case runs a small shell script in place of the capture program; the script receives
// the capture file's path as its last argument.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velamark-captest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    temp = root / "tmp";
    fs::create_directory(temp);
  }
  void TearDown() override { fs::remove_all(root); }

  CaptureCommand script(const std::string& body) {
    fs::path path = root / "capture.sh";
    std::ofstream(path) << "#!/bin/sh\nout=\"$1\"\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return {path.string(), {}};
  }
  bool temp_is_empty() const { return fs::is_empty(temp); }

  fs::path root, temp;
};

const std::string kPngHead = "printf '\\211PNG\\r\\n\\032\\n' > \"$out\"";

TEST_F(Capture, ReturnsThePngAndRemovesTheFolder) {
  auto bytes = capture_interactive(script(kPngHead + "; printf 'rest' >> \"$out\""), temp);
  ASSERT_TRUE(bytes.ok()) << error_code_name(bytes.error().code);
  EXPECT_EQ(bytes->size(), 12u);
  EXPECT_EQ((*bytes)[1], 'P');
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(Capture, EveryOutcomeMapsToItsErrorAndLeavesNothingBehind) {
  struct Case {
    std::string body;
    ErrorCode code;
    const char* detail;
  };
  const Case cases[] = {
      {"exit 1", ErrorCode::capture_cancelled, nullptr},  // Escape: failure and no file
      {": > \"$out\"", ErrorCode::capture_cancelled, nullptr},
      {"exit 0", ErrorCode::capture_cancelled, nullptr},
      {"printf 'GIF89a..' > \"$out\"", ErrorCode::capture_failed, "not_png"},
      {"printf 'abc' > \"$out\"", ErrorCode::capture_failed, "not_png"},
      {"head -c 10485761 /dev/zero > \"$out\"", ErrorCode::too_large, nullptr},
      // A folder in place of the file, empty or not: unreadable, and removed with the rest.
      {"mkdir \"$out\"", ErrorCode::capture_failed, "read"},
      {"mkdir \"$out\" && echo x > \"$out/part\"", ErrorCode::capture_failed, "read"},
      // A FIFO in place of the file: never read, so never waited on.
      {"mkfifo \"$out\" && exit 1", ErrorCode::capture_cancelled, nullptr},
  };
  for (const auto& c : cases) {
    auto result = capture_interactive(script(c.body), temp);
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error().code, c.code) << c.body;
    EXPECT_EQ(result.error().detail, c.detail ? std::optional<std::string>(c.detail) : std::nullopt)
        << c.body;
    EXPECT_TRUE(temp_is_empty()) << c.body;
  }
}

TEST_F(Capture, AcceptsExactlyTheSizeLimitAndAFileLeftByAFailedTool) {
  auto at_limit =
      capture_interactive(script(kPngHead + "; head -c 10485752 /dev/zero >> \"$out\""), temp);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), 10'485'760u);
  auto failed_with_file = capture_interactive(script(kPngHead + "; exit 2"), temp);
  EXPECT_TRUE(failed_with_file.ok());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(Capture, TheProgramsOutputGoesNowhere) {
  // Standard output and error point at a file while the program talks on both.
  const fs::path seen = root / "seen";
  const int file = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  ::dup2(file, STDOUT_FILENO);
  ::dup2(file, STDERR_FILENO);
  auto bytes = capture_interactive(
      script("echo 'maim: selection cancelled' >&2; echo chatter; " + kPngHead), temp);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  ::close(file);
  EXPECT_TRUE(bytes.ok());
  EXPECT_EQ(fs::file_size(seen), 0u);
}

TEST_F(Capture, StartFailuresAreReported) {
  auto missing = capture_interactive({(root / "absent").string(), {}}, temp);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), AppError(ErrorCode::capture_failed, "spawn"));
  auto no_temp = capture_interactive(script(kPngHead), root / "no-such-dir");
  ASSERT_FALSE(no_temp.ok());
  EXPECT_EQ(no_temp.error(), AppError(ErrorCode::capture_failed, "tempdir"));
}

TEST(CaptureCommand, MaimSelectsARegionWithoutTheCursor) {
  auto command = default_capture_command();
  EXPECT_EQ(command.program, "/usr/bin/maim");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-s", "-u", "-f", "png"}));
}

}  // namespace
}  // namespace velamark
