#include "platform/webkit/page_scheme.hpp"

#include <libsoup/soup.h>

#include "platform/linux/gobject_owner.hpp"

namespace velamark::gtk {

namespace {

std::string header_content_type(std::string_view content_type) {
  std::string value(content_type);
  // Text is served as UTF-8 whatever the page says, so nothing is left to sniffing.
  if (value.starts_with("text/") || value == "image/svg+xml")
    value += "; charset=utf-8";
  return value;
}

std::optional<PageAsset> lookup(const WebEngineConfig& config, const char* path) {
  try {
    return config.find_asset ? config.find_asset(path) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto* config = static_cast<const WebEngineConfig*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageAsset> asset;
  // Only the application's own host serves pages; every other address under the scheme is
  // unknown.
  if (is_own_address(webkit_uri_scheme_request_get_uri(request)) && path)
    asset = lookup(*config, path);
  if (!asset) {
    GErrorOwner error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The assets live in the binary for the whole run: the stream borrows them.
  GObjectOwner<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  GObjectOwner<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  std::string content_type = header_content_type(asset->content_type);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // These headers replace all others, the content type included: it is repeated here, or
  // "nosniff" would block the script and the style sheet.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              config->content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_config(gpointer data) noexcept {
  delete static_cast<WebEngineConfig*>(data);
}

}  // namespace

bool is_own_address(const char* address) {
  std::string_view text = address ? address : "";
  return text.starts_with(kPageOrigin) && text.substr(kPageOrigin.size()).starts_with('/');
}

void register_page_scheme(WebKitWebContext* context, const WebEngineConfig& config) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, new WebEngineConfig(config),
                                         free_config);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace velamark::gtk
