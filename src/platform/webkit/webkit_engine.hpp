#pragma once

#include <memory>

#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

// WebKitGTK behind the web engine's interface; its pages are WebViewPages.
std::unique_ptr<WebEngine> make_webkit_engine(const WebEngineConfig& config);

}  // namespace velamark::gtk
