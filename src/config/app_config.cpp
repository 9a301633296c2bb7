/*
 * Builds the shell's fixed description of the application: it parses the version text into
 * numbers, appends the page script's hash to the configured content security policy, and sets
 * which windows may call which shell commands. It also maps asset keys to content types by their
 * extension.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/assets.hpp"

namespace velamark {

namespace {

// Accepts exactly three decimal integers joined by dots, with nothing after them: "0.4.1" gives 0,
// 4, 1, while "0.4", "0.4.1-rc" and "v0.4.1" give none.
std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p)
      return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.')
        return std::nullopt;
      ++p;
    }
  }
  if (p != end)
    return std::nullopt;
  return v;
}

}  // namespace

std::string served_content_security_policy() {
  return std::string(kContentSecurityPolicy) + "; script-src 'self' " +
         std::string(page_script_hash());
}

AppContext build_app_context() {
  AppContext context;
  const auto version = parse_version(kAppVersion);
  if (!version) {
    std::fputs("the application version does not parse\n", stderr);
    std::exit(101);
  }
  context.version = *version;
  context.content_security_policy = served_content_security_policy();
  // Three windows and one shell command; a call is granted only when both its window and its
  // command are listed.
  context.grant = {{"review", "settings", "toast"}, {"shell:close_window"}};
  return context;
}

bool shell_command_granted(const WindowGrant& grant, std::string_view window,
                           std::string_view command) {
  return std::ranges::find(grant.windows, window) != grant.windows.end() &&
         std::ranges::find(grant.shell_commands, command) != grant.shell_commands.end();
}

std::string_view content_type_for_key(std::string_view key) {
  // The suffix is compared byte for byte, so ".HTML" or a key that still carries a query part
  // falls to the octet-stream default.
  const auto ends_with = [key](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html"))
    return "text/html";
  if (ends_with(".css"))
    return "text/css";
  if (ends_with(".js"))
    return "text/javascript";
  if (ends_with(".svg"))
    return "image/svg+xml";
  if (ends_with(".png"))
    return "image/png";
  return "application/octet-stream";
}

}  // namespace velamark
