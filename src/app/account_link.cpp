/*
 * Builds the account layer's HTTP client and store, and wraps the two account queries used at
 * start-up and exit.
 */
#include "app/account_link.hpp"

#include <optional>

#include "api/http_client.hpp"
#include "auth/auth_store.hpp"
#include "auth/auth_summary.hpp"
#include "core/clock.hpp"

namespace velamark {

Result<AccountLink> build_account_link(const std::string& base_url,
                                       std::unique_ptr<SecretStore> secrets) {
  // A client that cannot be built ends with its error; otherwise one client is shared by the link
  // and the store.
  VELAMARK_ASSIGN_OR_RETURN(std::shared_ptr<HttpClient> client, HttpClient::create());
  AccountLink link;
  link.net_client = client;
  link.auth_store = std::make_shared<AuthStore>(std::move(secrets), client, base_url, std::nullopt,
                                                [] { return unix_now(); });
  return link;
}

bool account_has_session(AuthStore& store) {
  // Any summary kind other than none counts as signed in.
  return auth_summary(store).kind != AuthSummary::Kind::none;
}

void wipe_account_cache(AuthStore& store) {
  wipe_cached_session(store);
}

}  // namespace velamark
