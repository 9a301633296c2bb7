#include "files/services_workflow.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "config/app_config.hpp"
#include "core/read_file.hpp"
#include "files/context_menu_items.hpp"
#include "files/thunar_actions.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

// Far more than any of these files holds; a bigger uca.xml is left alone.
constexpr std::uint64_t kItemLimit = 16 * 1024 * 1024;

struct OwnedFile {
  fs::path path;
  std::string content;
  bool executable = false;
};

std::string item_file_name(std::string_view extension) {
  return std::string(kAppIdentifier) + ".protect" + std::string(extension);
}

std::vector<OwnedFile> owned_files(const ServicesFolders& folders, const fs::path& executable) {
  const std::string program = executable.native();
  const std::string icon = application_icon(program);
  const fs::path script = shared_protect_script(folders);
  std::vector<OwnedFile> files;
  files.push_back({script, protect_script(program, SelectionSource::arguments), true});
  files.push_back({folders.data_home / "nautilus" / "scripts" / kServicesWorkflowName,
                   protect_script(program, SelectionSource::nautilus), true});
  files.push_back({folders.config_home / "caja" / "scripts" / kServicesWorkflowName,
                   protect_script(program, SelectionSource::caja), true});
  if (auto action = nemo_action(script.native()))
    files.push_back(
        {folders.data_home / "nemo" / "actions" / item_file_name(".nemo_action"), *action});
  // Dolphin runs service menus from the user's folders only when they are executable.
  if (auto menu = dolphin_service_menu(script.native(), icon))
    files.push_back(
        {folders.data_home / "kio" / "servicemenus" / item_file_name(".desktop"), *menu, true});
  if (auto action = file_manager_action(script.native(), icon))
    files.push_back(
        {folders.data_home / "file-manager" / "actions" / item_file_name(".desktop"), *action});
  return files;
}

bool holds(const OwnedFile& file) {
  const auto content = read_file(file.path, file.content.size());
  if (!content || *content != file.content)
    return false;
  struct stat st {};
  return !file.executable || (::stat(file.path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR));
}

// Writes `content` to a new file beside `path` and renames it over `path`, so that a reader
// never sees half a file and a failure leaves the old one whole. The new file is created with
// `mode` before the umask, or, with `exact_mode`, gets exactly that mode.
Status replace_file(const fs::path& path, std::string_view content, mode_t mode,
                    std::optional<mode_t> exact_mode = std::nullopt) {
  static std::atomic<unsigned> counter{0};
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().native() + ".velamark-" +
                            std::to_string(::getpid()) + "-" + std::to_string(counter++));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return AppError(ErrorCode::storage);
  bool ok = !exact_mode || ::fchmod(fd, *exact_mode) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
    return ok_status();
  ::unlink(temporary.c_str());
  return AppError(ErrorCode::storage);
}

Status write_owned(const OwnedFile& file) {
  std::error_code ec;
  fs::create_directories(file.path.parent_path(), ec);
  if (ec)
    return AppError(ErrorCode::storage);
  return replace_file(file.path, file.content, file.executable ? 0777 : 0666);
}

// The action merged into the user's uca.xml. Their file keeps its mode and stays where a link
// points; before they have one, Thunar shows its defaults, so the new file starts from them.
Result<bool> install_thunar_action(const ServicesFolders& folders, const fs::path& script,
                                   std::string_view icon) {
  const auto action = thunar_action(script.native(), icon);
  if (!action)
    return false;
  fs::path path = folders.config_home / "Thunar" / "uca.xml";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr)
      return false;  // a dangling link: not ours to create
    path = target;
    ::free(target);
  }
  std::optional<std::string> existing;
  std::optional<mode_t> existing_mode;
  if (::stat(path.c_str(), &st) == 0) {
    existing = read_file(path, kItemLimit);
    if (!existing)
      return false;  // not a file that can be read whole: left alone
    existing_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }

  std::optional<std::string> merged;
  if (existing) {
    merged = merge_thunar_action(*existing, *action, kThunarActionId);
    if (!merged)
      return false;  // malformed: Thunar could not read it either, and it is the user's
    if (*merged == *existing)
      return false;
  } else {
    for (const fs::path& dir : folders.config_dirs) {
      if (const auto defaults = read_file(dir / "Thunar" / "uca.xml", kItemLimit)) {
        merged = merge_thunar_action(*defaults, *action, kThunarActionId);
        break;
      }
    }
    if (!merged)
      merged = new_thunar_actions(*action);
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return AppError(ErrorCode::storage);
  VELAMARK_TRY(replace_file(path, *merged, 0666, existing_mode));
  return true;
}

}  // namespace

fs::path shared_protect_script(const ServicesFolders& folders) {
  return folders.app_data / "protect-files.sh";
}

Result<bool> install_services_workflow(const ServicesFolders& folders, const fs::path& executable) {
  std::optional<AppError> first_error;
  bool written = false;

  const std::vector<OwnedFile> files = owned_files(folders, executable);
  bool all_held = true;
  for (const OwnedFile& file : files)
    all_held = all_held && holds(file);
  if (!all_held) {
    for (const OwnedFile& file : files) {
      Status status = write_owned(file);
      if (status.ok())
        written = true;
      else if (!first_error)
        first_error = status.error();
    }
  }

  auto thunar = install_thunar_action(folders, shared_protect_script(folders),
                                      application_icon(executable.native()));
  if (thunar.ok())
    written = written || thunar.value();
  else if (!first_error)
    first_error = thunar.error();

  if (first_error)
    return *first_error;
  return written;
}

}  // namespace velamark
