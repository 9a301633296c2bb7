#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/request.hpp"
#include "auth/auth_store.hpp"
#include "auth/stored_session.hpp"
#include "core/clock.hpp"
#include "support/fake_secret_store.hpp"
#include "support/local_service.hpp"

namespace velamark::testing {

// The local HTTPS fake of the service and a request context whose account store keeps its
// session in memory: what a flow needs to talk to the service as the application does.
struct LocalAccount {
  std::unique_ptr<FakeService> service;
  FakeSecretStore* secrets = nullptr;  // owned by the account store
  RequestContext context;

  // Stores an API-key session, as a sign-in with that key would (before the first request).
  void sign_in_with_key(const std::string& key) {
    secrets->put("session_v2", serialize_stored_session(StoredSession::api_key(key)));
  }
};

inline std::optional<LocalAccount> start_local_account() {
  auto local = start_local_service();
  if (!local)
    return std::nullopt;
  LocalAccount account;
  account.service = std::move(local->service);
  auto store = std::make_unique<FakeSecretStore>();
  account.secrets = store.get();
  account.context.net_client = local->client;
  account.context.api_base = account.service->base_url();
  account.context.request_auth =
      std::make_shared<AuthStore>(std::move(store), local->client, account.context.api_base,
                                  std::nullopt, [] { return unix_now(); });
  return account;
}

}  // namespace velamark::testing
