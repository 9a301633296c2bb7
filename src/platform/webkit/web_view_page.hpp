#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

// A web view in its container, with a user-content manager of its own that carries the bridge,
// kept to the application's own pages.
class WebViewPage final : public WebPage {
 public:
  WebViewPage(WebKitWebContext* context, WebKitSettings* settings, GtkContainer* container,
              WebPageClient& client, WebViewPage* related);
  ~WebViewPage() override;
  WebViewPage(const WebViewPage&) = delete;
  WebViewPage& operator=(const WebViewPage&) = delete;

  void load(const std::string& page) override;
  void run_script(const std::string& script) override;
  void set_start_script(const std::string& script) override;
  void set_ground(const GdkRGBA& colour) override;
  void edit(EditCommand command) override;
  void when_drawn() override;
  bool shows_own_page() const override;

  WebKitWebView* view() const { return view_.get(); }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self) noexcept;
  static void on_drawn(GObject* view, GAsyncResult* result, gpointer wait) noexcept;

  WebPageClient& client_;
  GObjectOwner<WebKitUserContentManager> content_;
  GObjectOwner<WebKitWebView> view_;
  // The ask of when_drawn under way; cancelled by the next one and when the page goes.
  GObjectOwner<GCancellable> drawn_wait_;
};

}  // namespace velamark::gtk
