#include "app/file_flow.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "app/action_task.hpp"
#include "app/app.hpp"
#include "app/review.hpp"
#include "app/toasts.hpp"
#include "auth/auth_store.hpp"
#include "core/read_file.hpp"
#include "files/document_request.hpp"
#include "files/file_class.hpp"
#include "files/protect_args.hpp"
#include "files/protected_copy.hpp"
#include "image/normalize.hpp"

namespace velamark {

namespace fs = std::filesystem;

namespace {

// The file's bytes, at most `limit` of them: a file that has grown past its limit since its
// size was checked is refused rather than loaded whole, and anything but a regular file (a
// FIFO would wait for a writer) is unreadable.
Result<Bytes> read_limited(const fs::path& path, std::uint64_t limit) {
  Bytes bytes;
  if (auto failure = read_regular_file(path, limit, bytes)) {
    if (*failure == ReadFileFailure::too_large)
      return AppError(ErrorCode::too_large, "file_size");
    return AppError(ErrorCode::capture_failed, "read");
  }
  return bytes;
}

// Runs `work` on the blocking pool; `lost` when it ends without a result.
template <typename T, typename F>
Result<T> on_blocking_pool(App& app, F&& work, AppError lost) {
  try {
    return app.runtime().run_blocking(std::forward<F>(work));
  } catch (...) {
    return lost;
  }
}

ToastPayload file_toast(bool ok, std::optional<ErrorCode> code, std::uint32_t count) {
  ToastPayload toast;
  toast.action = Action::file;
  toast.ok = ok;
  if (code)
    toast.code = std::string(error_code_name(*code));
  toast.count = count;
  return toast;
}

void reveal(App& app, const fs::path& written) {
  std::error_code ignored;
  const fs::path shown = fs::weakly_canonical(fs::absolute(written, ignored), ignored);
  (void)app.shell().reveal_file(shown.empty() ? written : shown);
}

}  // namespace

Result<ProtectedFile> protect_one_file(App& app, AppState& state, const fs::path& source,
                                       std::string_view domain) {
  const std::optional<FileClass> file_class = classify_file(source);
  if (!file_class)
    return AppError(ErrorCode::image_unsupported, "file_type");

  // The size comes from the file system, following links, before a byte is read.
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0)
    return AppError(ErrorCode::capture_failed, "read");
  if (static_cast<std::uint64_t>(info.st_size) > file_class->size_limit)
    return AppError(ErrorCode::too_large, "file_size");

  const std::uint64_t limit = file_class->size_limit;
  VELAMARK_ASSIGN_OR_RETURN(Bytes content, on_blocking_pool<Bytes>(
                                               app, [&] { return read_limited(source, limit); },
                                               AppError(ErrorCode::capture_failed, "read")));

  if (file_class->kind == FileKind::image) {
    VELAMARK_ASSIGN_OR_RETURN(Bytes png, on_blocking_pool<Bytes>(
                                             app, [&] { return normalize_image(content); },
                                             AppError(ErrorCode::capture_failed, "join")));
    content.clear();
    VELAMARK_ASSIGN_OR_RETURN(
        RedactedImage redaction,
        redact_image(std::move(png), toast_reporting_context(app, state), domain));
    return ProtectedFile(std::move(redaction));
  }

  VELAMARK_TRY(on_blocking_pool<void>(
      app, [&] { return check_protected_copy_writable(source, file_class->extension); },
      AppError(ErrorCode::capture_failed, "write")));
  VELAMARK_ASSIGN_OR_RETURN(
      ProtectedDocument document,
      redact_document(content, *file_class, domain, toast_reporting_context(app, state)));
  VELAMARK_ASSIGN_OR_RETURN(
      fs::path written,
      on_blocking_pool<fs::path>(
          app, [&] { return write_protected_copy(source, file_class->extension, document.body); },
          AppError(ErrorCode::capture_failed, "write")));
  return ProtectedFile(WrittenDocument{std::move(written), document.entity_count});
}

