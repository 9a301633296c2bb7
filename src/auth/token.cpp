#include "auth/token.hpp"

#include <limits>

#include "api/request.hpp"
#include "auth/auth_store.hpp"
#include "auth/secret_text.hpp"
#include "core/json.hpp"

namespace velamark {

namespace {

constexpr std::uint64_t kDefaultLifetime = 3600;

const std::string* string_member(const Json& object, std::string_view name) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    return nullptr;
  return &it->get_ref<const std::string&>();
}

std::uint64_t lifetime_of(const Json& object) {
  auto it = object.find("expires_in");
  // Only a plain non-negative integer counts; fractions, signs and strings take the default.
  if (it == object.end() || !it->is_number_unsigned())
    return kDefaultLifetime;
  return it->get<std::uint64_t>();
}

bool echoes_secret(std::string_view text, const HeaderList& form) {
  for (const auto& [name, value] : form) {
    bool secret = name == "refresh_token" || name == "code" || name == "code_verifier";
    if (secret && !value.empty() && text.find(value) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

TokenGrant::~TokenGrant() {
  wipe_text(access_token);
  wipe_text(refresh_token);
}

Result<TokenGrant> request_token(AuthStore& store, const HeaderList& form) {
  HttpRequest request = HttpRequest::post(store.base_url() + "/oauth/token");
  request.add_header("Accept", "application/json");
  request.form_body(form);
  request.timeout(kAccountTimeout);
  request.max_reply_bytes(kAccountReplyBytes);
  HttpOutcome outcome = store.net_client().send(request);
  std::optional<HttpResponse> response = take_reply_or_status(outcome);
  if (!response) {
    if (outcome.error().kind == TransportFailure::timeout)
      return AppError(ErrorCode::timeout, "token");
    return AppError(ErrorCode::network, "token");
  }
  WipedText body(std::move(response->body));
  // A body that cannot be read, is not JSON or names a member twice reads as null: the status
  // decides.
  Json parsed;
  if (auto strict = parse_json_strict(body.get()); strict.ok())
    parsed = std::move(strict).value();
  JsonWiper wiper(parsed);

  if (response->status < 200 || response->status > 299) {
    const std::string* error = string_member(parsed, "error");
    // The detail reaches the page: a reply that echoes a secret of the form is not repeated.
    if (error != nullptr && !echoes_secret(*error, form))
      return AppError(ErrorCode::unauthorized, *error);
    return AppError(ErrorCode::unauthorized, "token_refused");
  }
  const std::string* access = string_member(parsed, "access_token");
  const std::string* refresh = string_member(parsed, "refresh_token");
  if (access == nullptr || refresh == nullptr || access->empty() || refresh->empty())
    return AppError(ErrorCode::invalid_response, "token_shape");

  TokenGrant grant;
  grant.access_token = *access;
  grant.refresh_token = *refresh;
  const std::uint64_t lifetime = lifetime_of(parsed);
  const std::uint64_t now = store.now();
  // A lifetime beyond the end of the clock's range means "does not expire" rather than wrap.
  grant.expires_at = lifetime > std::numeric_limits<std::uint64_t>::max() - now
                         ? std::numeric_limits<std::uint64_t>::max()
                         : now + lifetime;
  return grant;
}

}  // namespace velamark
