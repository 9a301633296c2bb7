#include "files/services_workflow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "config/app_config.hpp"
#include "files/desktop_exec.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

// The file kinds of the file flow.
constexpr std::array<std::string_view, 6> kMimeTypes = {
    "image/png",
    "image/jpeg",
    "image/webp",
    "application/pdf",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "text/plain"};

// Neither open waits on a FIFO planted in the entry's place: the read finds it empty and the
// write fails.
bool file_equals(const fs::path& path, std::string_view expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  std::string content;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > expected.size()) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok && content == expected;
}

// Replaces the whole file (created 0666 before the umask, truncated when it exists).
Status write_whole_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0)
    return AppError(ErrorCode::storage);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      return AppError(ErrorCode::storage);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return AppError(ErrorCode::storage);
  return ok_status();
}

}  // namespace

std::string services_entry_file_name() {
  return std::string(kAppIdentifier) + ".protect.desktop";
}

Result<std::string> services_desktop_entry(std::string_view executable) {
  const auto program = desktop_exec_argument(executable);
  if (!program)
    return AppError(ErrorCode::storage);
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + std::string(kServicesWorkflowName) + "\n";
  entry += "Exec=" + *program + " --protect %f\n";
  entry += "Icon=" + std::string(kAppIdentifier) + "\n";
  entry += "MimeType=";
  for (std::string_view type : kMimeTypes)
    entry += std::string(type) + ";";
  entry += "\nNoDisplay=true\nTerminal=false\n";
  return entry;
}

Result<bool> install_services_workflow(const fs::path& applications, const fs::path& executable) {
  VELAMARK_ASSIGN_OR_RETURN(const std::string entry, services_desktop_entry(executable.native()));
  const fs::path path = applications / services_entry_file_name();
  if (file_equals(path, entry))
    return false;
  std::error_code ec;
  fs::create_directories(applications, ec);
  if (ec)
    return AppError(ErrorCode::storage);
  VELAMARK_TRY(write_whole_file(path, entry));
  return true;
}

}  // namespace velamark
