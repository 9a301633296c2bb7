#include "app/windows.hpp"

#include <string>

#include "app/app.hpp"
#include "app/review_commands.hpp"
#include "app/shortcuts.hpp"
#include "app/toasts.hpp"
#include "core/free_memory.hpp"

namespace velamark {

namespace {

WindowOptions page_window_options(std::string_view label, std::string_view title,
                                  std::string_view route_suffix, int width, int height,
                                  int min_width, int min_height) {
  WindowOptions options;
  options.label = std::string(label);
  options.page = "index.html?view=" + std::string(label) + std::string(route_suffix);
  options.title = std::string(title);
  options.width = width;
  options.height = height;
  options.min_width = min_width;
  options.min_height = min_height;
  options.centered = true;
  options.menu_bar = true;
  return options;
}

}  // namespace

void open_window(App& app, std::string_view label, std::string_view title,
                 std::string_view route_suffix, int width, int height, int min_width,
                 int min_height) {
  Shell& shell = app.shell();
  if (shell.window_exists(label)) {
    update_dock_visibility(app, std::nullopt);
    shell.unminimize_window(label);
    shell.show_window(label);
    shell.focus_window(label);
    return;
  }
  const Status created = shell.create_window(
      page_window_options(label, title, route_suffix, width, height, min_width, min_height));
  update_dock_visibility(app, std::nullopt);
  if (created.ok())
    shell.focus_window(label);
}

bool prepare_window(App& app, std::string_view label, std::string_view title,
                    std::string_view route_suffix, int width, int height, int min_width,
                    int min_height) {
  Shell& shell = app.shell();
  if (shell.window_exists(label))
    return false;
  WindowOptions options =
      page_window_options(label, title, route_suffix, width, height, min_width, min_height);
  options.visible = false;
  if (!shell.create_window(options).ok())
    return false;
  shell.preload_page(label);
  return true;
}

void open_settings_window(App& app, std::string_view route) {
  if (!route.empty() && app.shell().window_exists(kSettingsLabel)) {
    // Emptying the hash first makes the page see the route again even when it is already there.
    app.shell().eval_script(kSettingsLabel,
                            "location.hash='';location.hash='" + std::string(route) + "'");
  }
  open_window(app, kSettingsLabel, kSettingsTitle, route, 600, 600, 520, 460);
}

void update_dock_visibility(App& app, std::optional<std::string_view> closing_label) {
  auto state = app.state();
  bool show_in_dock = false;
  if (state)
    show_in_dock = state->settings.lock()->show_in_dock;
  ActivationPolicy policy = ActivationPolicy::accessory;
  if (show_in_dock) {
    policy = ActivationPolicy::regular;
  } else {
    for (const std::string& label : app.shell().window_labels()) {
      if ((label == kSettingsLabel || label == kReviewLabel) &&
          (!closing_label || label != *closing_label)) {
        policy = ActivationPolicy::regular;
        break;
      }
    }
  }
  app.shell().set_activation_policy(policy);
}

void on_window_event(App& app, const WindowEvent& event) {
  const bool destroyed = event.kind == WindowEventKind::destroyed;
  if (event.label == kReviewLabel && destroyed) {
    if (auto state = app.state())
      state->current_review.lock()->reset();
    // What the review freed inside the heaps goes back to the system as its window closes,
    // not whenever the heaps next shrink on their own.
    return_free_memory();
  }
  if ((event.label == kSettingsLabel || event.label == kReviewLabel) && destroyed)
    update_dock_visibility(app, std::string_view(event.label));
  if (event.label == kSettingsLabel && (destroyed || event.kind == WindowEventKind::focus_lost)) {
    (void)resume_if_suspended(app);
  }
  if (event.label == kToastLabel && event.kind == WindowEventKind::shown)
    toast_shown(app);
  // The review on screen with its page: its protected image is kept now in the form the
  // previews read, so that not even the first one decodes the whole picture. Not earlier, so
  // that it does not compete with the page taking and drawing the picture; the confirmed layer
  // waits for a preview that shows detections.
  if (event.label == kReviewLabel && event.kind == WindowEventKind::shown) {
    if (auto state = app.state()) {
      if (auto review = state->current_review.copy())
        prepare_review_layers_later(app, review, false);
    }
  }
}

}  // namespace velamark
