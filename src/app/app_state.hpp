#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "activity/activity_tracker.hpp"
#include "api/request.hpp"
#include "app/guarded.hpp"
#include "app/launch_files.hpp"
#include "app/login_item.hpp"
#include "app/settings.hpp"
#include "app/toast_payload.hpp"
#include "capture/capture.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "flows/context_store_handle.hpp"
#include "permissions/screen_permission.hpp"

namespace velamark {

struct ReviewState;

// The one shared application state: built once by setup, owned by the application handle for
// the life of the process and lent to every command, handler and task.
struct AppState {
  std::shared_ptr<AuthStore> auth_store;
  std::shared_ptr<HttpClient> net_client;
  std::string api_base;  // without a trailing "/"
  std::chrono::milliseconds text_timeout{std::chrono::seconds(45)};
  std::chrono::milliseconds file_timeout{std::chrono::seconds(180)};
  std::shared_ptr<AuthStore> request_auth;  // the same store as auth_store
  // The restore contexts and the path of contexts.json, behind their own mutex.
  ContextStoreHandle context_store;
  Guarded<Settings> settings;
  std::filesystem::path settings_path;
  std::shared_ptr<ActivityTracker> activity_tracker;
  // The review shown in the review window; null when there is none.
  Guarded<std::shared_ptr<ReviewState>> current_review;
  Guarded<std::optional<ToastPayload>> last_toast;
  std::string base_url;  // the same text as api_base, reported to the pages
  std::string platform;  // the system's name for the pages ("linux"), from the platform layer
  std::unique_ptr<LoginItem> login_item_handle;
  // The system's screen-recording permission, asked by the screenshot road and the permission
  // commands.
  std::shared_ptr<ScreenCaptureAccess> screen_access;
  // The program that resets the system's screen-capture record of this application.
  std::string permission_reset_program = std::string(kTccutilPath);
  // The system clipboard, made afresh by every action and review copy; empty in a build without
  // one (those then fail with clipboard_unavailable).
  std::function<std::unique_ptr<ClipboardBackend>()> make_clipboard;
  // The interactive selection program and what reads the chosen area off the screen (none in a
  // build without a screen: the capture then fails). Tests put their own here.
  CaptureCommand capture_command = default_capture_command();
  std::shared_ptr<ScreenReader> screen_reader;
  std::atomic<std::uint64_t> toast_generation{0};
  bool migrated = false;
  std::atomic<bool> shortcuts_suspended{false};
  std::atomic<bool> busy_flag{false};
  // The files of this start's launches, handled in the order they came.
  LaunchFiles launch_files;
};

// The five fields every request to the service receives together.
RequestContext request_context(const AppState& state);

// Marks a failure on the tray for 3 s (not for the outcomes that are no failure).
void activity_mark_error(AppState& state, ErrorCode code);

}  // namespace velamark
