// The state, account and permission commands over the real page bridge: the settings page of
// the program renders from get_state, and a page calls the account commands against the real
// Secret Service.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/settings_json.hpp"
#include "app/windows.hpp"
#include "app_harness.hpp"
#include "auth/secret_store.hpp"
#include "auth/stored_session.hpp"
#include "program.hpp"
#include "support/fake_service.hpp"

namespace velamark::testing {
namespace {

// The first line the fake service program prints: {"port", "base_url", "ca_file"}.
Json read_banner(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0)
      continue;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return parse_json_strict(line.substr(0, line.find('\n'))).value_or(Json());
}

// A session bus of the test's own, without any service that could be started on demand: the
// program there is the only instance of its identifier (other tests start it side by side on
// the shared bus) and finds no Secret Service, so nobody is signed in.
class PrivateBus {
 public:
  PrivateBus() {
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << R"(<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
    const std::string command = "dbus-daemon --config-file='" + config.string() +
                                "' --fork --print-address=1 --print-pid=1";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, out))
        address_ = std::string(line).substr(0, std::string(line).find('\n'));
      if (std::fgets(line, sizeof line, out))
        pid_ = std::atoi(line);
      ::pclose(out);
    }
  }
  ~PrivateBus() {
    if (pid_ > 0)
      ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// The program against the fake service program: the settings page asks get_state over the real
// bridge and names its window after what the reply says (the welcome while onboarding is not
// finished, the general pane afterwards). Without an answer the page shows nothing at all.
TEST(ProgramState, TheSettingsPageRendersFromGetState) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t service = start_program({FAKE_SERVICE_PROGRAM}, {}, out[1]);
  ::close(out[1]);
  ASSERT_GT(service, 0);
  const Json banner = read_banner(out[0], 10s);
  ::close(out[0]);
  ASSERT_TRUE(banner.contains("base_url")) << banner;

  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  for (const bool onboarded : {false, true}) {
    TempDir home;
    const auto config = home / ".config" / "it.velamark.desktopapp";
    std::filesystem::create_directories(config);
    Settings settings = default_settings();
    settings.shortcut_protect = "Control+Alt+Super+G";
    settings.shortcut_restore = "Control+Alt+Super+H";
    settings.shortcut_screenshot = "Control+Alt+Super+I";
    settings.onboarded = onboarded;
    ASSERT_TRUE(write_settings_file(settings, config / "settings.json").ok());
    const pid_t program = start_program(
        {VELAMARK_PROGRAM},
        {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
         "VELAMARK_BASE_URL=" + banner["base_url"].get<std::string>() + "/",
         "SSL_CERT_FILE=" + banner["ca_file"].get<std::string>(),
         "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_GT(program, 0);
    EXPECT_TRUE(window_titled(program, onboarded ? "^Generale$" : "^Benvenuto in Velamark$"))
        << "onboarded " << onboarded;
    ::kill(program, SIGTERM);
    EXPECT_EQ(wait_exit(program, 20s), 0);
  }
  ::kill(service, SIGTERM);
  EXPECT_GE(wait_exit(service, 10s), 0);
}

// Run in the settings page once its script is up: calls commands over the bridge in turn and
// reports every reply (or rejection) as it came, through set_title.
constexpr const char* kAccountProbe = R"js(
if (typeof window.__velamarkEvent === 'function' && !window.__probe) {
  window.__probe = true;
  const call = (cmd, args) =>
      window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd, args}));
  const attempt = (cmd, args) =>
      call(cmd, args).then(r => ({ok: r}), e => ({rejected: e.message}));
  const violations = [];
  document.addEventListener('securitypolicyviolation',
                            e => violations.push(e.violatedDirective + ' ' + e.blockedURI));
  (async () => {
    // The real page under the served policy: its script ran (it set data-view), its style
    // sheet applied and its logo loaded; an inline script of ours is refused and reported.
    // The script can be up before the style sheet has come (on a loaded machine): the sheet is
    // read once the page's load has finished.
    if (document.readyState !== 'complete')
      await new Promise(resolve => window.addEventListener('load', resolve, {once: true}));
    const logo = new Image();
    const logoLoaded = new Promise(resolve => {
      logo.onload = () => resolve(logo.naturalWidth);
      logo.onerror = () => resolve(-1);
    });
    logo.src = '/icon.svg';
    const page = {
      view: document.documentElement.getAttribute('data-view'),
      css_rules: document.styleSheets.length ? document.styleSheets[0].cssRules.length : 0,
      logo_width: await logoLoaded,
    };
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.append(inline);
    await new Promise(resolve => setTimeout(resolve, 300));
    page.inline_ran = window.__inlineRan === true;
    page.violations = violations.slice();
    const steps = [];
    steps.push(await attempt('get_state', {}));
    steps.push(await attempt('save_api_key', {key: '  velamark_' + '0'.repeat(60) + 'c0DE\n'}));
    steps.push(await attempt('set_team', {code: 'T1'}));
    steps.push(await attempt('get_state', {}));
    steps.push(await attempt('request_permission', {id: 'screen_recording'}));
    steps.push(await attempt('request_permission', {id: 'camera'}));
    call('set_title', {title: JSON.stringify({steps, page})});
  })();
}
)js";

