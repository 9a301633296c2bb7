// The protect shortcut's first press after start beside the presses that follow, as the user
// waits for them: from the key press to the request at the service. Run it through
// benchmarks/first_action/first_action.sh, which makes the X server, the signed-in settings and
// the keyring session; see benchmarks/README.md.
//
//   velamark_first_action_bench RUNS LATER VELAMARK...
//
// Each run starts every given program in turn (say, an earlier build and this one, so that they
// are compared under the same load), waits until it has settled in the tray, and presses the
// protect shortcut 1 + LATER times, each with a fresh text on the clipboard. The local HTTPS fake
// of the service runs in this process and answers at once. The first run is a warm-up (disk
// cache) and is not counted; medians are printed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"
#include "support/fake_service.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using velamark::bench::spawn;
using velamark::bench::wait_for;
using velamark::testing::FakeService;
using velamark::testing::RecordedRequest;
using velamark::testing::ScriptedReply;

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double ms(std::int64_t from, std::int64_t to) {
  return (to - from) / 1e6;
}

int run_and_wait(const std::vector<std::string>& command) {
  const pid_t pid = spawn(command, {});
  if (pid < 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_mark(const std::string& trace, const std::string& what) {
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(what + " ", 0) == 0)
      return true;
  }
  return false;
}

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void press_protect(Display* display) {
  const KeySym keys[] = {XK_Super_L, XK_Control_L, XK_Alt_L, XK_p};
  for (KeySym key : keys)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
  XFlush(display);
}

Window clipboard_owner(Display* display) {
  static Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  return XGetSelectionOwner(display, clipboard);
}

struct Samples {
  std::vector<double> first, later;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS LATER VELAMARK...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int later = std::atoi(argv[2]);
  const std::vector<std::string> programs(argv + 3, argv + argc);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first action: no X display\n");
    return 1;
  }
  auto service = FakeService::start();
  if (!service) {
    std::fprintf(stderr, "first action: the fake service did not start\n");
    return 1;
  }
  const ScriptedReply reply =
      ScriptedReply::json(200, {{"safe", true},
                                {"anonymized_text", "[PERSON_1] ha scritto a [EMAIL_1]."},
                                {"entities", {{{"type", "PERSON"}}, {{"type", "EMAIL"}}}},
                                {"entity_count", 2}});
  std::atomic<std::int64_t> request_at{0};
  service->on_handler("POST", "/v1/anonymize", [&](const RecordedRequest&) {
    request_at = now_ns();
    return reply;
  });

  char trace_pattern[] = "/tmp/velamark-first-action-XXXXXX";
  const int trace_fd = mkstemp(trace_pattern);
  if (trace_fd < 0)
    return 1;
  close(trace_fd);
  const std::string trace = trace_pattern;

  // One start of `program`: the first press and `later` more; none when a step was not seen.
  auto one_start = [&](const std::string& program) -> std::optional<std::vector<double>> {
    std::ofstream(trace, std::ios::trunc).close();
    const pid_t app =
        spawn({program}, {"VELAMARK_BASE_URL=" + service->base_url(),
                          "SSL_CERT_FILE=" + service->ca_file().string(), "no_proxy=127.0.0.1",
                          "NO_PROXY=127.0.0.1", "VELAMARK_STARTUP_TRACE=" + trace});
    std::optional<std::vector<double>> result;
    const bool started = app > 0 && wait_for([&] { return has_mark(trace, "tray"); }, 30s, 10ms);
    if (!started)
      std::fprintf(stderr, "first action: %s did not start\n", program.c_str());
    if (started) {
      // Settled: start-up's own work is done, as when a user first reaches for the shortcut.
      std::this_thread::sleep_for(1500ms);
      std::vector<double> times;
      Window last_owner = clipboard_owner(display);
      for (int press = 0; press <= later; ++press) {
        const std::string text =
            "Mario Rossi ha scritto a mario" + std::to_string(press) + "@example.com.";
        if (run_and_wait({"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard", text}) != 0)
          break;
        // xclip takes the clipboard from its own background process: wait until it has.
        Window holder = None;
        if (!wait_for(
                [&] {
                  holder = clipboard_owner(display);
                  return holder != None && holder != last_owner;
                },
                10s)) {
          std::fprintf(stderr, "first action: xclip did not take the clipboard\n");
          break;
        }
        request_at = 0;
        const std::int64_t pressed = now_ns();
        press_protect(display);
        if (!wait_for([&] { return request_at != 0; }, 20s)) {
          std::fprintf(stderr, "first action: press %d: no request at the service\n", press);
          break;
        }
        times.push_back(ms(pressed, request_at));
        // The action is over once the protected text has taken the clipboard.
        if (!wait_for([&] { return clipboard_owner(display) != holder; }, 20s)) {
          std::fprintf(stderr, "first action: press %d: the clipboard was not replaced\n", press);
          break;
        }
        last_owner = clipboard_owner(display);
        std::this_thread::sleep_for(700ms);
      }
      if (static_cast<int>(times.size()) == later + 1)
        result = times;
    }
    if (app > 0) {
      kill(app, SIGTERM);
      int status = 0;
      waitpid(app, &status, 0);
    }
    return result;
  };

  std::vector<Samples> samples(programs.size());
  for (int run = 0; run <= runs; ++run) {
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      // The programs take turns, each first in every other run.
      const std::size_t index = (turn + run) % programs.size();
      auto times = one_start(programs[index]);
      if (!times) {
        std::fprintf(stderr, "first action: run %d of %s failed\n", run, programs[index].c_str());
        continue;
      }
      std::printf("run %d%s %s: first %.1f ms, later", run, run == 0 ? " (warm-up)" : "",
                  programs[index].c_str(), times->front());
      for (std::size_t i = 1; i < times->size(); ++i)
        std::printf(" %.1f", (*times)[i]);
      std::printf(" ms\n");
      std::fflush(stdout);
      if (run == 0)
        continue;
      samples[index].first.push_back(times->front());
      samples[index].later.insert(samples[index].later.end(), times->begin() + 1, times->end());
    }
  }
  std::remove(trace.c_str());
  XCloseDisplay(display);

  std::printf("\nkey press -> request at the service, medians (%d runs, %d later presses each)\n",
              runs, later);
  for (std::size_t i = 0; i < programs.size(); ++i)
    std::printf("  %-60s first %7.1f ms   later %7.1f ms\n", programs[i].c_str(),
                median(samples[i].first), median(samples[i].later));
  return 0;
}
