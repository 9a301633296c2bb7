#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "activity/activity_tracker.hpp"
#include "app/action.hpp"
#include "app/toast_payload.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "flows/action_outcome.hpp"

namespace velamark {

class App;
struct AppState;

// The busy flag of the application, held from a successful compare-and-swap until the holder
// is dropped: one action or file at a time, released on every way out.
class BusyClaim {
 public:
  // None when another holder has the flag.
  static std::optional<BusyClaim> take(std::atomic<bool>& flag);
  BusyClaim(BusyClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyClaim& operator=(BusyClaim&&) = delete;
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() {
    if (flag_)
      flag_->store(false, std::memory_order_release);
  }

 private:
  explicit BusyClaim(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

// The screenshot's activity entry: empty until the capture has succeeded, so the tray does not
// animate while the user is still selecting.
class ActivitySlot {
 public:
  // Finishes the entry already held, if any, and keeps `guard`.
  void put(ActivityGuard guard);
  // Finishes the entry held, if any.
  void finish();

 private:
  std::mutex mutex_;
  std::optional<ActivityGuard> guard_;
};

// The toast "busy" shown to an action that finds another one running.
ToastPayload busy_toast(Action action);

// The toast that reports a road's outcome: its figures on success, the error code's name (never
// the detail) on failure; none for a cancelled screenshot.
std::optional<ToastPayload> outcome_toast(Action action, const ActionOutcome& outcome);

// One run of an action. `start` takes the busy flag, copies the domain and begins the activity
// entry; `run_road` runs the action's road; `finish` ends the entries, marks the tray and shows
// the toast. Dropping the task at any point, finished or not, releases everything it holds
// (entries, domain, busy flag) without a toast or a failure mark.
class ActionTask {
 public:
  ActionTask(App& app, Action action);
  ActionTask(const ActionTask&) = delete;
  ActionTask& operator=(const ActionTask&) = delete;
  ~ActionTask();

  // False when another action holds the busy flag: the "busy" toast has been shown and the
  // task has nothing more to do.
  bool start();
  ActionOutcome run_road();
  void finish(const ActionOutcome& outcome);

 private:
  App& app_;
  Action action_;
  std::shared_ptr<AppState> state_;
  // Released last: the flag goes only after every entry of this task has ended.
  std::optional<BusyClaim> busy_;
  std::string domain_;
  std::optional<ActivityGuard> activity_;
  ActivitySlot screenshot_activity_;
};

// The body of an action's detached task: start, road, report.
void action_task(App& app, Action action);

// Starts the action as a detached task on the runtime and returns at once; safe on the main
// thread.
void spawn_action(App& app, Action action);

// Points the application's action entry (shortcuts, menus, run_action) at spawn_action.
void register_action_flows(App& app);

}  // namespace velamark
