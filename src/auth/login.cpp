/*
 * Carries the browser sign-in from start to saved session. login gets the client id (fixed or
 * fetched) and binds the loopback listener to build the redirect address. It opens the authorize
 * page with a fresh state and PKCE verifier, then waits for the callback's code. The code is
 * exchanged through request_token, the profile is fetched with the new access token, and only then
 * is the session saved. Any failing step returns its error before save_session, leaving the stored
 * session untouched.
 */
#include "auth/login.hpp"

#include "api/request.hpp"
#include "auth/auth_store.hpp"
#include "auth/loopback_listener.hpp"
#include "auth/oauth_callback.hpp"
#include "auth/secret_text.hpp"
#include "auth/token.hpp"
#include "core/crypto.hpp"

namespace velamark {

namespace {

constexpr std::size_t kStateBytes = 24;
constexpr std::size_t kVerifierBytes = 32;

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

std::string string_or_empty(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fixed client id skips the network. Otherwise the client-info reply must be a 2xx JSON object
// with a non-empty string "client_id".
Result<std::string> fetch_client_id(AuthStore& store) {
  if (store.client_id())
    return *store.client_id();
  HttpRequest request = HttpRequest::get(
      store.base_url() + "/oauth/client-info?client_type=" + std::string(kOauthClientType));
  request.timeout(kAccountTimeout);
  request.max_reply_bytes(kAccountReplyBytes);
  HttpOutcome outcome = store.net_client().send(request);
  // A body that cannot be read is not JSON: the status decides first.
  std::optional<HttpResponse> response = take_reply_or_status(outcome);
  if (!response)
    return AppError(ErrorCode::network, "client_info");
  if (!is_success(response->status))
    return AppError(ErrorCode::auth_failed, "client_not_configured");
  auto parsed = parse_json_strict(response->body);
  if (!parsed.ok())
    return AppError(ErrorCode::invalid_response, "client_info");
  // A reply that is JSON but not an object, or that lacks the member, counts as an unconfigured
  // client rather than a bad reply.
  std::string client_id = parsed->is_object() ? string_or_empty(*parsed, "client_id") : "";
  if (client_id.empty())
    return AppError(ErrorCode::auth_failed, "client_not_configured");
  return client_id;
}

// The base URL must be an absolute http(s) address without query or fragment, so that the
// pairs can be appended as its query.
bool is_plain_base_url(std::string_view base) {
  std::string_view rest;
  if (base.starts_with("https://"))
    rest = base.substr(8);
  else if (base.starts_with("http://"))
    rest = base.substr(7);
  else
    return false;
  if (rest.empty() || rest.front() == '/')
    return false;
  for (char c : base) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#')
      return false;
  }
  return true;
}

struct Profile {
  std::string name;
  std::string email;
  std::vector<Team> teams;
  std::string team_code;
};

// Unlike fetch_client_id, any failed transport ends here as a network error before the status is
// looked at.
Result<Profile> fetch_profile(AuthStore& store, const std::string& access_token) {
  HttpRequest request = HttpRequest::get(store.base_url() + "/v1/auth/me");
  request.add_header("Authorization", "Bearer " + access_token);
  request.add_header("X-Pii-Client", "desktop");
  request.add_header("Accept", "application/json");
  request.timeout(kAccountTimeout);
  request.max_reply_bytes(kAccountReplyBytes);
  HttpOutcome outcome = store.net_client().send(request);
  if (!outcome.ok())
    return AppError(ErrorCode::network, "auth_me");
  const HttpResponse& response = outcome.response();
  if (!is_success(response.status)) {
    AppError error = map_server_error(response.status, response.body);
    // The detail reaches the page: a reply that echoes the new token is not repeated.
    if (error.detail && error.detail->find(access_token) != std::string::npos)
      error.detail = std::to_string(response.status);
    return error;
  }
  auto parsed = parse_json_strict(response.body);
  if (!parsed.ok())
    return AppError(ErrorCode::invalid_response, "auth_me");
  Profile profile;
  const Json& object = *parsed;
  // Missing or non-string members become empty strings; a reply that is not an object yields an
  // empty profile, not an error.
  if (object.is_object()) {
    profile.name = string_or_empty(object, "name");
    profile.email = string_or_empty(object, "email");
    profile.team_code = string_or_empty(object, "current_tenant_code");
    if (auto teams = object.find("teams"); teams != object.end() && teams->is_array())
      profile.teams = parse_teams(*teams);
  }
  return profile;
}

}  // namespace

std::optional<Team> read_team_entry(const Json& value) {
  if (!value.is_object())
    return std::nullopt;
  auto code = value.find("tenant_code");
  if (code == value.end() || !code->is_string())
    return std::nullopt;
  Team team;
  team.tenant_code = code->get<std::string>();
  auto name = value.find("name");
  // A team without a string name shows its code, so {"tenant_code":"t1"} becomes a team named
  // "t1".
  team.name =
      name != value.end() && name->is_string() ? name->get<std::string>() : team.tenant_code;
  return team;
}

std::vector<Team> parse_teams(const Json& array) {
  std::vector<Team> teams;
  if (!array.is_array())
    return teams;
  // Entries that read_team_entry rejects are skipped, not reported.
  for (const Json& entry : array)
    if (auto team = read_team_entry(entry))
      teams.push_back(std::move(*team));
  return teams;
}

Result<AuthSummary> login(AuthStore& store, UrlOpener& opener, MonotonicClock& clock) {
  PendingLogin pending;
  VELAMARK_ASSIGN_OR_RETURN(pending.client_id, fetch_client_id(store));

  VELAMARK_ASSIGN_OR_RETURN(std::unique_ptr<LoopbackListener> listener,
                            LoopbackListener::bind(clock));
  // The redirect address carries the port the kernel picked for the listener, so the listener must
  // be bound first.
  pending.redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  pending.state = random_token(kStateBytes);
  pending.code_verifier = random_token(kVerifierBytes);
  pending.started_at = clock.now();

  // This is checked after binding, so an unusable base URL returns here and the listener is closed
  // when its pointer goes.
  if (!is_plain_base_url(store.base_url()))
    return AppError(ErrorCode::auth_failed);
  const std::string authorize_url =
      store.base_url() + "/oauth/authorize?" +
      form_urlencode({{"response_type", "code"},
                      {"client_id", pending.client_id},
                      {"redirect_uri", pending.redirect_uri},
                      {"scope", std::string(kOauthScope)},
                      {"state", pending.state},
                      {"code_challenge", pkce_challenge(pending.code_verifier)},
                      {"code_challenge_method", "S256"}});
  if (!opener.open_url(authorize_url).ok())
    return AppError(ErrorCode::auth_failed, "browser");

  // The callback deadline is measured on the supplied clock from this point, after the browser was
  // asked to open.
  auto code = listener->wait_for_callback(pending, clock.now() + kLoginWait);
  // The listening socket is closed before the network calls of the exchange.
  listener.reset();
  if (!code.ok())
    return std::move(code).error();
  WipedText authorization_code(std::move(code).value());

  HeaderList form = {{"grant_type", "authorization_code"},
                     {"client_id", pending.client_id},
                     {"code", authorization_code.get()},
                     {"code_verifier", pending.code_verifier},
                     {"redirect_uri", pending.redirect_uri}};
  auto grant = request_token(store, form);
  // Indices 2 and 3 are the code and the verifier, so any change to the form's order must change
  // these too.
  wipe_text(form[2].second);
  wipe_text(form[3].second);
  if (!grant.ok())
    return std::move(grant).error();

  // The profile is fetched before saving, so a failed profile request stores nothing even though
  // tokens were granted.
  VELAMARK_ASSIGN_OR_RETURN(Profile profile, fetch_profile(store, grant->access_token));
  SessionMeta meta;
  meta.expires_at = grant->expires_at;
  meta.client_id = pending.client_id;
  meta.name = std::move(profile.name);
  meta.email = std::move(profile.email);
  meta.teams = std::move(profile.teams);
  meta.team_code = std::move(profile.team_code);
  VELAMARK_TRY(save_session(
      store, StoredSession::oauth(grant->access_token, grant->refresh_token, std::move(meta))));
  return auth_summary(store);
}

}  // namespace velamark