// Runs the application and evaluates `probe` in its settings page every 100 ms until the page
// reports, through set_title, a JSON object with the member `key` (the page's own titles pass
// by). Returns that object, or null when the loop ended without one; `code` is the loop's
// exit code.
Json run_settings_probe(AppHarness& h, const char* probe, const std::string& key, int& code) {
  std::mutex mutex;
  Json found;
  h.app->commands().add("set_title", [&](CommandCall& call) -> CommandResult {
    auto title = call.text("title");
    Json report = title ? parse_json_strict(*title).value_or(Json()) : Json();
    if (report.is_object() && report.contains(key)) {
      std::lock_guard lock(mutex);
      found = report;
      h.shell().exit(0);
    }
    return Json(nullptr);
  });
  std::unique_ptr<Ticker> prober;
  code = h.run([&] {
    prober = std::make_unique<Ticker>(
        100ms, [&] { h.shell().post([&] { h.shell().eval_script(kSettingsLabel, probe); }); });
  });
  prober->stop();
  std::lock_guard lock(mutex);
  return found;
}

TEST(AppOnShell, SettingsPageSignsInWithAKeyKeptInTheSecretService) {
  auto service = FakeService::start();
  ASSERT_TRUE(service);
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T");
  h.env.getenv = [&](std::string_view name) -> std::optional<std::string> {
    if (name == kBaseUrlVariable)
      return service->base_url();
    return std::nullopt;
  };
  int code = -1;
  Json report = run_settings_probe(h, kAccountProbe, "steps", code);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(report.is_object()) << "the page never reported";
  const Json steps = report["steps"];
  const Json page = report["page"];
  ASSERT_EQ(steps.size(), 6u) << steps;
  EXPECT_EQ(page["view"], "settings") << page;
  EXPECT_GT(page["css_rules"].get<int>(), 0) << page;
  EXPECT_GT(page["logo_width"].get<int>(), 0) << page;
  EXPECT_EQ(page["inline_ran"], false) << page;
  // The only violation is the probe's own inline script: the page itself breaks no rule.
  ASSERT_EQ(page["violations"].size(), 1u) << page;
  EXPECT_EQ(page["violations"][0].get<std::string>().rfind("script-src", 0), 0u) << page;

  const std::string key = "velamark_" + std::string(60, '0') + "c0DE";
  const std::string masked = R"({"kind":"api_key","masked":"velamark_••••c0DE"})";
  const std::string permissions = R"([{"id":"screen_recording","granted":true,"stale":false}])";
  // Everything after "defaults"; the login item is turned on by the first sign-in.
  const auto state_tail = [&](bool launch_at_login) {
    return std::string(R"(,"migrated":false,"launch_at_login":)") +
           (launch_at_login ? "true" : "false") +
           R"(,"version":"0.4.1","domains":["generic_professional","contract_analysis",)"
           R"("hr_payroll","tax_accounting","real_estate_insurance","fine_appeal","condominio"],)"
           R"("base_url":")" +
           service->base_url() + R"(","platform":"linux","contexts":0,"permissions":)" +
           permissions + "}";
  };
  Settings settings = default_settings();
  settings.shortcut_protect = "Control+Alt+Super+Q";
  settings.shortcut_restore = "Control+Alt+Super+R";
  settings.shortcut_screenshot = "Control+Alt+Super+T";
  const std::string before = serialize_settings(settings);
  const std::string defaults = serialize_settings(default_settings());
  EXPECT_EQ(steps[0]["ok"], R"({"auth":{"kind":"none"},"settings":)" + before + R"(,"defaults":)" +
                                defaults + state_tail(false));
  EXPECT_EQ(steps[1]["ok"], masked);
  EXPECT_EQ(steps[2]["rejected"], R"({"code":"not_logged_in","detail":null})");
  // The first sign-in was offered launch at login once, and settings.json says so.
  settings.autostart_offered = true;
  EXPECT_EQ(steps[3]["ok"], R"({"auth":)" + masked + R"(,"settings":)" +
                                serialize_settings(settings) + R"(,"defaults":)" + defaults +
                                state_tail(true));
  EXPECT_EQ(steps[4]["ok"], permissions);
  ASSERT_TRUE(steps[5].contains("rejected"));
  EXPECT_EQ(steps[5]["rejected"].get<std::string>().front(), '"');  // the shell's own error

  // The key went to the Secret Service, trimmed.
  KeychainStore keyring(h.app_id());
  auto stored = keyring.read(secret_entry::kSession);
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(parse_stored_session(*stored.value()).value_or(StoredSession::none()),
            StoredSession::api_key(key));
  (void)keyring.remove(secret_entry::kSession);
}

