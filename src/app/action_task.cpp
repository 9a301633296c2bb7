#include "app/action_task.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "app/app.hpp"
#include "app/screenshot_flow.hpp"
#include "app/toasts.hpp"
#include "flows/text_flows.hpp"

namespace velamark {

namespace {

// How long a text action runs before the tray starts to show it.
constexpr std::chrono::milliseconds kTextActivityDelay{300};

}  // namespace

std::optional<BusyClaim> BusyClaim::take(std::atomic<bool>& flag) {
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
    return std::nullopt;
  return BusyClaim(flag);
}

void ActivitySlot::put(ActivityGuard guard) {
  std::optional<ActivityGuard> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(guard_, std::move(guard));
  }
  // The earlier entry ends here, outside the lock.
}

void ActivitySlot::finish() {
  std::optional<ActivityGuard> held;
  {
    std::lock_guard lock(mutex_);
    held = std::exchange(guard_, std::nullopt);
  }
  if (held)
    activity_finish(std::move(*held));
}

ToastPayload busy_toast(Action action) {
  ToastPayload toast;
  toast.action = action;
  toast.ok = false;
  toast.code = std::string(error_code_name(ErrorCode::busy));
  return toast;
}

std::optional<ToastPayload> outcome_toast(Action action, const ActionOutcome& outcome) {
  ToastPayload toast;
  toast.action = action;
  if (!outcome.ok()) {
    if (outcome.error().code == ErrorCode::capture_cancelled)
      return std::nullopt;
    toast.ok = false;
    toast.code = std::string(error_code_name(outcome.error().code));
    return toast;
  }
  toast.ok = true;
  // A restore reports no figures whatever its road yields.
  if (action != Action::restore) {
    toast.count = outcome->count;
    toast.counts = outcome->counts;
  }
  return toast;
}

ActionTask::ActionTask(App& app, Action action) : app_(app), action_(action) {}

ActionTask::~ActionTask() {
  // Members end in reverse order: the screenshot's entry, the text entry, the domain, then the
  // busy flag.
  screenshot_activity_.finish();
  activity_.reset();
}

bool ActionTask::start() {
  state_ = app_.state();
  if (!state_)
    std::abort();  // setup registers the state before any shortcut, menu or page exists
  auto claim = BusyClaim::take(state_->busy_flag);
  if (!claim) {
    show_toast(app_, busy_toast(action_));
    return false;
  }
  busy_.emplace(std::move(*claim));
  domain_ = state_->settings.lock()->domain;
  // The screenshot road begins its own entry once the user has chosen the area.
  if (action_ != Action::screenshot)
    activity_ = activity_begin(state_->activity_tracker, kTextActivityDelay);
  return true;
}

ActionOutcome ActionTask::run_road() {
  if (action_ == Action::file)
    return ActionSuccess{};
  std::unique_ptr<ClipboardBackend> clipboard =
      state_->make_clipboard ? state_->make_clipboard() : nullptr;
  if (!clipboard)
    return AppError(ErrorCode::clipboard_unavailable);
  switch (action_) {
    case Action::protect:
      return protect_flow(toast_reporting_context(app_, *state_), *clipboard, domain_,
                          state_->context_store);
    case Action::restore:
      return restore_flow(toast_reporting_context(app_, *state_), *clipboard,
                          state_->context_store);
    case Action::screenshot:
      return screenshot_flow(*state_, *clipboard, domain_, screenshot_activity_, app_);
    case Action::file:
      break;
  }
  return ActionSuccess{};
}

void ActionTask::finish(const ActionOutcome& outcome) {
  if (activity_) {
    activity_finish(std::move(*activity_));
    activity_.reset();
  }
  screenshot_activity_.finish();
  // A file has its own task and toasts: this one only held the flag.
  if (action_ == Action::file)
    return;
  if (!outcome.ok())
    activity_mark_error(*state_->activity_tracker, outcome.error().code);
  if (auto toast = outcome_toast(action_, outcome))
    show_toast(app_, *toast);
}

void action_task(App& app, Action action) {
  ActionTask task(app, action);
  if (!task.start())
    return;
  ActionOutcome outcome = ActionSuccess{};
  try {
    outcome = task.run_road();
  } catch (const std::exception&) {
    // The road ended without a result (memory ran out, say); nothing it began was completed.
    outcome =
        AppError(action == Action::screenshot ? ErrorCode::capture_failed : ErrorCode::unsafe);
  }
  task.finish(outcome);
}

void spawn_action(App& app, Action action) {
  // The toast's page is prepared once the action's request has gone out (see
  // toast_reporting_context), not here: nothing of the pages comes before the request.
  app.runtime().spawn([&app, action] { action_task(app, action); });
}

void register_action_flows(App& app) {
  app.flows().spawn_action = [&app](Action action) { spawn_action(app, action); };
}

}  // namespace velamark
