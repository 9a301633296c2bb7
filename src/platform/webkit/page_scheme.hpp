#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

// The custom scheme that serves the embedded pages: velamark://app/<asset key>.
inline constexpr const char* kPageScheme = "velamark";
inline constexpr std::string_view kPageOrigin = "velamark://app";

// Whether `address` is one of the application's own pages.
bool is_own_address(const char* address);

// Registers the scheme on `context` as a secure one and serves the assets that `config` finds
// on it with its policy. The configuration is copied.
void register_page_scheme(WebKitWebContext* context, const WebEngineConfig& config);

}  // namespace velamark::gtk
