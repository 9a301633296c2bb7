// What a large picture costs on the private channel between the program and its page helper:
// the review's protected image goes to the helper as a data URL inside a page's answer, one
// frame on the socket pair. For screenshot-like pictures of the sizes given, this measures:
//   - the time from the program's send() to the whole frame handed over in the helper, beside a
//     frame with no text (the channel's own round of the loops);
//   - the memory it takes on each side: the peak resident memory while it passes (above the
//     resident memory before it), and what the helper still holds once it has handed it over.
// The two ends run in two processes, each with its own GLib loop, as the program and its helper.
//
//   velamark_channel_bench [RUNS [WIDTHxHEIGHT...]]      (default: 9 1920x1080 2880x1800)
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "core/base64.hpp"
#include "core/free_memory.hpp"
#include "image/png_codec.hpp"
#include "platform/linux/web_channel.hpp"
#include "process_tree.hpp"
#include "screenshot_image.hpp"

namespace {

using velamark::bench::process_kib;
using velamark::gtk::Frame;
using velamark::gtk::FrameKind;
using velamark::gtk::WebChannel;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts counting this process's peak resident memory again from what it holds now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long long self_kib(const char* key) {
  return process_kib(getpid(), "status", key);
}

// The helper's side: a frame without text is answered with the resident memory now, in KiB,
// and the peak starts anew; any other with "RECEIVED_NS PEAK_KIB BEFORE_KIB SIZE": the clock
// when it was handed over, the peak and the resident memory before it, the size of its text.
int run_helper(int fd) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  long long before = 0;
  WebChannel* channel = nullptr;
  WebChannel end(
      fd,
      [&](Frame frame) {
        if (frame.text.empty()) {
          reset_peak();
          before = self_kib("VmRSS");
          channel->send(Frame{FrameKind::message, 1, 1, std::to_string(before)});
          return;
        }
        const long long received = now_ns();
        const std::string answer = std::to_string(received) + " " +
                                   std::to_string(self_kib("VmHWM")) + " " +
                                   std::to_string(before) + " " + std::to_string(frame.text.size());
        channel->send(Frame{FrameKind::message, 1, 1, answer});
      },
      [&] { g_main_loop_quit(loop); });
  channel = &end;
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

struct Sample {
  double ms = 0;
  long long sender_peak = 0, helper_peak = 0, helper_kept = 0;
};

// The program's side: sends one frame and runs its loop until the helper's answer comes.
class Program {
 public:
  explicit Program(int fd)
      : loop_(g_main_loop_new(nullptr, FALSE)),
        channel_(
            fd,
            [this](Frame frame) {
              answer_ = std::move(frame.text);
              g_main_loop_quit(loop_);
            },
            [this] {
              closed_ = true;
              g_main_loop_quit(loop_);
            }) {}
  ~Program() { g_main_loop_unref(loop_); }

  // The helper's resident memory now, in KiB (its peak starts anew).
  std::optional<long long> helper_resident() {
    if (!ask(Frame{FrameKind::drop_reply, 1, 1, {}}))
      return std::nullopt;
    return std::atoll(answer_.c_str());
  }

  std::optional<Sample> send(const std::string& text) {
    const std::optional<long long> helper_before = helper_resident();
    if (!helper_before)
      return std::nullopt;
    reset_peak();
    const long long before = self_kib("VmRSS");
    const long long sent = now_ns();
    // As the program's reply does: the answer's text is copied into a frame of its own, which is
    // handed to the channel.
    if (!ask(Frame{FrameKind::answer_ok, 1, 1, text}))
      return std::nullopt;
    long long received = 0, peak = 0, peak_base = 0, size = 0;
    if (std::sscanf(answer_.c_str(), "%lld %lld %lld %lld", &received, &peak, &peak_base, &size) !=
            4 ||
        size != static_cast<long long>(text.size()))
      return std::nullopt;
    Sample sample;
    sample.ms = (received - sent) / 1e6;
    sample.sender_peak = self_kib("VmHWM") - before;
    sample.helper_peak = peak - peak_base;
    // Once the frame has been handed over and let go of: what the helper keeps of it.
    const std::optional<long long> helper_after = helper_resident();
    if (!helper_after)
      return std::nullopt;
    sample.helper_kept = *helper_after - *helper_before;
    return sample;
  }

