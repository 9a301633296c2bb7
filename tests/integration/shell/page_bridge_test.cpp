// A page window over the custom scheme: the real bridge, the policy, events and the shell's own
// close command.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "shell_harness.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

// Run in the page once its script has defined the event entry point: installs a helper that
// calls a command, and says "ready".
constexpr const char* kReadyProbe = R"js(
if (typeof window.__velamarkEvent === 'function' && !window.__t) {
  window.__t = (cmd, args) =>
      window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd, args}));
  window.__t('ready', {href: location.href});
}
)js";

// Calls commands over the bridge and reports what came back, and what the policy allowed.
constexpr const char* kBridgeProbe = R"js(
(async () => {
  const r = {};
  r.echo = await window.__t('echo', {b: 1, a: [2, 'è'], z: null});
  r.later = await window.__t('later', {});
  try { await window.__t('fail', {}); r.fail = 'resolved'; } catch (e) { r.fail = e.message; }
  try { await window.__t('no_such_command', {}); r.missing = 'resolved'; }
  catch (e) { r.missing = e.message; }
  try { await window.__t('shell:close_window', {label: 'settings'}); r.closeOther = 'resolved'; }
  catch (e) { r.closeOther = e.message; }
  try {
    await window.webkit.messageHandlers.velamark.postMessage('{"cmd":"echo","cmd":"x"}');
    r.repeated = 'resolved';
  } catch (e) { r.repeated = e.message; }
  window.__inline = false;
  const violation = new Promise(resolve => document.addEventListener(
      'securitypolicyviolation', e => resolve(e.originalPolicy), {once: true}));
  const s = document.createElement('script');
  s.textContent = 'window.__inline = true';
  document.head.appendChild(s);
  r.inlineRan = window.__inline;
  r.policy = await Promise.race([violation, new Promise(done => setTimeout(done, 5000, null))]);
  r.fetchBlocked = await fetch('/icon.svg').then(() => false, () => true);
  r.styleSheets = document.styleSheets.length;
  r.secure = window.isSecureContext;
  await window.__t('report', r);
})();
)js";

// Wraps the page's event entry point so that each event is reported back as it arrives.
constexpr const char* kEventSpy = R"js(
const original = window.__velamarkEvent;
window.__velamarkEvent = (name, payload) => {
  window.__t('event', {name, payload, type: typeof payload});
  return original(name, payload);
};
window.__t('spying', {});
)js";

struct Observed {
  std::vector<std::string> commands;
  std::string ready_href;
  Json report;
  std::vector<Json> events;
  bool later_from_worker = false;
  std::vector<WindowEvent> window_events;
  std::vector<RunEvent> run_events;
};

TEST(PageBridge, PageLoadsCallsCommandsGetsEventsAndClosesItsWindow) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  Observed seen;
  std::unique_ptr<Ticker> poll;
  std::vector<std::thread> workers;

  shell.set_command_handler([&](const std::string& window, const std::string& command,
                                const std::string& args, const PageReply& reply) {
    EXPECT_EQ(window, "toast");
    seen.commands.push_back(command);
    Json parsed = parse_json_strict(args).value_or(Json());
    if (command == "ready") {
      poll->stop();
      seen.ready_href = parsed.value("href", "");
      reply.resolve("null");
      shell.eval_script("toast", kBridgeProbe);
    } else if (command == "echo") {
      reply.resolve(args);
    } else if (command == "later") {
      // Answered from another thread, after the handler has returned.
      workers.emplace_back([reply, &seen, &shell] {
        std::this_thread::sleep_for(50ms);
        seen.later_from_worker = !shell.is_main_thread();
        reply.resolve(R"({"z":1,"a":2})");
      });
    } else if (command == "fail") {
      reply.reject(R"({"code":"busy","detail":null})");
    } else if (command == "report") {
      seen.report = parsed;
      reply.resolve("null");
      shell.eval_script("toast", kEventSpy);
    } else if (command == "spying") {
      reply.resolve("null");
      shell.emit("toast", "toast", R"({"b":1,"a":"ü"})");
      shell.emit("toast", "review", "null");
    } else if (command == "event") {
      seen.events.push_back(parsed);
      reply.resolve("null");
      if (seen.events.size() == 2)
        shell.eval_script("toast", "window.__t('shell:close_window', {label: 'toast'});");
    } else {
      return false;  // the page's own start-up calls: not this program's commands
    }
    return true;
  });
  shell.set_window_event_handler(
      [&](const WindowEvent& event) { seen.window_events.push_back(event); });
  shell.set_run_event_handler([&](RunEvent& event) { seen.run_events.push_back(event); });

  int code = harness.run([&]() -> Status {
    WindowOptions options;
    options.label = "toast";
    options.page = "index.html?view=toast";
    options.title = "toast";
    options.width = 360;
    options.height = 200;
    VELAMARK_TRY(shell.create_window(options));
    poll = std::make_unique<Ticker>(50ms, [&] { shell.eval_script("toast", kReadyProbe); });
    return ok_status();
  });
  for (auto& worker : workers)
    worker.join();
  poll.reset();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.ready_href, "velamark://app/index.html?view=toast");
  const Json& r = seen.report;
  ASSERT_TRUE(r.is_object()) << "the page never reported";
  // Replies cross as JSON text with their key order and characters intact.
  EXPECT_EQ(r["echo"], R"({"b":1,"a":[2,"è"],"z":null})");
  EXPECT_EQ(r["later"], R"({"z":1,"a":2})");
  EXPECT_TRUE(seen.later_from_worker);
  EXPECT_EQ(r["fail"], R"({"code":"busy","detail":null})");
  // The shell's own refusals are JSON strings.
  for (const char* key : {"missing", "closeOther", "repeated"}) {
    std::string text = r.value(key, "");
    ASSERT_FALSE(text.empty()) << key;
    EXPECT_EQ(text.front(), '"') << key << ": " << text;
  }
  EXPECT_NE(r["missing"].get<std::string>().find("no_such_command"), std::string::npos);
  // The policy, the application's own: the bundled script and style sheet load, an injected
  // inline script and a connection to the pages' own origin do not; the scheme is a secure
  // context.
  EXPECT_EQ(r["policy"], served_content_security_policy());
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["fetchBlocked"], true);
  EXPECT_GE(r["styleSheets"].get<int>(), 1);
  EXPECT_EQ(r["secure"], true);

  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0]["name"], "toast");
  EXPECT_EQ(seen.events[0]["payload"], R"({"b":1,"a":"ü"})");
  EXPECT_EQ(seen.events[0]["type"], "string");
  EXPECT_EQ(seen.events[1]["name"], "review");
  EXPECT_EQ(seen.events[1]["payload"], nullptr);

  // Closing the last window destroys it, asks to end without a code, then ends.
  ASSERT_FALSE(seen.window_events.empty());
  EXPECT_EQ(seen.window_events.back().label, "toast");
  EXPECT_EQ(seen.window_events.back().kind, WindowEventKind::destroyed);
  ASSERT_EQ(seen.run_events.size(), 2u);
  EXPECT_EQ(seen.run_events[0].kind, RunEventKind::exit_requested);
  EXPECT_FALSE(seen.run_events[0].exit_code.has_value());
  EXPECT_EQ(seen.run_events[1].kind, RunEventKind::exit);
}

