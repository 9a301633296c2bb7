#pragma once

#include <optional>

#include "auth/auth_summary.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "shell/url_opener.hpp"

namespace velamark {

class AuthStore;

// The OAuth client type the desktop application registers as.
inline constexpr std::string_view kOauthClientType = "desktop";

// One team entry of the profile reply: an object with a string "tenant_code"; its name falls
// back to the code.
std::optional<Team> read_team_entry(const Json& value);
std::vector<Team> parse_teams(const Json& array);

// Signs the user in through the browser: the service's client id, a loopback listener on
// 127.0.0.1, the authorization-code grant with PKCE (S256) opened with `opener`, the callback
// (at most 300 s by `clock`), the token exchange, the profile, and the save. Nothing is stored
// unless every step succeeded. Blocks the calling worker throughout.
Result<AuthSummary> login(AuthStore& store, UrlOpener& opener, MonotonicClock& clock);

}  // namespace velamark
