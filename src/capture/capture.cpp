#include "capture/capture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "image/png_codec.hpp"

extern char** environ;

namespace velamark {

namespace {

// More than any area's four numbers; the rest of a chatty program's output is dropped.
constexpr std::size_t kSelectionOutputLimit = 4096;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct SelectionRun {
  bool exited_ok = false;
  std::string output;
};

// Runs the program with its standard input on /dev/null, its standard output into a pipe that
// is read to its end and its error output going nowhere, and waits for it to exit, so that its
// windows are gone before the screen is read.
Result<SelectionRun> run_selection_program(const CaptureCommand& command) {
  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return AppError(ErrorCode::capture_failed, "spawn");
  FileDescriptor reading(ends[0]), writing(ends[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return AppError(ErrorCode::capture_failed, "spawn");
  pid_t child = -1;
  const bool started =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn(&child, command.program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  writing.reset();
  if (!started)
    return AppError(ErrorCode::capture_failed, "spawn");

  SelectionRun run;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = kSelectionOutputLimit - run.output.size();
      run.output.append(buffer, std::min(static_cast<std::size_t>(got), room));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    break;  // the end, or a failure that leaves what was read
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, 0);
    if (done == child)
      break;
    if (done < 0 && errno != EINTR)
      return AppError(ErrorCode::capture_failed, "spawn");
  }
  run.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

template <typename Number>
bool next_number(std::string_view& text, Number& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
    text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data())
    return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n';
}

}  // namespace

CaptureCommand default_capture_command() {
  return {"/usr/bin/slop", {"-f", "%x %y %w %h", "--noopengl", "--quiet"}};
}

std::optional<ScreenArea> parse_selection(std::string_view output) {
  ScreenArea area;
  if (!next_number(output, area.x) || !next_number(output, area.y) ||
      !next_number(output, area.width) || !next_number(output, area.height) ||
      area.width == 0 || area.height == 0)
    return std::nullopt;
  for (char c : output) {
    if (c != ' ' && c != '\t' && c != '\n')
      return std::nullopt;
  }
  return area;
}

Result<Bytes> capture_interactive(const CaptureCommand& command, ScreenReader& reader) {
  VELAMARK_ASSIGN_OR_RETURN(SelectionRun run, run_selection_program(command));
  // A program that failed but still named an area is taken at its word.
  std::optional<ScreenArea> area = parse_selection(run.output);
  if (!area)
    return AppError(ErrorCode::capture_cancelled);

  VELAMARK_ASSIGN_OR_RETURN(ScreenPixels pixels, reader.read(*area));
  VELAMARK_ASSIGN_OR_RETURN(
      Bytes png, encode_png_opaque(pixels.width, pixels.height, pixels.bytes(), pixels.shifts));
  if (png.size() > kCaptureSizeLimit)
    return AppError(ErrorCode::too_large);
  return png;
}

}  // namespace velamark