// Run in the settings page once it shows its panes: reads what each pane shows on this platform
// and reports it, with get_state's platform, through set_title.
constexpr const char* kLinuxFormsProbe = R"js(
if (document.querySelector('.prefs') && !window.__probe) {
  window.__probe = true;
  const call = (cmd, args) =>
      window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd, args}));
  const shown = (selector) =>
      Array.from(document.querySelectorAll(selector), (node) => node.textContent);
  const showing = (id) => new Promise((resolve) => {
    const look = () => document.getElementById(id) ? resolve() : setTimeout(look, 20);
    look();
  });
  (async () => {
    const report = {platform: JSON.parse(await call('get_state', {})).platform};
    location.hash = '#shortcuts';
    await showing('kbd-shortcut_protect');
    report.caps = shown('.kbd');
    location.hash = '#general';
    await showing('launch-at-login');
    report.dock = document.getElementById('show-in-dock') !== null;
    location.hash = '#permissions';
    await showing('permissions');
    report.permission = shown('#permissions .status, #permissions .row-detail');
    report.open_button = document.getElementById('open-screen_recording') !== null;
    call('set_title', {title: JSON.stringify(report)});
  })();
}
)js";

// The settings page of the application on the real shell, over the real bridge: get_state names
// this platform, and the page shows the shortcuts as the tray menu does (GTK's accelerator
// labels), without the Dock switch and without the System Settings button.
TEST(AppOnShell, SettingsPageShowsTheLinuxForms) {
  AppHarness h;
  Settings settings = default_settings();
  settings.shortcut_protect = "CommandOrControl+Control+Alt+P";
  settings.shortcut_restore = "Control+Alt+Super+1";
  settings.shortcut_screenshot = "Shift+Super+F9";
  settings.onboarded = true;
  auto dir = h.shell().app_config_dir();
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_settings_file(settings, dir.value() / kSettingsFileName).ok());
  // Nobody is signed in: setup opens the settings window.
  int code = -1;
  Json report = run_settings_probe(h, kLinuxFormsProbe, "caps", code);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(report.is_object()) << "the page never reported";
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["caps"],
            Json::parse(R"(["Ctrl+Alt+Super+P","Ctrl+Alt+Super+1","Maiusc+Super+F9"])"));
  EXPECT_EQ(report["dock"], false);
  EXPECT_EQ(report["permission"],
            Json::parse(R"(["Serve per lo Screenshot protetto (Maiusc+Super+F9).","Attivo"])"));
  EXPECT_EQ(report["open_button"], false);
}

}  // namespace
}  // namespace velamark::testing