 private:
  bool ask(const Frame& frame) {
    answer_.clear();
    channel_.send(frame);
    g_main_loop_run(loop_);
    return !closed_;
  }

  GMainLoop* loop_;
  WebChannel channel_;
  std::string answer_;
  bool closed_ = false;
};

// The review's answer for a picture of that size: its PNG as a data URL, a JSON string. A
// screenshot-like picture, or with `noise` one whose every pixel is drawn at random: the largest
// PNG of that size, as a photograph filling the screen comes near.
std::string review_answer(std::uint32_t width, std::uint32_t height, bool noise) {
  velamark::RgbaImage image = velamark::bench::make_screenshot(width, height);
  if (noise) {
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state);
    }
  }
  const velamark::Bytes png = velamark::encode_png(image).value();
  return "\"data:image/png;base64," + velamark::base64_encode(png) + "\"";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  std::vector<std::string> sizes(argv + std::min(argc, 2), argv + argc);
  if (sizes.empty())
    sizes = {"1920x1080", "2880x1800"};
  // As the program and its helper: large blocks on pages of their own, back to the system when
  // freed, so that every copy shows in the peak.
  velamark::keep_large_blocks_on_own_pages();
  int ends[2];
  if (runs < 1 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::fprintf(stderr, "usage: velamark_channel_bench [RUNS [WIDTHxHEIGHT...]]\n");
    return 2;
  }
  const pid_t helper = fork();
  if (helper == 0) {
    close(ends[0]);
    _exit(run_helper(ends[1]));
  }
  close(ends[1]);
  Program program(ends[0]);

  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases{{"one byte (the loops' round)", std::string(1, '"')}};
  for (const std::string& size : sizes) {
    unsigned width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2 || !width || !height)
      continue;
    cases.push_back({size + " screenshot", review_answer(width, height, false)});
    cases.push_back({size + " noise", review_answer(width, height, true)});
  }
  std::printf("%d runs each, medians; peak: resident memory above what each side held before\n",
              runs);
  std::printf("  %-34s %9s %12s %14s %14s %14s\n", "frame", "text MiB", "send→got ms",
              "program peak", "helper peak", "helper keeps");
  int status = 0;
  for (const Case& each : cases) {
    std::vector<double> ms, sender, peak, held;
    for (int run = 0; run <= runs; ++run) {
      std::optional<Sample> sample = program.send(each.text);
      if (!sample) {
        std::fprintf(stderr, "channel: no answer from the helper\n");
        status = 1;
        break;
      }
      // The first of a size grows the buffers that later ones reuse: shown on its own.
      if (run == 0) {
        std::printf("  %-34s %9.2f %12.2f %10.1f MiB %10.1f MiB %10.1f MiB\n",
                    (each.name + ", first").c_str(), each.text.size() / 1048576.0, sample->ms,
                    sample->sender_peak / 1024.0, sample->helper_peak / 1024.0,
                    sample->helper_kept / 1024.0);
        continue;
      }
      ms.push_back(sample->ms);
      sender.push_back(static_cast<double>(sample->sender_peak));
      peak.push_back(static_cast<double>(sample->helper_peak));
      held.push_back(static_cast<double>(sample->helper_kept));
    }
    if (ms.empty())
      break;
    std::printf("  %-34s %9.2f %12.2f %10.1f MiB %10.1f MiB %10.1f MiB\n", each.name.c_str(),
                each.text.size() / 1048576.0, median(ms), median(sender) / 1024,
                median(peak) / 1024, median(held) / 1024);
  }
  close(ends[0]);
  kill(helper, SIGTERM);
  waitpid(helper, nullptr, 0);
  return status;
}