namespace {

// One file's turn once the busy flag is held: the work, the tray's entry and the outcome. When
// the user turned the keyring's unlock down while the file waited, that is its outcome.
void protect_file_turn(App& app, AppState& state, const fs::path& source, std::string_view domain,
                       bool keyring_refused) {
  ActivityGuard activity = activity_begin(state.activity_tracker, std::chrono::milliseconds(0));
  Result<ProtectedFile> outcome =
      keyring_refused ? Result<ProtectedFile>(AppError(ErrorCode::storage, "keychain_unavailable"))
                      : protect_one_file(app, state, source, domain);
  activity_finish(std::move(activity));
  if (!outcome.ok()) {
    const ErrorCode code = outcome.error().code;
    activity_mark_error(*state.activity_tracker, code);
    show_toast(app, file_toast(false, code, 0));
    return;
  }
  if (auto* document = std::get_if<WrittenDocument>(&*outcome)) {
    reveal(app, document->path);
    show_toast(app, file_toast(true, std::nullopt, document->entity_count));
  } else {
    // The user copies or saves from the review window; nothing goes to the clipboard.
    open_review_window(app, std::move(std::get<RedactedImage>(*outcome)), source);
  }
}

}  // namespace

void protect_files(App& app, const std::vector<std::string>& paths, bool keyring_refused) {
  std::shared_ptr<AppState> state = app.state();
  if (!state)
    return;
  for (const std::string& path : paths) {
    if (app.runtime().stopping())
      return;
    // A file begins once start-up has read the account (and the user has answered the keyring's
    // unlock prompt): until then neither the busy flag nor the tray is taken.
    if (state->auth_store->account_gate.wait() == AccountGate::Answer::refused)
      keyring_refused = true;
    // Released last, after the activity entry: the flag is held for the file's whole turn.
    std::optional<BusyClaim> busy = BusyClaim::take(state->busy_flag);
    if (!busy) {
      // Nothing waits for the flag: the rest of this list is dropped.
      show_toast(app, busy_toast(Action::file));
      return;
    }
    const std::string domain = state->settings.lock()->domain;
    try {
      protect_file_turn(app, *state, fs::path(path), domain, keyring_refused);
    } catch (const std::exception&) {
      // The turn ended without a result (memory ran out, say); the next file still runs.
      activity_mark_error(*state->activity_tracker, ErrorCode::capture_failed);
      show_toast(app, file_toast(false, ErrorCode::capture_failed, 0));
    }
  }
}

void spawn_protect_files(App& app, std::vector<std::string> paths) {
  app.runtime().spawn([&app, paths = std::move(paths)] { protect_files(app, paths); });
}

void spawn_launch_files(App& app, std::vector<std::string> paths) {
  std::shared_ptr<AppState> state = app.state();
  if (!state)
    return;
  state->launch_files.begin(std::move(paths));
  app.runtime().spawn([&app, state] {
    // Every list of this start gets the one answer the account gave.
    const bool refused = state->auth_store->account_gate.wait() == AccountGate::Answer::refused;
    while (auto paths = state->launch_files.next())
      protect_files(app, *paths, refused);
  });
}

void on_second_instance(App& app, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> paths = resolve_launch_paths(parse_protect_args(args), cwd);
  if (paths.empty())
    return;
  // While the files of this start are being handled, a later launch waits its turn.
  if (auto state = app.state(); state && state->launch_files.join(paths))
    return;
  spawn_protect_files(app, std::move(paths));
}

void register_file_flows(App& app) {
  app.flows().on_second_instance = [&app](std::vector<std::string> args, fs::path cwd) {
    on_second_instance(app, args, cwd);
  };
  app.flows().spawn_protect_files = [&app](std::vector<std::string> paths) {
    spawn_launch_files(app, std::move(paths));
  };
}

}  // namespace velamark
