#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/stored_session.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {

class AuthStore;

// The fixed prefix of the service's API keys.
inline constexpr std::string_view kApiKeyPrefix = "velamark_";

// What the pages are told about the account: never a token, the key itself, the client id or
// the expiry.
struct AuthSummary {
  enum class Kind { none, api_key, oauth };
  Kind kind = Kind::none;
  std::string masked;  // api_key
  std::string name;    // oauth, and the three below
  std::string email;
  std::vector<Team> teams;
  std::string team_code;

  friend bool operator==(const AuthSummary&, const AuthSummary&) = default;
};

// The prefix, four bullets and the key's last four characters (the whole key when shorter).
std::string mask_api_key(std::string_view key);

// {"kind":"none"}, {"kind":"api_key","masked"}, or {"kind":"oauth","name","email","teams",
// "team_code"}, members in that order.
Json serialize_auth_summary(const AuthSummary& summary);
// The compact JSON text of the summary, as a command replies with it.
std::string auth_summary_to_bytes(const AuthSummary& summary);

// The summary of the stored session; a session that cannot be read gives kind none.
AuthSummary auth_summary(AuthStore& store);

// Signs in with an API key pasted by the user: trimmed of white space, it must be the prefix
// followed by 64 hexadecimal digits (`unauthorized` "malformed_api_key" otherwise). The key is
// not tried against the service here.
Result<AuthSummary> store_api_key(AuthStore& store, std::string_view text);

}  // namespace velamark
