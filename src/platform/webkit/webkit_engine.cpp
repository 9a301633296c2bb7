// The page helper's web engine: one ephemeral web context with the pages' scheme, one settings
// object, and the views made from them.
#include "platform/webkit/webkit_engine.hpp"

#include "platform/linux/gobject_owner.hpp"
#include "platform/webkit/page_scheme.hpp"
#include "platform/webkit/web_view_page.hpp"

namespace velamark::gtk {

namespace {

class WebKitEngine final : public WebEngine {
 public:
  explicit WebKitEngine(const WebEngineConfig& config)
      : context_(webkit_web_context_new_ephemeral()), settings_(webkit_settings_new()) {
    // The pages are small and served from memory: no disk cache, no stored website data.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context_.get(), config);
    WebKitSettings* settings = settings_.get();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  std::unique_ptr<WebPage> create_page(GtkContainer* container, WebPageClient& client,
                                       WebPage* related) override {
    return std::make_unique<WebViewPage>(context_.get(), settings_.get(), container, client,
                                         static_cast<WebViewPage*>(related));
  }

 private:
  GObjectOwner<WebKitWebContext> context_;
  GObjectOwner<WebKitSettings> settings_;
};

}  // namespace

std::unique_ptr<WebEngine> make_webkit_engine(const WebEngineConfig& config) {
  return std::make_unique<WebKitEngine>(config);
}

}  // namespace velamark::gtk
