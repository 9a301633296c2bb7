#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"

namespace velamark {

class AuthStore;
class HttpClient;
class SecretStore;

// The account layer as start-up and the final exit use it.
struct AccountLink {
  std::shared_ptr<HttpClient> net_client;
  std::shared_ptr<AuthStore> auth_store;
};

// Builds the one HTTP client (user agent "VelamarkDesktop/0.4.1", proxies from the
// environment, no time-out of its own) and the account store over `secrets` for `base_url`,
// with no OAuth client id and the wall clock in whole seconds. Fails only when the client
// cannot be built.
Result<AccountLink> build_account_link(const std::string& base_url,
                                       std::unique_ptr<SecretStore> secrets);

// Whether someone is signed in; a secret store that cannot be read counts as nobody.
bool account_has_session(AuthStore& store);

// Zeroes the cached session's secrets.
void wipe_account_cache(AuthStore& store);

}  // namespace velamark
