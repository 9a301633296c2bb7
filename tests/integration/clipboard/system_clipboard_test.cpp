// The GTK clipboard against xclip, an independent clipboard client, on the session's X server.
// As in the application, this thread runs GTK's main loop while a worker calls the clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "image/png_codec.hpp"
#include "image_fixtures.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "support/fake_shell.hpp"
#include "support/xclip.hpp"

namespace velamark {
namespace {

using testing::make_png;
using testing::PngSpec;
using testing::xclip_read;

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }
};
const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Runs `body` on a worker while this thread runs the main loop, and ends the loop after it.
void on_worker_with_loop(const std::function<void()>& body) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    body();
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
}

// Makes xclip the clipboard's owner with `bytes` (it stays in the background until replaced).
// xclip takes the selection only after its parent has returned, so wait until an independent
// reader sees the new content. Needs the main loop running while this process owns the
// clipboard, and `bytes` must differ from the clipboard's content.
void xclip_write(const std::string& bytes, const std::string& target = "") {
  FILE* pipe = ::popen((testing::xclip_command("-i", target) + " >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), pipe);
  ASSERT_EQ(::pclose(pipe), 0);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (xclip_read(target) == bytes)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "xclip did not take the clipboard";
}

std::string as_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Bytes as_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(SystemClipboard, TextRoundTripsBothWays) {
  const std::vector<std::string> texts = {"Caffè già pronto, perché no? 😊 ñ — ü",
                                          "  due righe\n\tcon spazi  ", ""};
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      ASSERT_TRUE(clipboard.write_text(text).ok());
      EXPECT_EQ(xclip_read(), text);
      // Our own content reads back as written too.
      EXPECT_EQ(clipboard.read_text().value_or(std::nullopt), text);

      xclip_write("da xclip: " + text);
      auto read = clipboard.read_text();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, "da xclip: " + text);
    }
    xclip_write("");
    EXPECT_EQ(clipboard.read_text().value_or(std::nullopt), "");
  });
}

TEST(SystemClipboard, ImagesAreOfferedAsPngOfTheDecodedPixels) {
  // 16-bit RGBA (big-endian samples, a half-transparent pixel) and 8-bit grey inputs.
  Bytes deep_samples;
  for (int i = 0; i < 3 * 2 * 4; ++i) {
    deep_samples.push_back(static_cast<std::uint8_t>(i * 10));
    deep_samples.push_back(static_cast<std::uint8_t>(i * 7));
  }
  const std::vector<Bytes> inputs = {
      make_png(
          {.width = 3, .height = 2, .color_type = 6, .bit_depth = 16, .samples = deep_samples}),
      make_png({.width = 2,
                .height = 3,
                .color_type = 0,
                .bit_depth = 8,
                .samples = {0, 40, 90, 130, 200, 255}}),
  };
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    for (const Bytes& input : inputs) {
      auto expected = decode_png(input);
      ASSERT_TRUE(expected.ok());
      ASSERT_TRUE(clipboard.write_image(input).ok());
      auto offered = xclip_read("image/png");
      ASSERT_TRUE(offered);
      auto pasted = decode_png(as_bytes(*offered));
      ASSERT_TRUE(pasted.ok());
      EXPECT_EQ(pasted->width, expected->width);
      EXPECT_EQ(pasted->height, expected->height);
      EXPECT_EQ(pasted->pixels, expected->pixels);

      // A clipboard holding only an image holds no text.
      EXPECT_EQ(xclip_read(), std::nullopt);
      auto read = clipboard.read_text();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, std::nullopt);
    }
  });
}

TEST(SystemClipboard, APhotoOver64MiBDecodedIsOffered) {
  // 4096 × 4097 RGBA is larger decoded than 64 MiB, as a 6000 × 4000 photo is.
  const std::uint32_t w = 4096, h = 4097;
  Bytes pixels(std::size_t{w} * h * 4, 180);
  pixels[(std::size_t{h - 1} * w + w - 1) * 4] = 7;  // the last pixel's red
  const Bytes input = encode_png(w, h, pixels).value();
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    Status status = clipboard.write_image(input);
    ASSERT_TRUE(status.ok()) << status.error().detail.value_or("");
    auto offered = xclip_read("image/png");
    ASSERT_TRUE(offered);
    auto pasted = decode_png(as_bytes(*offered));
    ASSERT_TRUE(pasted.ok());
    EXPECT_EQ(pasted->width, w);
    EXPECT_EQ(pasted->height, h);
    EXPECT_TRUE(pasted->pixels == pixels);
  });
}

long rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0)
      return std::stol(line.substr(8));
  }
  return -1;
}

