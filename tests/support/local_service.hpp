#pragma once

#include <cstdlib>
#include <memory>
#include <optional>

#include "api/http_client.hpp"
#include "support/fake_service.hpp"

namespace velamark::testing {

// The local HTTPS fake of the service and a client that trusts its certificate, with no proxy
// from the environment in between.
struct LocalService {
  std::unique_ptr<FakeService> service;
  std::shared_ptr<HttpClient> client;

  std::string base_url() const { return service->base_url(); }
};

// None when the service or the client cannot be started.
inline std::optional<LocalService> start_local_service(FakeService::Options options = {}) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  LocalService local;
  local.service = FakeService::start(std::move(options));
  if (!local.service)
    return std::nullopt;
  auto client = HttpClient::create({.ca_file = local.service->ca_file().string()});
  if (!client.ok())
    return std::nullopt;
  local.client = *client;
  return local;
}

}  // namespace velamark::testing
