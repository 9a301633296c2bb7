#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace velamark::gtk {

// The custom scheme that serves the embedded pages: velamark://app/<asset key>.
inline constexpr const char* kPageScheme = "velamark";
inline constexpr std::string_view kPageOrigin = "velamark://app";

// Registers the scheme on `context` as a secure one and serves the embedded assets on it with
// `policy`. The policy text is copied.
void register_page_scheme(WebKitWebContext* context, const std::string& policy);

}  // namespace velamark::gtk