// A screenshot is several times larger decoded than as PNG, and the clipboard keeps it for as
// long as it is not replaced: it is kept as the PNG, given as those very bytes to a PNG paste
// and decoded again for a paste in another format.
TEST(SystemClipboard, AnImageIsKeptAsItsPngNotItsPixels) {
  // 2048 × 2048 RGBA: 16 MiB of pixels, a PNG of a few kilobytes.
  const std::uint32_t w = 2048, h = 2048;
  Bytes pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i / 4 / w) % 64 * 4);
  const Bytes input = encode_png(w, h, pixels).value();
  ASSERT_LT(input.size(), 1u << 20);
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    ASSERT_TRUE(clipboard.write_text("prima").ok());
    const long before = rss_anon_kib();
    ASSERT_TRUE(clipboard.write_image(input).ok());
    const long after = rss_anon_kib();
    EXPECT_LE(after - before, 4 * 1024) << "KiB before " << before << ", after " << after;

    EXPECT_EQ(xclip_read("image/png"), as_string(input));
    // A BMP paste: its header gives the picture's width and height.
    auto bmp = xclip_read("image/bmp");
    ASSERT_TRUE(bmp);
    ASSERT_GE(bmp->size(), 26u);
    const auto le32 = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>((*bmp)[at + i]);
      return value;
    };
    EXPECT_EQ(bmp->substr(0, 2), "BM");
    EXPECT_EQ(le32(18), w);
    EXPECT_EQ(le32(22), h);
  });
}

TEST(SystemClipboard, AnImageFromAnotherProgramIsNoText) {
  Bytes png =
      make_png({.width = 1, .height = 1, .color_type = 6, .bit_depth = 8, .samples = {1, 2, 3, 4}});
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    xclip_write(as_string(png), "image/png");
    auto read = clipboard.read_text();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_EQ(replace_clipboard_if_unchanged(clipboard, "", "x").error(),
              AppError(ErrorCode::clipboard_changed));
    EXPECT_EQ(xclip_read("image/png"), as_string(png));
  });
}

TEST(SystemClipboard, BytesThatAreNotPngLeaveTheClipboardAsItWas) {
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    xclip_write("testo di prima");
    const std::string not_png = "GIF89a not a png at all";
    Status status = clipboard.write_image(as_bytes(not_png));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), AppError(ErrorCode::capture_failed, "png_decode"));
    EXPECT_EQ(xclip_read(), "testo di prima");
  });
}

TEST(SystemClipboard, ReplaceWritesOnlyOverTheExpectedText) {
  on_worker_with_loop([&] {
    SystemClipboard clipboard;
    xclip_write("Mario Rossi ");
    EXPECT_EQ(replace_clipboard_if_unchanged(clipboard, "Mario Rossi", "[P]").error(),
              AppError(ErrorCode::clipboard_changed));
    EXPECT_EQ(xclip_read(), "Mario Rossi ");
    ASSERT_TRUE(replace_clipboard_if_unchanged(clipboard, "Mario Rossi ", "[P] ").ok());
    EXPECT_EQ(xclip_read(), "[P] ");
  });
}

// Calls made on the loop's own thread (a menu handler, say) must not wait for themselves: the
// loop keeps turning while xclip answers.
TEST(SystemClipboard, WorksOnTheMainThreadWithAndWithoutARunningLoop) {
  SystemClipboard clipboard;
  on_worker_with_loop([] { xclip_write("prima"); });
  // No loop running: the call turns the context itself.
  EXPECT_EQ(clipboard.read_text().value_or(std::nullopt), "prima");

  on_worker_with_loop([] { xclip_write("dentro il ciclo"); });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Inside {
    SystemClipboard* clipboard;
    GMainLoop* loop;
    std::optional<std::string> read;
    bool wrote = false;
  } inside{&clipboard, loop, std::nullopt, false};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* state = static_cast<Inside*>(data);
        state->read = state->clipboard->read_text().value_or(std::nullopt);
        state->wrote = state->clipboard->write_text("scritto dal ciclo").ok();
        g_main_loop_quit(state->loop);
        return G_SOURCE_REMOVE;
      },
      &inside);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(inside.read, "dentro il ciclo");
  EXPECT_TRUE(inside.wrote);
  on_worker_with_loop([] { EXPECT_EQ(xclip_read(), "scritto dal ciclo"); });
}

// A shell whose main thread is the one running the default main context, as the system shell's.
class LoopShell : public testing::FakeShell {
 public:
  bool is_main_thread() override { return g_main_context_is_owner(g_main_context_default()); }
  void post(std::function<void()> work) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

TEST(SystemClipboard, ReachesGtkThroughTheShellsDispatch) {
  LoopShell shell;
  on_worker_with_loop([&] {
    SystemClipboard clipboard(shell);
    ASSERT_TRUE(clipboard.write_text("dalla shell").ok());
    EXPECT_EQ(xclip_read(), "dalla shell");
    xclip_write("per la shell");
    EXPECT_EQ(clipboard.read_text().value_or(std::nullopt), "per la shell");
  });
}

}  // namespace
}  // namespace velamark
