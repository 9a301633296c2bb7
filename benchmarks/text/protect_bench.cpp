// How long the protect road takes of our own time: the service fake answers at once, so what is
// measured is reading the clipboard, the request over a kept TLS connection, the reply checks,
// the clipboard write and the saving of contexts.json. The parts are measured alone as well, to
// show what dominates.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "api/http_client.hpp"
#include "core/crypto.hpp"
#include "flows/text_flows.hpp"
#include "flows/text_rules.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "support/fake_clipboard.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeClipboard;
using testing::FakeService;
using testing::ScriptedReply;
using testing::TempDir;

// A clipboard text of ordinary length: a short letter with a few names in it.
std::string letter() {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "Gentile Mario Rossi, le scrivo da via Roma 12 a Milano per la pratica n. 4411. ";
  return text;
}

// One service, client and context file for the whole run, as in the application.
struct Bench {
  Bench() {
    auto local = testing::start_local_service({.dir = dir / "pki"}).value();
    service = std::move(local.service);
    client = local.client;
    std::string protected_text = letter();
    service->on("POST", "/v1/anonymize",
                ScriptedReply::json(
                    200, {{"safe", true},
                          {"anonymized_text", "[PERSON_1] " + protected_text},
                          {"entities", Json::array({{{"type", "PERSON"}}, {{"type", "ADDRESS"}}})},
                          {"entity_count", 2}}));
    text = TextService{.api_base = service->base_url(),
                       .timeout = kTextTimeout,
                       .send = [this](HttpRequest request, std::chrono::milliseconds timeout) {
                         return send_request_with(std::move(request), timeout, *client, [] {
                           return Result<HeaderList>(HeaderList{{"X-Api-Key", "vlm_bench_key"}});
                         });
                       }};
  }

  TempDir dir;
  std::unique_ptr<FakeService> service;
  std::shared_ptr<HttpClient> client;
  TextService text;
  ContextStoreHandle contexts{ContextStore(dir / "data" / "contexts.json", {})};
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void report(benchmark::State& state, int connections_before) {
  // The road must keep its TLS connection: a new handshake per protect would show here.
  state.counters["new_connections"] = bench().service->connections_accepted() - connections_before;
}

void BM_ProtectRoad_MemoryClipboard(benchmark::State& state) {
  FakeClipboard clipboard;
  const std::string original = letter();
  int before = bench().service->connections_accepted();
  for (auto _ : state) {
    clipboard.set_text(original);
    ActionOutcome outcome = protect_flow(bench().text, clipboard, "hr_payroll", bench().contexts);
    if (!outcome.ok())
      state.SkipWithError("protect failed");
  }
  report(state, before);
}

// GTK runs on a thread of its own here; the road calls the clipboard from the benchmark thread,
// as the action task does from a worker.
class GtkLoop {
 public:
  GtkLoop() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      if (!gtk_init_check(nullptr, nullptr)) {
        started.set_value(false);
        return;
      }
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_idle_add(
          [](gpointer data) -> gboolean {
            static_cast<std::promise<bool>*>(data)->set_value(true);
            return G_SOURCE_REMOVE;
          },
          &started);
      g_main_loop_run(loop_);
    });
    ok_ = ready.get();
  }
  ~GtkLoop() {
    if (loop_)
      g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
};

// One GTK thread for the whole run; false (and the benchmark skipped) without a display.
bool gtk_running(benchmark::State& state) {
  static GtkLoop gtk;
  if (!gtk.ok())
    state.SkipWithError("no X display");
  return gtk.ok();
}

void BM_ProtectRoad_GtkClipboard(benchmark::State& state) {
  if (!gtk_running(state))
    return;
  SystemClipboard clipboard;
  const std::string original = letter();
  int before = bench().service->connections_accepted();
  for (auto _ : state) {
    state.PauseTiming();
    if (!clipboard.write_text(original).ok())
      state.SkipWithError("clipboard write failed");
    state.ResumeTiming();
    ActionOutcome outcome = protect_flow(bench().text, clipboard, "hr_payroll", bench().contexts);
    if (!outcome.ok())
      state.SkipWithError("protect failed");
  }
  report(state, before);
}

// The parts alone.
void BM_Part_AnonymizeRequest(benchmark::State& state) {
  Json body = anonymize_body("0f8e1c9a-3b7d-4e21-9c55-1a2b3c4d5e6f", "hr_payroll", letter());
  int before = bench().service->connections_accepted();
  for (auto _ : state) {
    HttpRequest request = HttpRequest::post(bench().text.api_base + "/v1/anonymize");
    request.json_body(body);
    auto reply = bench().text.send(std::move(request), kTextTimeout);
    if (!reply.ok() || !parse_json_response(reply->status, reply->body).ok())
      state.SkipWithError("request failed");
  }
  report(state, before);
}

void BM_Part_ContextInsertAndSave(benchmark::State& state) {
  std::uint64_t now = 1'765'000'000;
  for (auto _ : state) {
    auto guard = bench().contexts.lock();
    guard.store().insert(uuid_v4(), "hr_payroll", now++);
  }
}

void BM_Part_GtkClipboardReadAndReplace(benchmark::State& state) {
  if (!gtk_running(state))
    return;
  SystemClipboard clipboard;
  const std::string original = letter();
  for (auto _ : state) {
    state.PauseTiming();
    (void)clipboard.write_text(original);
    state.ResumeTiming();
    auto read = clipboard.read_text();
    Status replaced = replace_clipboard_if_unchanged(clipboard, original, "[PERSON_1]");
    if (!read.ok() || !replaced.ok())
      state.SkipWithError("clipboard failed");
  }
}

// Single protects, repeated, so that the median is the median of one protect.
#define VELAMARK_PER_PROTECT(name)    \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(1)                 \
      ->Repetitions(300)              \
      ->ReportAggregatesOnly(true)

VELAMARK_PER_PROTECT(BM_ProtectRoad_MemoryClipboard);
VELAMARK_PER_PROTECT(BM_ProtectRoad_GtkClipboard);
VELAMARK_PER_PROTECT(BM_Part_AnonymizeRequest);
VELAMARK_PER_PROTECT(BM_Part_ContextInsertAndSave);
VELAMARK_PER_PROTECT(BM_Part_GtkClipboardReadAndReplace);

}  // namespace
}  // namespace velamark
