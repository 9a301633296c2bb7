// The action task around the text roads: one action at a time, the domain copied at the start,
// the tray's entry and failure mark, and exactly one toast for each outcome.
#include <gtest/gtest.h>

#include <algorithm>

#include "action_fixture.hpp"
#include "app/toasts.hpp"
#include "core/read_file.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::ActionFixture;
using testing::kActionApiKey;
using testing::ScriptedReply;

// Two entities but entity_count 3: the toast's count follows entity_count, while the per-type
// figures are tallied from the entities list.
const Json kProtected = {{"safe", true},
                         {"anonymized_text", "[PERSON_1] scrive a [EMAIL_1]"},
                         {"entities", {{{"type", "PERSON"}}, {{"type", "EMAIL"}}}},
                         {"entity_count", 3}};

// Builds each expected payload through serialize_toast itself, so tests compare against the real
// serialisation, with the final field left empty.
std::string toast_json(Action action, bool ok, std::optional<std::string> code,
                       std::uint32_t count = 0, std::map<std::string, std::uint32_t> counts = {}) {
  return serialize_toast(ToastPayload{action, ok, std::move(code), count, std::move(counts), {}});
}

TEST(ActionToasts, OnePayloadForEachOutcome) {
  const ActionSuccess figures{5, {{"EMAIL", 2}, {"PERSON", 3}}};
  struct Case {
    const char* name;
    Action action;
    ActionOutcome outcome;
    std::optional<std::string> expected;  // the serialised toast, none for no toast
  };
  // A successful restore drops the figures, a failure keeps only the error code and not its
  // detail, and a cancelled screenshot gives no toast at all.
  const Case cases[] = {
      {"protect", Action::protect, figures,
       toast_json(Action::protect, true, std::nullopt, 5, figures.counts)},
      {"restore shows no figures", Action::restore, figures,
       toast_json(Action::restore, true, std::nullopt)},
      {"screenshot", Action::screenshot, figures,
       toast_json(Action::screenshot, true, std::nullopt, 5, figures.counts)},
      {"failure keeps only the code", Action::restore,
       AppError(ErrorCode::invalid_response, "restored_text_missing"),
       toast_json(Action::restore, false, "invalid_response")},
      {"permission", Action::screenshot, AppError(ErrorCode::capture_permission),
       toast_json(Action::screenshot, false, "capture_permission")},
      {"cancelled screenshot", Action::screenshot, AppError(ErrorCode::capture_cancelled),
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto toast = outcome_toast(c.action, c.outcome);
    ASSERT_EQ(toast.has_value(), c.expected.has_value()) << c.name;
    if (toast) {
      EXPECT_EQ(serialize_toast(*toast), *c.expected) << c.name;
    }
  }
  // The busy toast is a failure with code "busy" and no figures.
  EXPECT_EQ(serialize_toast(busy_toast(Action::screenshot)),
            R"({"action":"screenshot","ok":false,"code":"busy","count":0,"counts":{}})");
}

TEST(BusyClaim, HeldUntilDroppedAndOnlyOnce) {
  std::atomic<bool> flag{false};
  {
    // take hands back a claim only while the flag is free; while one is held, a second take gets
    // nothing.
    auto first = BusyClaim::take(flag);
    ASSERT_TRUE(first);
    EXPECT_FALSE(BusyClaim::take(flag));
    // Moving the claim leaves the source empty, so resetting it keeps the flag set. The flag
    // clears only when the moved-to claim leaves scope.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(flag.load());  // the moved-from claim releases nothing
  }
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(BusyClaim::take(flag));
}

class ActionTaskTest : public ActionFixture {};

TEST_F(ActionTaskTest, ProtectPutsTheProtectedTextBackAndReportsItsFigures) {
  service->on("POST", "/v1/anonymize", ScriptedReply::json(200, kProtected));
  clipboard.set_text("Mario Rossi scrive a mario@example.it");
  // action_task runs synchronously, so its results can be checked as soon as it returns.
  action_task(*app, Action::protect);

  EXPECT_EQ(clipboard.text(), "[PERSON_1] scrive a [EMAIL_1]");
  // The count is 3, from entity_count, while EMAIL and PERSON each count 1, from the two entities.
  EXPECT_EQ(toasts(), std::vector<std::string>{toast_json(Action::protect, true, std::nullopt, 3,
                                                          {{"EMAIL", 1}, {"PERSON", 1}})});
  EXPECT_EQ(state()->last_toast.copy()->count, 3u);
  auto requests = service->requests_to("/v1/anonymize");
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the API key the fixture seeded.
  EXPECT_EQ(requests[0].header("X-Api-Key"), kActionApiKey);
  // The protected text's context is kept in memory and also written to contexts.json.
  EXPECT_EQ(state()->context_store.lock().store().entries().size(), 1u);
  EXPECT_TRUE(read_file(dir / "data" / "contexts.json"));
  EXPECT_FALSE(state()->busy_flag.load());
  EXPECT_FALSE(anything_in_flight());
  EXPECT_FALSE(tray_failure_showing());
}

TEST_F(ActionTaskTest, WhileInFlightTheTrayWaits300msAndTheDomainIsTheOneCopiedAtTheStart) {
  // The 600 ms delay keeps the request in flight while the domain is changed and the tray is
  // sampled.
  ScriptedReply slow = ScriptedReply::json(200, kProtected);
  slow.delay = 600ms;
  service->on("POST", "/v1/anonymize", slow);
  state()->settings.lock()->domain = "hr_payroll";
  clipboard.set_text("Mario Rossi");
  app->flows().spawn_action(Action::protect);

  ASSERT_TRUE(service->wait_for_requests(1, 10s));
  // Changing the domain after the request went out must not reach this action.
  state()->settings.lock()->domain = "condominio";
  const auto now = clock->now();
  auto snapshot = state()->activity_tracker->snapshot(now);
  EXPECT_TRUE(snapshot.any_in_flight);
  EXPECT_FALSE(snapshot.visible_in_flight);
  // The manual clock lets the tracker be asked about exact times: the in-flight entry stays hidden
  // for the first 300 ms and shows from 300 ms on.
  EXPECT_FALSE(state()->activity_tracker->snapshot(now + 299ms).visible_in_flight);
  EXPECT_TRUE(state()->activity_tracker->snapshot(now + 300ms).visible_in_flight);

  ASSERT_TRUE(wait_until([&] { return toasts().size() == 1 && !state()->busy_flag; }));
  EXPECT_FALSE(anything_in_flight());
  const Json body = Json::parse(service->requests_to("/v1/anonymize")[0].body);
  // The request body and the saved context both carry the domain read at the start.
  EXPECT_EQ(body["domain"], "hr_payroll");
  EXPECT_EQ(state()->context_store.lock().store().entries()[0].domain, "hr_payroll");
}

// The first action after start must not wait for the pages: the toast's page is prepared on the
// main loop (queued) only once the request has gone out.
TEST_F(ActionTaskTest, TheToastsPageIsPreparedOnlyOnceTheRequestHasGoneOut) {
  ScriptedReply slow = ScriptedReply::json(200, kProtected);
  slow.delay = 300ms;
  service->on("POST", "/v1/anonymize", slow);
  clipboard.set_text("Mario Rossi");
  // Setup's posted work is run and the call log cleared, so only the action's own shell calls are
  // seen.
  shell.run_posted();
  shell.clear_calls();
  app->flows().spawn_action(Action::protect);
  ASSERT_TRUE(service->wait_for_requests(1, 10s));
  // While the request is in flight, no page has been preloaded.
  for (const auto& call : shell.calls())
    EXPECT_FALSE(call.starts_with("preload_page")) << call;
  // The preload is queued as a post after the request; running the posted work performs
  // "preload_page toast".
  ASSERT_TRUE(wait_until([&] { return shell.pending_posts() > 0; }));
  shell.run_posted();
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "preload_page toast"), calls.end());
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 1 && !state()->busy_flag; }));
}

