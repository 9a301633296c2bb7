/*
 * Implements the four account commands the pages call and registers them, each working on the
 * shared account store. Every body first fetches the state and its store. When there is no state,
 * state() records its error, so the null the body returns is ignored and the call is rejected.
 * Either kind of successful sign-in also turns launch at login on once. Each body that succeeds
 * answers with the serialized account summary.
 */
#include "app/account_commands.hpp"

#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/autostart_offer.hpp"
#include "auth/auth_store.hpp"
#include "auth/auth_summary.hpp"
#include "auth/login.hpp"

namespace velamark {

namespace {

CommandResult summary_reply(AuthStore& store) {
  return serialize_auth_summary(auth_summary(store));
}

// The account store, which setup always builds; null while the state is not registered.
AuthStore* account_store(const std::shared_ptr<AppState>& state) {
  return state ? state->auth_store.get() : nullptr;
}

// Runs as a task: the browser round trip takes as long as the user does.
CommandResult login_command(CommandCall& call) {
  auto state = call.state();
  AuthStore* store = account_store(state);
  if (!store)
    return Json(nullptr);
  App& app = call.app();
  // A failed login returns its error here, so the autostart offer below follows only a sign-in
  // that succeeded.
  VELAMARK_ASSIGN_OR_RETURN(const AuthSummary summary,
                            login(*store, app.shell(), app.runtime().clock()));
  offer_autostart_once(*state);
  return serialize_auth_summary(summary);
}

CommandResult save_api_key(CommandCall& call) {
  auto state = call.state();
  AuthStore* store = account_store(state);
  // The key is read only when there is a store. A missing key records the argument error, and that
  // error then overrides the null returned.
  auto key = store ? call.text("key") : std::nullopt;
  if (!key)
    return Json(nullptr);
  VELAMARK_ASSIGN_OR_RETURN(const AuthSummary summary, store_api_key(*store, *key));
  offer_autostart_once(*state);
  return serialize_auth_summary(summary);
}

CommandResult logout(CommandCall& call) {
  auto state = call.state();
  AuthStore* store = account_store(state);
  if (!store)
    return Json(nullptr);
  // What the previous account protected is not restored, nor reviewed, under the next one.
  state->context_store.lock().store().clear();
  state->current_review.lock()->reset();
  // The session is replaced only after the contexts and review are cleared, so a failed save
  // returns its error with those already gone.
  VELAMARK_TRY(save_session(*store, StoredSession::none()));
  return summary_reply(*store);
}

CommandResult set_team(CommandCall& call) {
  auto state = call.state();
  AuthStore* store = account_store(state);
  auto code = store ? call.text("code") : std::nullopt;
  if (!code)
    return Json(nullptr);
  VELAMARK_ASSIGN_OR_RETURN(StoredSession session, load_session(*store));
  StoredSession::Oauth* oauth = session.as_oauth();
  // Only an OAuth session carries teams; any other session is refused as not logged in.
  if (!oauth)
    return AppError(ErrorCode::not_logged_in);
  const auto& teams = oauth->meta.teams;
  // The code must equal a team's tenant code exactly: "b" passes against teams "a" and "b", and an
  // empty team list refuses every code.
  const bool member = std::any_of(teams.begin(), teams.end(),
                                  [&](const Team& team) { return team.tenant_code == *code; });
  if (!member)
    return AppError(ErrorCode::forbidden, "team_access_denied");
  // The team is written into the loaded copy, which is then saved back whole.
  oauth->meta.team_code = *code;
  VELAMARK_TRY(save_session(*store, std::move(session)));
  return summary_reply(*store);
}

}  // namespace

// add refuses names outside kCommandNames; all four names here are in it.
void register_account_commands(CommandTable& table) {
  table.add("login", login_command);
  table.add("save_api_key", save_api_key);
  table.add("logout", logout);
  table.add("set_team", set_team);
}

}  // namespace velamark
