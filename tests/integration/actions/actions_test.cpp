// The protect, restore and screenshot actions end to end: the application on the real shell,
// its global shortcuts pressed with xdotool, the X clipboard seen through xclip, slop and the
// X server's own pixels for the screenshot, the review page's commands over the real bridge, and the local HTTPS fake of the
// service in place of the service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/review.hpp"
#include "app/toasts.hpp"
#include "auth/stored_session.hpp"
#include "core/base64.hpp"
#include "core/read_file.hpp"
#include "image/png_codec.hpp"
#include "integration/app/app_harness.hpp"
#include "integration/app/program.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_screen_reader.hpp"
#include "support/fake_service.hpp"
#include "support/xclip.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

// The key stored as the signed-in session, both in SetUp and for the separate program; each
// request to the service is checked for it in the X-Api-Key header.
constexpr char kApiKey[] = "vlm_live_00112233445566778899aabbccddeeff";

// Makes xclip the clipboard's owner with `text` and waits until a reader sees it.
bool xclip_write(const std::string& text) {
  // The text goes to xclip's standard input; its own output and errors are thrown away.
  FILE* pipe = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (!pipe)
    return false;
  std::fwrite(text.data(), 1, text.size(), pipe);
  // pclose returns xclip's exit status, so a nonzero value means it did not take the selection and
  // there is nothing to wait for.
  if (::pclose(pipe) != 0)
    return false;
  // Ownership passes asynchronously, so the text is polled through xclip_read for up to ten
  // seconds before any shortcut that reads the clipboard is pressed.
  return wait_for([&] { return xclip_read() == text; }, 10s);
}

void keys(const std::string& combination) {
  // The exit status is ignored: a press that fails shows up only later, as a toast that never
  // arrives.
  std::system(("xdotool key " + combination).c_str());
}

class ActionsOnShell : public ::testing::Test {
 protected:
  // The fake service starts first because its base URL and CA file go into the environment the
  // application reads (no_proxy keeps loopback requests off any proxy, SSL_CERT_FILE makes its
  // certificate trusted).
  void SetUp() override {
    service = FakeService::start({.dir = pki.path()});
    ASSERT_TRUE(service);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("SSL_CERT_FILE", service->ca_file().c_str(), 1);
    ::setenv("VELAMARK_BASE_URL", service->base_url().c_str(), 1);
    // A session under "session_v2" in the keychain of the harness's identifier signs the
    // application in with kApiKey; TearDown removes it.
    secrets = std::make_unique<KeychainStore>(h.app_id());
    ASSERT_TRUE(secrets
                    ->write("session_v2",
                            serialize_stored_session(StoredSession::api_key(std::string(kApiKey))))
                    .ok());
    // The default shortcuts: Super+Control+Alt+P, R and S.
    const Settings defaults = default_settings();
    // These are the combinations the tests press as ctrl+alt+super+p, r and s.
    h.write_settings(defaults.shortcut_protect, defaults.shortcut_restore,
                     defaults.shortcut_screenshot);
    // Tests of one process share the application's folders.
    std::error_code ignored;
    // The contexts file is removed so each test counts only the contexts it stored; a missing file
    // is ignored through the error code.
    std::filesystem::remove(contexts_file(), ignored);
    // The shell's real clipboard and the X11 screen reader replace the harness's own, so the
    // actions meet xclip's selection and the X server's pixels.
    h.env.make_clipboard = [this]() -> std::unique_ptr<ClipboardBackend> {
      return std::make_unique<SystemClipboard>(h.shell());
    };
    h.env.make_screen_reader = [] { return std::make_shared<X11ScreenReader>(); };
  }
  void TearDown() override {
    // Removes the session only if SetUp got as far as creating the store.
    if (secrets)
      (void)secrets->remove("session_v2");
  }