TEST(PageBridge, RefusedExitKeepsRunningUntilAnExitWithCode) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::vector<RunEvent> run_events;
  bool exists_after_close = true;
  shell.set_run_event_handler([&](RunEvent& event) {
    run_events.push_back(event);
    if (event.kind == RunEventKind::exit_requested && !event.exit_code) {
      event.prevent_exit = true;
      exists_after_close = shell.window_exists("settings");
      shell.exit(7);
    }
  });
  int code = harness.run([&]() -> Status {
    WindowOptions options;
    options.label = "settings";
    options.page = "index.html?view=settings";
    VELAMARK_TRY(shell.create_window(options));
    EXPECT_FALSE(shell.create_window(options).ok()) << "a label names one window";
    EXPECT_TRUE(shell.close_window("settings"));
    return ok_status();
  });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(exists_after_close);
  ASSERT_EQ(run_events.size(), 3u);
  EXPECT_EQ(run_events[1].kind, RunEventKind::exit_requested);
  EXPECT_EQ(run_events[1].exit_code, 7);
  EXPECT_EQ(run_events[2].kind, RunEventKind::exit);
}

// The shell's own commands follow the application's grant: a window it does not name may not
// close itself through its page, and stays open.
TEST(PageBridge, AWindowOutsideTheGrantCannotCallTheShell) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::unique_ptr<Ticker> poll;
  std::string outcome;
  bool still_open = false;
  shell.set_command_handler([&](const std::string&, const std::string& command,
                                const std::string& args, const PageReply& reply) {
    if (command == "ready") {
      poll->stop();
      reply.resolve("null");
      shell.eval_script("probe", R"js(
window.__t('shell:close_window', {label: 'probe'})
    .then(() => window.__t('closed', {outcome: 'resolved'}),
          e => window.__t('closed', {outcome: e.message}));
)js");
    } else if (command == "closed") {
      outcome = parse_json_strict(args).value_or(Json()).value("outcome", "");
      reply.resolve("null");
      still_open = shell.window_exists("probe");
      shell.exit(0);
    } else {
      return false;
    }
    return true;
  });
  int code = harness.run([&]() -> Status {
    WindowOptions options;
    options.label = "probe";
    options.page = "index.html?view=toast";
    VELAMARK_TRY(shell.create_window(options));
    poll = std::make_unique<Ticker>(50ms, [&] { shell.eval_script("probe", kReadyProbe); });
    return ok_status();
  });
  poll.reset();
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(outcome.empty()) << "the page never answered";
  EXPECT_EQ(outcome.front(), '"') << outcome;
  EXPECT_NE(outcome.find("not allowed"), std::string::npos) << outcome;
  EXPECT_TRUE(still_open);
}

}  // namespace
}  // namespace velamark::testing