TEST_F(ActionTaskTest, SecondActionWhileOneRunsGetsOnlyABusyToast) {
  ScriptedReply slow = ScriptedReply::json(200, kProtected);
  slow.delay = 500ms;
  service->on("POST", "/v1/anonymize", slow);
  clipboard.set_text("Mario Rossi");
  app->flows().spawn_action(Action::protect);
  // The first action runs on its own thread; waiting for the flag makes sure it holds the claim
  // before the second starts.
  ASSERT_TRUE(wait_until([&] { return state()->busy_flag.load(); }));

  // The second call returns at once with only a busy toast, leaves the flag with the first action
  // and does not mark the tray.
  action_task(*app, Action::protect);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0], serialize_toast(busy_toast(Action::protect)));
  EXPECT_TRUE(state()->busy_flag.load());  // still the first action's
  EXPECT_FALSE(tray_failure_showing());

  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2 && !state()->busy_flag; }));
  EXPECT_EQ(toasts()[1],
            toast_json(Action::protect, true, std::nullopt, 3, {{"EMAIL", 1}, {"PERSON", 1}}));
  // One request reached the service: the refused action sent nothing.
  EXPECT_EQ(service->requests().size(), 1u);
  // The flag is free again: the next action runs.
  service->on("POST", "/v1/anonymize", ScriptedReply::json(200, kProtected));
  clipboard.set_text("Anna Bianchi");
  action_task(*app, Action::protect);
  EXPECT_EQ(toasts().size(), 3u);
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(ActionTaskTest, FailuresGiveOneToastWithTheCodeAndMarkTheTrayUnlessBenign) {
  struct Case {
    const char* name;
    Action action;
    std::function<void()> arrange;
    std::string code;
    bool marks_tray;
  };
  // A clipboard of only whitespace counts as empty and is benign, so the tray stays unmarked; the
  // other failures mark it. The cases run in order on shared state, and the last one, which
  // removes the clipboard factory, comes after all the others.
  const Case cases[] = {
      {"empty clipboard", Action::protect, [&] { clipboard.set_text("  \n"); }, "clipboard_empty",
       false},
      {"no context to restore", Action::restore, [&] { clipboard.set_text("[PERSON_1]"); },
       "no_context", true},
      {"server failure", Action::protect,
       [&] {
         clipboard.set_text("Mario Rossi");
         // The "error" field of the 500 reply becomes the toast's code.
         service->on("POST", "/v1/anonymize", ScriptedReply::json(500, {{"error", "engine"}}));
       },
       "engine", true},
      {"no clipboard", Action::restore, [&] { state()->make_clipboard = nullptr; },
       "clipboard_unavailable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t before = toasts().size();
    clock->advance(10s);  // any earlier failure mark has gone
    action_task(*app, c.action);
    ASSERT_EQ(toasts().size(), before + 1);
    EXPECT_EQ(toasts().back(), toast_json(c.action, false, c.code));
    EXPECT_EQ(tray_failure_showing(), c.marks_tray);
    // Whatever the failure, the claim and the tray entry are released.
    EXPECT_FALSE(state()->busy_flag.load());
    EXPECT_FALSE(anything_in_flight());
  }
}

TEST_F(ActionTaskTest, FileActionHoldsTheFlagOnlyForAMomentAndShowsNothing) {
  clipboard.set_text("Mario Rossi");
  // The file action sends no request, writes nothing to the clipboard, shows no toast and releases
  // the flag before returning.
  action_task(*app, Action::file);
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_FALSE(state()->busy_flag.load());
  EXPECT_EQ(clipboard.writes(), 0);
}

TEST_F(ActionTaskTest, ADroppedTaskReleasesTheFlagAndItsEntryWithoutAToast) {
  {
    // start takes the claim and opens the tray entry. Dropping the task without running it
    // releases both and shows no toast.
    ActionTask task(*app, Action::protect);
    ASSERT_TRUE(task.start());
    EXPECT_TRUE(state()->busy_flag.load());
    EXPECT_TRUE(anything_in_flight());
  }
  EXPECT_FALSE(state()->busy_flag.load());
  EXPECT_FALSE(anything_in_flight());
  EXPECT_TRUE(toasts().empty());
  EXPECT_FALSE(tray_failure_showing());
}

// The fixture registered the real action flows, so the shortcut, the tray menu entry and the
// run_action command each start the real task. Each step waits for its toast and a free flag
// before the next one starts.
TEST_F(ActionTaskTest, ShortcutsTrayMenuAndRunActionReachTheTask) {
  service->on("POST", "/v1/anonymize", ScriptedReply::json(200, kProtected));
  clipboard.set_text("Mario Rossi");
  const std::string shortcut = state()->settings.copy().shortcut_protect;
  shell.press_shortcut(shortcut);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 1 && !state()->busy_flag; }));
  clipboard.set_text("Anna Bianchi");
  shell.click_menu("protect");
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2 && !state()->busy_flag; }));
  clipboard.set_text("Carla Verdi");
  auto call = shell.call_command("settings", "run_action", R"({"action":"protect"})");
  ASSERT_TRUE(call.handled);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 3 && !state()->busy_flag; }));
  // run_action answers "null"; the action's result shows only as a toast.
  EXPECT_EQ(call.answer->json, "null");
  EXPECT_EQ(service->requests_to("/v1/anonymize").size(), 3u);
}

}  // namespace
}  // namespace velamark