  // The last toast shown, once one with a newer generation than `after` has been shown.
  std::optional<ToastPayload> toast_after(std::uint64_t after,
                                          std::chrono::milliseconds limit = 20s) {
    // Both conditions are needed: the generation must pass `after` and the busy flag must be
    // clear, so the toast copied belongs to the finished action. With before = 3, the action's
    // toast makes it 4; a timeout gives nullopt.
    auto state = h.app->state();
    if (!wait_for([&] { return state->toast_generation.load() > after && !state->busy_flag; },
                  limit))
      return std::nullopt;
    return state->last_toast.copy();
  }
  // Read before each shortcut press, so toast_after ignores toasts of earlier actions.
  std::uint64_t toasts_so_far() { return h.app->state()->toast_generation.load(); }

  std::filesystem::path contexts_file() {
    // value() throws when the shell has no data folder, failing the test.
    return h.shell().app_data_dir().value() / "contexts.json";
  }

  // Declaration order sets destruction order: secrets, then the harness, then the service, and
  // last the folder holding its certificates.
  TempDir pki;
  std::unique_ptr<FakeService> service;
  AppHarness h;
  std::unique_ptr<KeychainStore> secrets;
};

TEST_F(ActionsOnShell, ProtectThenRestoreTheClipboardWithTheShortcuts) {
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true},
                                        {"anonymized_text", "[PERSON_1] abita a [LOCATION_1]"},
                                        {"pii_types_found", {"PERSON", "LOCATION"}}}));
  service->on("POST", "/v1/deanonymize",
              ScriptedReply::json(200, {{"restored_text", "Mario Rossi abita a Torino"}}));
  std::optional<ToastPayload> protected_toast, restored_toast;
  std::optional<std::string> after_protect, after_restore;
  std::thread driver;
  // h.run starts the event loop and calls this lambda; the driver thread acts beside the loop and
  // ends it by posting exit(0), which lets run return.
  int code = h.run([&] {
    driver = std::thread([&] {
      ASSERT_TRUE(xclip_write("Mario Rossi abita a Torino"));
      auto before = toasts_so_far();
      keys("ctrl+alt+super+p");
      protected_toast = toast_after(before);
      after_protect = xclip_read();
      before = toasts_so_far();
      keys("ctrl+alt+super+r");
      restored_toast = toast_after(before);
      after_restore = xclip_read();
      // Exit is posted to the loop's thread rather than called from the driver thread.
      h.shell().post([&] { h.shell().exit(0); });
    });
  });
  // Joined after run returns and before the results it wrote are read.
  driver.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(protected_toast);
  // count is 2 for the two types found, and counts lists them by name.
  EXPECT_EQ(
      serialize_toast(*protected_toast),
      R"({"action":"protect","ok":true,"code":null,"count":2,"counts":{"LOCATION":1,"PERSON":1}})");
  EXPECT_EQ(after_protect, "[PERSON_1] abita a [LOCATION_1]");
  ASSERT_TRUE(restored_toast);
  EXPECT_TRUE(restored_toast->ok);
  EXPECT_EQ(after_restore, "Mario Rossi abita a Torino");

  auto anonymize = service->requests_to("/v1/anonymize");
  ASSERT_EQ(anonymize.size(), 1u);
  EXPECT_EQ(anonymize[0].header("X-Api-Key"), kApiKey);
  EXPECT_EQ(anonymize[0].header("X-Pii-Client"), "desktop");
  const Json sent = Json::parse(anonymize[0].body);
  EXPECT_EQ(sent["text"], "Mario Rossi abita a Torino");
  // No domain was chosen, so the request carries generic_professional.
  EXPECT_EQ(sent["domain"], "generic_professional");
  // A missing file becomes "null", so the is_array check fails instead of the parse throwing.
  const Json stored = Json::parse(read_file(contexts_file()).value_or("null"));
  ASSERT_TRUE(stored.is_array());
  ASSERT_EQ(stored.size(), 1u);
  // The stored context's id is the context_id sent with the protect request; the restore sends it
  // back with the protected text.
  EXPECT_EQ(stored[0]["id"], sent["context_id"]);
  auto deanonymize = service->requests_to("/v1/deanonymize");
  ASSERT_EQ(deanonymize.size(), 1u);
  EXPECT_EQ(Json::parse(deanonymize[0].body)["context_id"], sent["context_id"]);
  EXPECT_EQ(Json::parse(deanonymize[0].body)["text"], "[PERSON_1] abita a [LOCATION_1]");
}

