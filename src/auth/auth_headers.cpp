#include "auth/auth_headers.hpp"

#include <mutex>
#include <optional>

#include "auth/auth_store.hpp"
#include "auth/secret_text.hpp"
#include "auth/token.hpp"

namespace velamark {

namespace {

// A token this close to its expiry (or closer) is refreshed before use.
constexpr std::uint64_t kExpiryMargin = 60;

bool is_fresh(const StoredSession::Oauth& oauth, std::uint64_t now) {
  return !oauth.access.empty() && oauth.meta.expires_at > now + kExpiryMargin;
}

struct Credentials {
  std::string access;
  std::string team_code;
  ~Credentials() { wipe_text(access); }
};

// Refreshes the access token under the refresh lock, unless a request that held the lock
// before this one already did. Nothing when the session changed while the token request ran
// (a sign-out, another sign-in, an API key): the new tokens are dropped, and the caller starts
// again from the session stored now.
Result<std::optional<Credentials>> refreshed_credentials(AuthStore& store) {
  std::lock_guard refresh_guard(store.refresh_lock);
  VELAMARK_ASSIGN_OR_RETURN(StoredSession session, load_session(store));
  const StoredSession::Oauth* oauth = session.as_oauth();
  if (oauth == nullptr)
    return AppError(ErrorCode::not_logged_in);
  if (is_fresh(*oauth, store.now()))
    return std::optional<Credentials>(Credentials{oauth->access, oauth->meta.team_code});

  HeaderList form = {{"grant_type", "refresh_token"},
                     {"client_id", oauth->meta.client_id},
                     {"refresh_token", oauth->refresh},
                     {"scope", std::string(kOauthScope)}};
  auto grant = request_token(store, form);
  for (auto& [name, value] : form)
    wipe_text(value);
  if (!grant.ok())
    return std::move(grant).error();  // the stored session stays as it was

  std::optional<Credentials> fresh;
  auto saved = update_session(store, [&](const StoredSession& current) {
    // Only the sign-in whose refresh token was used takes the new tokens; a team chosen
    // meanwhile stays chosen.
    const StoredSession::Oauth* now = current.as_oauth();
    if (now == nullptr || now->refresh != oauth->refresh)
      return std::optional<StoredSession>();
    SessionMeta meta = now->meta;
    meta.expires_at = grant->expires_at;
    fresh.emplace(Credentials{grant->access_token, meta.team_code});
    return std::optional<StoredSession>(
        StoredSession::oauth(grant->access_token, grant->refresh_token, std::move(meta)));
  });
  if (!saved.ok())
    return std::move(saved).error();
  if (!saved.value())
    return std::optional<Credentials>();
  return fresh;
}

}  // namespace

Result<HeaderList> auth_headers(AuthStore& store) {
  // A request made while start-up is still reading the account goes on with what it finds.
  if (store.account_gate.wait() == AccountGate::Answer::refused)
    return AppError(ErrorCode::storage, "keychain_unavailable");
  std::optional<Credentials> credentials;
  while (!credentials) {
    VELAMARK_ASSIGN_OR_RETURN(StoredSession session, load_session(store));
    if (session.is_none())
      return AppError(ErrorCode::not_logged_in);
    if (const auto* api_key = session.as_api_key())
      return HeaderList{{"X-Api-Key", api_key->key}};
    const StoredSession::Oauth& oauth = *session.as_oauth();
    if (is_fresh(oauth, store.now())) {
      credentials.emplace(Credentials{oauth.access, oauth.meta.team_code});
    } else {
      VELAMARK_ASSIGN_OR_RETURN(credentials, refreshed_credentials(store));
    }
  }
  HeaderList headers{{"Authorization", "Bearer " + credentials->access}};
  if (!credentials->team_code.empty())
    headers.emplace_back("X-Team-ID", credentials->team_code);
  return headers;
}

}  // namespace velamark
