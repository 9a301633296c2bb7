#include "platform/webkit/web_view_page.hpp"

#include <memory>
#include <string_view>

#include "platform/linux/guarded_call.hpp"
#include "platform/webkit/page_scheme.hpp"

namespace velamark::gtk {

namespace {

// The bridge's reply handle and the script context that makes the reply value; both are
// WebKit's, touched on the main thread only (the shell sees to that).
class ScriptReply final : public WebReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectOwner<JSCContext>::ref(context)) {}
  ~ScriptReply() override { webkit_script_message_reply_unref(reply_); }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void answer(bool ok, const std::string& text) override {
    if (ok) {
      GObjectOwner<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectOwner<JSCContext> context_;
};

const char* editing_command(EditCommand command) {
  switch (command) {
    case EditCommand::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case EditCommand::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case EditCommand::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case EditCommand::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case EditCommand::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case EditCommand::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
  return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// Waits for the drawing the page has under way (window.__velamarkDrawn, which the pages' script
// defines), then for two frames: the second one starts only once the first, which holds what was
// drawn, has been made. A web process whose view never runs frames (frames are the desktop's to
// allow) still answers after the wait below, so that what it holds is shown at all.
constexpr std::string_view kDrawnScript =
    "if (typeof window.__velamarkDrawn === 'function') await window.__velamarkDrawn();"
    "await new Promise((done) => {"
    "  setTimeout(done, 3000);"
    "  requestAnimationFrame(() => requestAnimationFrame(done));"
    "});"
    "return true;";

// One ask of when_drawn: the page it is for, while its cancellable is not cancelled.
struct DrawnWait {
  GObjectOwner<GCancellable> cancellable;
  WebViewPage* page;
};

}  // namespace

WebViewPage::WebViewPage(WebKitWebContext* context, WebKitSettings* settings,
                         GtkContainer* container, WebPageClient& client, WebViewPage* related)
    : client_(client), content_(webkit_user_content_manager_new()) {
  // Each view has its own user-content manager: a bridge message always names its page.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "velamark",
                                                                         nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::velamark",
                   G_CALLBACK(on_message), this);
  // A related view shares the web process of another page instead of starting its own.
  GtkWidget* view = related
                        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                  related->view(), "user-content-manager",
                                                  content_.get(), "settings", settings, nullptr))
                        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content_.get(),
                                                  "settings", settings, nullptr));
  view_ = GObjectOwner<WebKitWebView>::ref(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  gtk_container_add(container, view);
  gtk_widget_show(view);
}

WebViewPage::~WebViewPage() {
  if (drawn_wait_)
    g_cancellable_cancel(drawn_wait_.get());
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  // Out of its container (a window being destroyed may have done so already); the last
  // reference goes with `view_`.
  GtkWidget* view = GTK_WIDGET(view_.get());
  if (GtkWidget* parent = gtk_widget_get_parent(view))
    gtk_container_remove(GTK_CONTAINER(parent), view);
}

void WebViewPage::load(const std::string& page) {
  std::string address = std::string(kPageOrigin) + "/" + page;
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

void WebViewPage::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WebViewPage::set_start_script(const std::string& script) {
  webkit_user_content_manager_remove_all_scripts(content_.get());
  WebKitUserScript* start =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), start);
  webkit_user_script_unref(start);
}

void WebViewPage::set_ground(const GdkRGBA& colour) {
  webkit_web_view_set_background_color(view_.get(), &colour);
}

void WebViewPage::edit(EditCommand command) {
  webkit_web_view_execute_editing_command(view_.get(), editing_command(command));
}

void WebViewPage::when_drawn() {
  if (drawn_wait_)
    g_cancellable_cancel(drawn_wait_.get());
  drawn_wait_.reset(g_cancellable_new());
  auto* wait = new DrawnWait{GObjectOwner<GCancellable>::ref(drawn_wait_.get()), this};
  webkit_web_view_call_async_javascript_function(
      view_.get(), kDrawnScript.data(), static_cast<gssize>(kDrawnScript.size()), nullptr, nullptr,
      nullptr, drawn_wait_.get(), on_drawn, wait);
}

// Only an answer of the page counts: an ask that was cancelled, or that failed because the page
// went or its web process ended, reports nothing (the page is asked again once it has loaded).
void WebViewPage::on_drawn(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<DrawnWait> wait(static_cast<DrawnWait*>(data));
  GError* failure = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &failure);
  GErrorOwner error(failure);
  if (value)
    g_object_unref(value);
  if (error || g_cancellable_is_cancelled(wait->cancellable.get()))
    return;
  guarded([&] { wait->page->client_.page_drawn(); });
}

bool WebViewPage::shows_own_page() const {
  return is_own_address(webkit_web_view_get_uri(view_.get()));
}

gboolean WebViewPage::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto* self = static_cast<WebViewPage*>(data);
  guarded([&] {
    auto answer = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      answer->answer(false, R"("the call is not JSON text")");
      return;
    }
    GCharOwner text(jsc_value_to_string(value));
    self->client_.page_message(text ? text.get() : "", std::move(answer));
  });
  return TRUE;
}

gboolean WebViewPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void WebViewPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<WebViewPage*>(data);
  guarded([&] {
    if (event == WEBKIT_LOAD_STARTED)
      self->client_.page_load_started();
    else if (event == WEBKIT_LOAD_FINISHED)
      self->client_.page_loaded();
  });
}

void WebViewPage::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) noexcept {
  auto* self = static_cast<WebViewPage*>(data);
  guarded([&] { self->client_.page_process_ended(); });
}

}  // namespace velamark::gtk
