#include "capture/capture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/crypto.hpp"
#include "core/read_file.hpp"

extern char** environ;

namespace velamark {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// Removes the capture file and then its folder (only when empty) when the capture step ends,
// whichever way it ends. Whatever the program left under the capture file's name goes, a
// folder with its contents included, so that the capture folder can go too. Failures to
// remove are ignored.
class CaptureCleanup {
 public:
  explicit CaptureCleanup(fs::path file) : file_(std::move(file)) {}
  CaptureCleanup(const CaptureCleanup&) = delete;
  CaptureCleanup& operator=(const CaptureCleanup&) = delete;
  ~CaptureCleanup() { run(); }

  void run() {
    std::error_code ignored;
    fs::remove_all(file_, ignored);  // a link goes itself, never what it points to
    ::rmdir(file_.parent_path().c_str());
  }

 private:
  fs::path file_;
};

// Runs the program with the application's standard input and its output (maim's own messages
// included) going nowhere, and waits for it; true when it exited with status 0.
Result<bool> run_capture_program(const CaptureCommand& command, const fs::path& file) {
  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  args.push_back(file.string());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return AppError(ErrorCode::capture_failed, "spawn");
  pid_t child = -1;
  const bool started =
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
      posix_spawn(&child, command.program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started)
    return AppError(ErrorCode::capture_failed, "spawn");
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, 0);
    if (done == child)
      break;
    if (done < 0 && errno != EINTR)
      return AppError(ErrorCode::capture_failed, "spawn");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

CaptureCommand default_capture_command() {
  return {"/usr/bin/maim", {"-s", "-u", "-f", "png"}};
}

fs::path user_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir)
    return tmpdir;
  return "/tmp";
}

Result<Bytes> capture_interactive(const CaptureCommand& command, const fs::path& temp_dir) {
  const fs::path dir = temp_dir / ("velamark-" + uuid_v4());
  if (::mkdir(dir.c_str(), 0700) != 0)
    return AppError(ErrorCode::capture_failed, "tempdir");
  const fs::path file = dir / "capture.png";
  CaptureCleanup cleanup(file);

  VELAMARK_ASSIGN_OR_RETURN(bool exited_ok, run_capture_program(command, file));

  struct stat st;
  bool examined = ::stat(file.c_str(), &st) == 0;
  // A failed tool that left a file still counts: the file is used.
  if (!exited_ok && !examined)
    return AppError(ErrorCode::capture_cancelled);
  if (!examined || st.st_size == 0)
    return AppError(ErrorCode::capture_cancelled);
  if (static_cast<std::uint64_t>(st.st_size) > kCaptureSizeLimit) {
    return AppError(ErrorCode::too_large);
  }
  // The file may grow after it was examined; never hold more than the limit allows.
  Bytes bytes;
  if (auto failure = read_regular_file(file, kCaptureSizeLimit, bytes)) {
    if (*failure == ReadFileFailure::too_large)
      return AppError(ErrorCode::too_large);
    return AppError(ErrorCode::capture_failed, "read");
  }
  cleanup.run();

  if (bytes.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return AppError(ErrorCode::capture_failed, "not_png");
  }
  return bytes;
}

}  // namespace velamark
