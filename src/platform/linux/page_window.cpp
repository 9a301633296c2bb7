#include "platform/linux/page_window.hpp"

#include <cmath>
#include <utility>

#include "platform/linux/page_server.hpp"
#include "platform/linux/window_menu_bar.hpp"

namespace velamark::gtk {

namespace {

// The bridge's reply handle and the script context that makes the reply value. Both belong
// to WebKit, which may only be touched on the main thread: the last release is sent there.
class ReplyTarget {
 public:
  ReplyTarget(WebKitScriptMessageReply* reply, JSCContext* context,
              std::shared_ptr<MainDispatch> dispatch)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        dispatch_(std::move(dispatch)) {}
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
  ~ReplyTarget() {
    auto release = [reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (dispatch_->is_main_thread())
      release();
    else
      dispatch_->post(release);
  }

  void answer(bool ok, const std::string& text) {
    if (ok) {
      GObjectOwner<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<MainDispatch> dispatch_;
};

PageReply make_reply(WebKitScriptMessageReply* reply, JSCValue* value,
                     const std::shared_ptr<MainDispatch>& dispatch) {
  auto target = std::make_shared<ReplyTarget>(reply, jsc_value_get_context(value), dispatch);
  return PageReply([target, dispatch](bool ok, std::string text) {
    auto deliver = [target, ok, text = std::move(text)] { target->answer(ok, text); };
    if (dispatch->is_main_thread())
      deliver();
    else
      dispatch->post(std::move(deliver));
  });
}

bool is_own_address(const char* uri) {
  std::string_view address = uri ? uri : "";
  return address.starts_with(std::string(kPageOrigin) + "/");
}

}  // namespace

PageWindow::PageWindow(PageWindowHost& host, GtkApplication* application,
                       const WindowOptions& options, const MenuModel* menu_bar)
    : host_(host), label_(options.label), page_(options.page) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GObjectOwner<GtkWidget>::ref(widget);
  GtkWindow* win = GTK_WINDOW(widget);
  if (application)
    gtk_window_set_application(win, application);
  gtk_window_set_title(win, options.title.c_str());
  gtk_window_set_decorated(win, options.decorations);
  gtk_window_set_resizable(win, options.resizable);

  // The window's size is the page area's plus the menu bar's, and the page area's size is set
  // here, apart from the view: the view comes later and asks for no size of its own.
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  page_area_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout_), page_area_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), layout_);
  gtk_widget_show(page_area_);
  gtk_widget_show(layout_);
  if (menu_bar)
    set_menu_bar(*menu_bar);
  if (options.resizable) {
    gtk_widget_set_size_request(page_area_, options.min_width.value_or(-1),
                                options.min_height.value_or(-1));
    gtk_window_set_default_size(win, options.width, options.height + menu_bar_height());
  } else {
    gtk_widget_set_size_request(page_area_, options.width, options.height);
  }
  gtk_window_set_keep_above(win, options.always_on_top);
  gtk_window_set_focus_on_map(win, options.focused);
  gtk_window_set_skip_taskbar_hint(win, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, options.skip_taskbar);
  if (options.x && options.y) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default());
    int scale = primary ? gdk_monitor_get_scale_factor(primary) : 1;
    gtk_window_move(win, static_cast<int>(std::lround(*options.x / double(scale))),
                    static_cast<int>(std::lround(*options.y / double(scale))));
  } else if (options.centered) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), this);
  if (options.visible)
    gtk_widget_show(widget);
}

void PageWindow::attach_page() {
  PageWindow* self = this;
  if (destroyed_ || view_)
    return;
  PageEnvironment env = host_.page_environment();
  if (!env.context)
    return;
  self->dispatch_ = env.dispatch;
  self->content_.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content_.get(),
                                                                         "velamark", nullptr);
  g_signal_connect(self->content_.get(), "script-message-with-reply-received::velamark",
                   G_CALLBACK(on_message), self);
  // A related view shares the web process of another page instead of starting its own.
  WebKitWebView* related = self->host_.related_view(*self);
  self->view_ = related
                    ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", self->content_.get(),
                                                   "settings", env.settings, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env.context,
                                                   "user-content-manager", self->content_.get(),
                                                   "settings", env.settings, nullptr));
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self);
  gtk_box_pack_start(GTK_BOX(self->page_area_), GTK_WIDGET(self->view_), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(self->view_));
  std::string address = std::string(kPageOrigin) + "/" + self->page_;
  webkit_web_view_load_uri(self->view_, address.c_str());
}

