#include "auth/auth_headers.hpp"

#include <mutex>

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
// before this one already did.
Result<Credentials> refreshed_credentials(AuthStore& store) {
  std::lock_guard refresh_guard(store.refresh_lock);
  VELAMARK_ASSIGN_OR_RETURN(StoredSession session, load_session(store));
  const StoredSession::Oauth* oauth = session.as_oauth();
  if (oauth == nullptr)
    return AppError(ErrorCode::not_logged_in);
  if (is_fresh(*oauth, store.now()))
    return Credentials{oauth->access, oauth->meta.team_code};

  HeaderList form = {{"grant_type", "refresh_token"},
                     {"client_id", oauth->meta.client_id},
                     {"refresh_token", oauth->refresh},
                     {"scope", std::string(kOauthScope)}};
  auto grant = request_token(store, form);
  for (auto& [name, value] : form)
    wipe_text(value);
  if (!grant.ok())
    return std::move(grant).error();  // the stored session stays as it was

  SessionMeta meta = oauth->meta;
  meta.expires_at = grant->expires_at;
  Credentials fresh{grant->access_token, meta.team_code};
  VELAMARK_TRY(save_session(
      store, StoredSession::oauth(grant->access_token, grant->refresh_token, std::move(meta))));
  return fresh;
}

}  // namespace

Result<HeaderList> auth_headers(AuthStore& store) {
  VELAMARK_ASSIGN_OR_RETURN(StoredSession session, load_session(store));
  if (session.is_none())
    return AppError(ErrorCode::not_logged_in);
  if (const auto* api_key = session.as_api_key())
    return HeaderList{{"X-Api-Key", api_key->key}};

  const StoredSession::Oauth& oauth = *session.as_oauth();
  Result<Credentials> credentials =
      is_fresh(oauth, store.now())
          ? Result<Credentials>(Credentials{oauth.access, oauth.meta.team_code})
          : refreshed_credentials(store);
  if (!credentials.ok())
    return std::move(credentials).error();
  HeaderList headers{{"Authorization", "Bearer " + credentials->access}};
  if (!credentials->team_code.empty())
    headers.emplace_back("X-Team-ID", credentials->team_code);
  return headers;
}

}  // namespace velamark
