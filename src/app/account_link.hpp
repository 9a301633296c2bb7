#pragma once

#include <memory>
#include <string>

namespace velamark {

class AuthStore;
class HttpClient;
class ContextStore;

// The account layer as start-up and the final exit use it: the one HTTP client, the account
// store over the secret store, whether someone is signed in, and the wipe at exit.
//
// Until the account layer is part of the build these answer as an installation without an
// account: no client and no store are built, nobody is signed in and nothing is cached.
struct AccountLink {
  std::shared_ptr<HttpClient> net_client;
  std::shared_ptr<AuthStore> auth_store;
};

// Builds the client (user agent "VelamarkDesktop/0.4.1") and the store for `base_url`.
AccountLink build_account_link(const std::string& base_url);

// Whether the account summary names a session; a secret store that cannot be read counts as
// no session.
bool account_has_session(const std::shared_ptr<AuthStore>& store);

// Zeroes the cached session's secrets.
void wipe_account_cache(const std::shared_ptr<AuthStore>& store);

}  // namespace velamark