PageWindow::~PageWindow() {
  if (content_)
    g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_)
      g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_.get());
  }
}

bool PageWindow::shows_own_page() const {
  return !destroyed_ && view_ && is_own_address(webkit_web_view_get_uri(view_));
}

void PageWindow::run_script(const std::string& script) {
  if (destroyed_ || !view_)
    return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageWindow::set_page_size(int width, int height) {
  if (destroyed_)
    return;
  GtkWindow* win = window();
  if (!gtk_window_get_resizable(win))
    gtk_widget_set_size_request(page_area_, width, height);
  gtk_window_resize(win, width, height + menu_bar_height());
}

void PageWindow::set_menu_bar(const MenuModel& menu_bar) {
  if (destroyed_)
    return;
  if (menu_bar_)
    gtk_widget_destroy(menu_bar_);
  menu_bar_ =
      build_window_menu_bar(menu_bar, [this](const MenuItem& item) { menu_bar_clicked(item); });
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
}

int PageWindow::menu_bar_height() const {
  if (!menu_bar_)
    return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return natural;
}

// The window's own standard items act here; the application's items and quitting go to the host.
void PageWindow::menu_bar_clicked(const MenuItem& item) {
  if (destroyed_)
    return;
  if (item.kind != MenuItem::Kind::standard) {
    host_.menu_bar_item(*this, item);
    return;
  }
  const auto edit = [this](const char* command) {
    if (view_)
      webkit_web_view_execute_editing_command(view_, command);
  };
  switch (item.standard) {
    case StandardMenuItem::about:
      show_about_panel(window(), item);
      break;
    case StandardMenuItem::quit:
      host_.menu_bar_item(*this, item);
      break;
    case StandardMenuItem::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardMenuItem::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardMenuItem::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardMenuItem::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardMenuItem::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardMenuItem::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardMenuItem::minimize:
      gtk_window_iconify(window());
      break;
    case StandardMenuItem::close_window:
      gtk_window_close(window());
      break;
    case StandardMenuItem::services:
    case StandardMenuItem::hide:
    case StandardMenuItem::hide_others:
    case StandardMenuItem::show_all:
      break;  // left out of this desktop's menu bar
  }
}

gboolean PageWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  PageReply page_reply = make_reply(reply, value, self->dispatch_);
  if (!jsc_value_is_string(value)) {
    page_reply.reject(PageReply::shell_error_text("the call is not JSON text"));
    return TRUE;
  }
  GCharOwner text(jsc_value_to_string(value));
  self->host_.page_message(*self, text ? text.get() : "", page_reply);
  return TRUE;
}

gboolean PageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) noexcept {
  // The windows show the application's own pages only: a page that tries to go elsewhere, or
  // to open a window, is stopped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_own_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void PageWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED)
    self->loaded_ = false;
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  self->loaded_ = true;
  self->host_.page_loaded(*self);
  if (gtk_widget_get_mapped(self->window_.get()))
    self->host_.page_on_screen(*self);
}

gboolean PageWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  if (self->loaded_)
    self->host_.page_on_screen(*self);
  return FALSE;
}

gboolean PageWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  self->host_.window_focus_changed(*self, true);
  return FALSE;
}

gboolean PageWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  self->host_.window_focus_changed(*self, false);
  return FALSE;
}

void PageWindow::on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  if (self->destroyed_)
    return;
  self->destroyed_ = true;
  if (self->view_)
    g_signal_handlers_disconnect_by_data(self->view_, self);
  self->host_.window_destroyed(*self);
}

}  // namespace velamark::gtk
