#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace velamark {

// One team of the account.
struct Team {
  std::string tenant_code;
  std::string name;

  friend bool operator==(const Team&, const Team&) = default;
};

// The account data of a browser sign-in. `team_code` is the selected team's tenant code, empty
// when no team is selected.
struct SessionMeta {
  std::uint64_t expires_at = 0;
  std::string client_id;
  std::string name;
  std::string email;
  std::vector<Team> teams;
  std::string team_code;

  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

// The session kept in the secret store. Its secrets (the API key, the two tokens) are wiped
// from memory whenever a value holding them goes away.
class StoredSession {
 public:
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct ApiKey {
    std::string key;
    friend bool operator==(const ApiKey&, const ApiKey&) = default;
  };
  struct Oauth {
    std::string access;  // empty only after migrating an older session without one
    std::string refresh;
    SessionMeta meta;
    friend bool operator==(const Oauth&, const Oauth&) = default;
  };

  StoredSession() = default;
  StoredSession(const StoredSession&) = default;
  StoredSession(StoredSession&& other) noexcept;
  StoredSession& operator=(const StoredSession& other);
  StoredSession& operator=(StoredSession&& other) noexcept;
  ~StoredSession();

  static StoredSession none() { return StoredSession(); }
  static StoredSession api_key(std::string key);
  static StoredSession oauth(std::string access, std::string refresh, SessionMeta meta);

  bool is_none() const { return std::holds_alternative<None>(value_); }
  const ApiKey* as_api_key() const { return std::get_if<ApiKey>(&value_); }
  ApiKey* as_api_key() { return std::get_if<ApiKey>(&value_); }
  const Oauth* as_oauth() const { return std::get_if<Oauth>(&value_); }
  Oauth* as_oauth() { return std::get_if<Oauth>(&value_); }

  friend bool operator==(const StoredSession&, const StoredSession&) = default;

 private:
  std::variant<None, ApiKey, Oauth> value_;
};

// Overwrites the session's secrets with zero bytes, whole buffers included, and empties them.
// `meta` is left as it is.
void zeroize_session(StoredSession& session) noexcept;

// The stored form: one compact JSON object, members in a fixed order, every member written.
std::string serialize_stored_session(const StoredSession& session);

// Reads the stored form. Any breach of the format (a missing or mistyped member, an unknown
// kind, a repeated member, text around the value) gives `storage` "keychain_session_invalid".
Result<StoredSession> parse_stored_session(std::string_view text);

// Reads a SessionMeta object by the same rules (the older separate entry uses it).
Result<SessionMeta> parse_session_meta(std::string_view text);

}  // namespace velamark
