#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {

class AuthStore;

// Per-request time-outs; the client itself has none.
inline constexpr std::chrono::seconds kTextTimeout{45};
inline constexpr std::chrono::seconds kFileTimeout{180};
inline constexpr std::chrono::seconds kAccountTimeout{30};
// The account's replies (the client's identity, the profile with its teams, a token) are small.
inline constexpr std::size_t kAccountReplyBytes = std::size_t{1} << 20;

// What every request to the service needs, lent to the request for its whole run.
struct RequestContext {
  std::shared_ptr<HttpClient> net_client;
  std::string api_base;  // without a trailing "/"; each URL is api_base followed by the path
  std::chrono::milliseconds text_timeout = kTextTimeout;
  std::chrono::milliseconds file_timeout = kFileTimeout;
  std::shared_ptr<AuthStore> request_auth;
  // Called on the request's thread once the account's headers are there, right before the
  // request goes out: work that must not hold it up (making the page that reports its outcome)
  // starts behind it.
  std::function<void()> on_sending;
};

// A whole reply of any status, 4xx and 5xx included.
using RawReply = HttpResponse;

// Sends a request that the caller has prepared (method, URL, body) to the service: sets the
// time-out, adds "X-Pii-Client", "Accept" and the account's headers, and reads the whole reply.
// Judging the status is the caller's step. There is no retry. Blocks the calling worker.
Result<RawReply> send_request(HttpRequest request, std::chrono::milliseconds timeout,
                              const RequestContext& context);

// The account's headers for one request, or why there are none.
using AuthHeaderSource = std::function<Result<HeaderList>()>;

// send_request with the account's headers taken from `auth`; send_request passes auth_headers
// of the context's account store.
Result<RawReply> send_request_with(HttpRequest request, std::chrono::milliseconds timeout,
                                   HttpClient& client, const AuthHeaderSource& auth);

// The top-level JSON object of a successful (2xx) reply.
Result<Json> parse_json_response(std::uint16_t status, std::string_view body);

// The service's error vocabulary and the HTTP status of a failed reply, mapped to an error.
AppError map_server_error(std::uint16_t status, std::string_view body);

// A failure of the HTTP client mapped to an error.
AppError map_transport_error(const TransportError& error);

}  // namespace velamark
