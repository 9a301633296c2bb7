#include "api/request.hpp"

#include <array>
#include <utility>

namespace velamark {

namespace {

struct ServerCode {
  std::string_view name;
  ErrorCode code;
};

// The service's own error codes. Matching is exact: "PII_BLOCKED" and "ENGINE_ERROR" are the
// service's only upper-case codes.
constexpr std::array kServerCodes{
    ServerCode{"busy", ErrorCode::busy},
    ServerCode{"in_progress", ErrorCode::busy},
    ServerCode{"quota", ErrorCode::quota},
    ServerCode{"subscription_expired", ErrorCode::quota},
    ServerCode{"daily_limit_exceeded", ErrorCode::quota},
    ServerCode{"monthly_quota_exceeded", ErrorCode::quota},
    ServerCode{"failed", ErrorCode::engine},
    ServerCode{"unavailable", ErrorCode::engine},
    ServerCode{"ENGINE_ERROR", ErrorCode::engine},
    ServerCode{"timeout", ErrorCode::timeout},
    ServerCode{"too_long", ErrorCode::too_large},
    ServerCode{"too_large", ErrorCode::too_large},
    ServerCode{"image_too_large", ErrorCode::too_large},
    ServerCode{"request_too_large", ErrorCode::too_large},
    ServerCode{"PII_BLOCKED", ErrorCode::blocked},
    ServerCode{"ocr_no_text", ErrorCode::no_text_found},
    ServerCode{"rate_limited", ErrorCode::rate_limited},
    ServerCode{"rate_limit_exceeded", ErrorCode::rate_limited},
    ServerCode{"invalid_token", ErrorCode::unauthorized},
    ServerCode{"invalid_client", ErrorCode::unauthorized},
    ServerCode{"missing_api_key", ErrorCode::unauthorized},
    ServerCode{"invalid_api_key", ErrorCode::unauthorized},
    ServerCode{"client_disabled", ErrorCode::unauthorized},
    ServerCode{"unauthenticated", ErrorCode::unauthorized},
    ServerCode{"team_access_revoked", ErrorCode::unauthorized},
    ServerCode{"acl_forbidden", ErrorCode::forbidden},
    ServerCode{"email_unverified", ErrorCode::forbidden},
    ServerCode{"tenant_suspended", ErrorCode::forbidden},
    ServerCode{"team_access_denied", ErrorCode::forbidden},
    ServerCode{"invalid_document", ErrorCode::image_unsupported},
    ServerCode{"image_unsupported", ErrorCode::image_unsupported},
};

ErrorCode code_for_status(std::uint16_t status) {
  switch (status) {
    case 401:
      return ErrorCode::unauthorized;
    case 402:
      return ErrorCode::quota;
    case 403:
      return ErrorCode::forbidden;
    case 413:
      return ErrorCode::too_large;
    case 429:
      return ErrorCode::rate_limited;
    case 504:
      return ErrorCode::timeout;
    default:
      return status < 500 ? ErrorCode::invalid_response : ErrorCode::engine;
  }
}

// The "error" member of a reply: a string, or an object's string "response_code". The code is
// short, so a body larger than an error body can be is not read at all, and the rest is read in
// one linear pass whatever the number of members: a hostile reply cannot hold the action up.
// A member named twice reads as no code, as it does in every other reply.
std::string server_code_of(std::string_view body) {
  if (body.size() > kMaxErrorBodyBytes)
    return {};
  Result<Json> parsed = parse_json_strict(body);
  if (!parsed.ok() || !parsed->is_object())
    return {};
  const Json& value = *parsed;
  auto error = value.find("error");
  if (error == value.end())
    return {};
  if (error->is_string())
    return error->get<std::string>();
  if (error->is_object()) {
    auto code = error->find("response_code");
    if (code != error->end() && code->is_string())
      return code->get<std::string>();
  }
  return {};
}

}  // namespace

Result<RawReply> send_request_with(HttpRequest request, std::chrono::milliseconds timeout,
                                   HttpClient& client, const AuthHeaderSource& auth) {
  request.timeout(timeout);
  request.add_header("X-Pii-Client", "desktop");
  request.add_header("Accept", "application/json");
  VELAMARK_ASSIGN_OR_RETURN(HeaderList account_headers, auth());
  for (auto& [name, value] : account_headers)
    request.add_header(std::move(name), std::move(value));
  HttpOutcome outcome = client.send(request);
  if (!outcome.ok())
    return map_transport_error(outcome.error());
  return std::move(outcome.response());
}

Result<Json> parse_json_response(std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299)
    return map_server_error(status, body);
  // A member named twice would let two readers see two different replies: refused.
  // Counts that overflow 64 bits saturate, as the readers saturate every count.
  VELAMARK_ASSIGN_OR_RETURN(Json value,
                            parse_json_strict(body, ErrorCode::invalid_response, "malformed_json",
                                              LargeIntegers::saturate));
  if (!value.is_object())
    return AppError(ErrorCode::invalid_response, "not_an_object");
  return value;
}

AppError map_server_error(std::uint16_t status, std::string_view body) {
  std::string server_code = server_code_of(body);
  if (server_code.empty())
    return AppError(code_for_status(status), std::to_string(status));
  for (const auto& entry : kServerCodes) {
    if (entry.name == server_code)
      return AppError(entry.code, server_code);
  }
  return AppError(code_for_status(status), server_code);
}

AppError map_transport_error(const TransportError& error) {
  switch (error.kind) {
    case TransportFailure::timeout:
      return AppError(ErrorCode::timeout);
    case TransportFailure::reply:
      return AppError(ErrorCode::invalid_response, "transport");
    case TransportFailure::connect:
      return AppError(ErrorCode::network, "connect");
    case TransportFailure::request:
      break;
  }
  return AppError(ErrorCode::network, "request");
}

}  // namespace velamark