TEST_F(ActionsOnShell, ClipboardChangedDuringTheRequestOrEmptyIsLeftAlone) {
  ScriptedReply slow =
      ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[PERSON_1]"}});
  // The delay leaves the driver time to replace the clipboard while the request is still pending.
  slow.delay = 1500ms;
  service->on("POST", "/v1/anonymize", slow);
  std::optional<ToastPayload> changed_toast, empty_toast;
  std::optional<std::string> after_change;
  std::size_t requests_after_empty = 0;
  std::thread driver;
  int code = h.run([&] {
    driver = std::thread([&] {
      ASSERT_TRUE(xclip_write("Mario Rossi"));
      auto before = toasts_so_far();
      keys("ctrl+alt+super+p");
      // Waits until the request has reached the service, so the clipboard changes mid-request.
      ASSERT_TRUE(service->wait_for_requests(1, 10s));
      ASSERT_TRUE(xclip_write("testo copiato nel frattempo"));
      changed_toast = toast_after(before);
      after_change = xclip_read();

      // Whitespace only counts as empty: the action ends with clipboard_empty and sends no
      // request, so the total stays 1.
      ASSERT_TRUE(xclip_write("  \n "));
      before = toasts_so_far();
      keys("ctrl+alt+super+p");
      empty_toast = toast_after(before);
      requests_after_empty = service->requests().size();
      h.shell().post([&] { h.shell().exit(0); });
    });
  });
  driver.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(changed_toast);
  EXPECT_EQ(changed_toast->code, "clipboard_changed");
  EXPECT_EQ(after_change, "testo copiato nel frattempo");
  // A request whose result was discarded stores no context.
  EXPECT_FALSE(std::filesystem::exists(contexts_file()));
  ASSERT_TRUE(empty_toast);
  EXPECT_EQ(empty_toast->code, "clipboard_empty");
  EXPECT_EQ(requests_after_empty, 1u);
}

// Run in the review page once its script is up: the four review commands over the bridge, the
// results reported through set_title.
constexpr const char* kReviewProbe = R"js(
if (typeof window.__velamarkEvent === 'function' && !window.__reviewProbe) {
  window.__reviewProbe = true;
  const call = (cmd, args) =>
      window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd, args}));
  const settle = (p) => p.then(r => ({ok: JSON.parse(r)}), e => ({err: JSON.parse(e.message)}));
  (async () => {
    const none = {covered: [], drawn: [], shown: []};
    const out = {};
    out.review = await settle(call('get_review', {}));
    out.preview = await settle(call('preview_review', none));
    out.copy = await settle(call('copy_review', {covered: [], drawn: [[0.1, 0.1, 0.6, 0.6]], shown: []}));
    out.save = await settle(call('save_review', none));
    call('set_title', {title: JSON.stringify(out)});
  })();
}
)js";

TEST_F(ActionsOnShell, ScreenshotOfADraggedRegionIsRedactedCopiedAndReviewed) {
  // What the service sends back: a picture of its own, with one doubtful area.
  std::vector<std::uint8_t> pixels(60 * 40 * 4, 255);
  // These same pixels are compared with the picture found on the clipboard at the end.
  const Bytes redacted = encode_png(60, 40, pixels).value();
  service->on(
      "POST", "/v1/images/redact",
      ScriptedReply::json(
          200, {{"safe", true},
                {"content_type", "image/png"},
                {"image_base64", base64_encode(redacted)},
                {"type_counts", {{"PERSON", 1}}},
                {"review_default", "visible"},
                {"review_regions", 1},
                {"review_areas",
                 {{{"id", 1}, {"reason", "low_confidence"}, {"bbox", {0.1, 0.1, 0.4, 0.4}}}}},
                {"entity_count", 1}}));
  // Guards report, written by the command handler on the loop's thread and read after run returns.
  std::mutex mutex;
  std::optional<Json> report;
  // Only a title from the review window is taken as the probe's report; text that does not parse
  // gives an empty Json, and either way the report ends the loop with exit 0.
  h.app->commands().add("set_title", [&](CommandCall& call) -> CommandResult {
    auto title = call.text("title");
    if (title && call.window() == "review") {
      std::lock_guard lock(mutex);
      report = parse_json_strict(*title).value_or(Json());
      h.shell().exit(0);
    }
    // Returns null so the page's call resolves.
    return Json(nullptr);
  });
  std::optional<ToastPayload> toast;
  std::optional<std::string> clipboard_png;
  bool review_window = false;
  std::unique_ptr<Ticker> prober;
  std::thread driver;
  int code = h.run(
      [&] {
        driver = std::thread([&] {
          auto before = toasts_so_far();
          keys("ctrl+alt+super+s");
          // slop (started by this process) waits for the pointer: a region is dragged once it
          // runs, and dragged again while it still runs without a result, as a drag made before
          // it holds the pointer reaches nobody.
          const std::string slop_running =
              "pgrep -x -P " + std::to_string(::getpid()) + " slop >/dev/null";
          // pgrep matches only a slop that is a child of this process; exit status 0 means it
          // still runs.
          const auto running = [&] { return std::system(slop_running.c_str()) == 0; };
          // The result is ignored: the drag loop below runs either way and checks running()
          // itself.
          wait_for(running, 10s);
          const auto end = std::chrono::steady_clock::now() + 30s;
          do {
            // The selection follows the pointer's motion: one step at a time.
            for (const char* step : {"mousemove --sync 200 150", "mousedown 1",
                                     "mousemove --sync 300 250", "mousemove --sync 420 330",
                                     "mouseup 1"}) {
              // The pause after each step lets slop see each motion on its own; the drag spans
              // (200,150) to (420,330).
              std::system(("xdotool " + std::string(step)).c_str());
              std::this_thread::sleep_for(200ms);
            }
            // Each attempt waits up to 5 s for a toast; the drag is repeated while slop still
            // runs, for 30 s at most.
            toast = toast_after(before, 5s);
          } while (!toast && running() && std::chrono::steady_clock::now() < end);
          // slop ended without a toast within the wait, so the upload may still be under way: a
          // longer wait follows.
          if (!toast)
            toast = toast_after(before, 30s);
          // The clipboard is read as image/png, the form the screenshot action puts there.
          clipboard_png = xclip_read("image/png");
          review_window = wait_for([&] { return h.shell().window_exists("review"); }, 10s);
          // Every 200 ms the probe is posted onto the loop's thread; the page script's guard makes
          // it run once per page, and only after __velamarkEvent exists.
          prober = std::make_unique<Ticker>(200ms, [&] {
            h.shell().post([&] { h.shell().eval_script("review", kReviewProbe); });
          });
        });
      },
      90s);
  driver.join();
  // Stopped after the join, so no further script is posted once the loop has ended.
  if (prober)
    prober->stop();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(toast);
  EXPECT_EQ(serialize_toast(*toast),
            R"({"action":"screenshot","ok":true,"code":null,"count":1,"counts":{"PERSON":1}})");
  // The service received a PNG of the dragged region.
  auto requests = service->requests_to("/v1/images/redact");
  ASSERT_EQ(requests.size(), 1u);
  // The body contains the PNG signature, so a picture of the region was sent.
  EXPECT_NE(requests[0].body.find("\x89PNG"), std::string::npos);
  EXPECT_TRUE(review_window);

  std::lock_guard lock(mutex);
  ASSERT_TRUE(report) << "the review page did not report";
  const Json& r = *report;
  EXPECT_EQ(r["review"]["ok"]["image"], png_data_url(redacted));
  EXPECT_EQ(r["review"]["ok"]["source_name"], nullptr);
  EXPECT_EQ(r["review"]["ok"]["areas"][0]["id"], 1);
  EXPECT_EQ(r["preview"]["ok"], png_data_url(redacted));
  EXPECT_EQ(r["copy"]["ok"], nullptr);
  // The screenshot has no source file (source_name is null), so saving fails as unsafe with
  // no_source while copying with one drawn box succeeds.
  EXPECT_EQ(r["save"]["err"], Json::parse(R"({"code":"unsafe","detail":"no_source"})"));

  // The clipboard held the redacted picture after the action (re-encoded by the toolkit, so
  // the pixels are compared).
  ASSERT_TRUE(clipboard_png);
  // The toolkit re-encodes the picture, so pixels are compared rather than bytes.
  auto decoded = decode_png(std::span(reinterpret_cast<const std::uint8_t*>(clipboard_png->data()),
                                      clipboard_png->size()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 60u);
  EXPECT_EQ(decoded->pixels, pixels);
}

// The program itself, signed in through the Secret Service under its own identifier: the
// protect shortcut replaces the clipboard's text and stores the context in its data folder.
TEST(ProgramActions, ProtectShortcutInTheProgram) {
  TempDir pki, home;
  auto service = FakeService::start({.dir = pki.path()});
  ASSERT_TRUE(service);
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "[PERSON_1]"}}));
  // The keychain item uses the program's own identifier, since it runs as a separate process.
  KeychainStore secrets("it.velamark.desktopapp");
  ASSERT_TRUE(secrets
                  .write("session_v2",
                         serialize_stored_session(StoredSession::api_key(std::string(kApiKey))))
                  .ok());
  const auto config = home / ".config" / "it.velamark.desktopapp";
  std::filesystem::create_directories(config);
  Settings settings = default_settings();
  settings.onboarded = true;
  // The settings hold the default shortcuts and are marked onboarded.
  ASSERT_TRUE(write_settings_file(settings, config / "settings.json").ok());
  // The clipboard text is set before the program starts.
  ASSERT_TRUE(xclip_write("Mario Rossi"));

  // HOME and the XDG folders point into the temporary home, so the contexts file lands under
  // home/data.
  const pid_t program = start_program(
      {VELAMARK_PROGRAM},
      {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
       "VELAMARK_BASE_URL=" + service->base_url(), "SSL_CERT_FILE=" + service->ca_file().string(),
       "no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"});
  ASSERT_GT(program, 0);
  // The tray's window is up once setup has registered the shortcuts.
  EXPECT_TRUE(window_titled(program, "Velamark — protezione dati"));
  keys("ctrl+alt+super+p");
  // The program owns the clipboard now: read it while it runs.
  EXPECT_TRUE(wait_for([] { return xclip_read() == "[PERSON_1]"; }, 20s));
  const auto contexts = home / "data" / "it.velamark.desktopapp" / "contexts.json";
  // The contexts file can appear after the clipboard changes, so it is polled separately.
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(contexts); }, 5s));
  ::kill(program, SIGTERM);
  // SIGTERM must make the program exit with status 0 within 20 s.
  EXPECT_EQ(wait_exit(program, 20s), 0);
  (void)secrets.remove("session_v2");

  auto requests = service->requests_to("/v1/anonymize");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Api-Key"), kApiKey);
  const Json stored = Json::parse(read_file(contexts).value_or("null"));
  ASSERT_TRUE(stored.is_array() && stored.size() == 1);
  EXPECT_EQ(stored[0]["id"], Json::parse(requests[0].body)["context_id"]);
}

}  // namespace
}  // namespace velamark::testing
