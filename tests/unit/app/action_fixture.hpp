#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/action_task.hpp"
#include "app/app.hpp"
#include "app_fixture.hpp"
#include "auth/stored_session.hpp"
#include "image/png_codec.hpp"
#include "support/fake_clipboard.hpp"
#include "support/local_service.hpp"

namespace velamark::testing {

inline constexpr char kActionApiKey[] = "vlm_live_0123456789abcdef0123456789abcdef";

// Hands the fixture's in-memory clipboard to the code that makes one per action.
class ClipboardRef : public ClipboardBackend {
 public:
  explicit ClipboardRef(FakeClipboard& clipboard) : clipboard_(clipboard) {}
  Result<std::optional<std::string>> read_text() override { return clipboard_.read_text(); }
  Status write_text(std::string_view text) override { return clipboard_.write_text(text); }
  Status write_image(std::span<const std::uint8_t> png) override {
    return clipboard_.write_image(png);
  }

 private:
  FakeClipboard& clipboard_;
};

// A solid RGBA picture as PNG bytes.
inline Bytes solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, grey);
  for (std::size_t i = 3; i < pixels.size(); i += 4)
    pixels[i] = 255;
  return encode_png(width, height, pixels).value();
}

// The application after setup, signed in with an API key, talking to a local HTTPS fake of the
// service, with an in-memory clipboard and the real action task behind the action entry.
class ActionFixture : public AppFixture {
 protected:
  void SetUp() override {
    seeded_secrets = {{"session_v2", serialize_stored_session(
                                         StoredSession::api_key(std::string(kActionApiKey)))}};
    ASSERT_TRUE(setup().ok());
    auto local = start_local_service({.dir = dir / "pki"});
    ASSERT_TRUE(local);
    service = std::move(local->service);
    auto s = state();
    s->net_client = local->client;
    s->api_base = service->base_url();
    s->make_clipboard = [this] { return std::make_unique<ClipboardRef>(clipboard); };
    register_action_flows(*app);
  }

  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The payloads of every "toast" event, in order.
  std::vector<std::string> toasts() const {
    std::vector<std::string> payloads;
    for (const auto& event : shell.emitted()) {
      if (event.name == "toast")
        payloads.push_back(event.payload);
    }
    return payloads;
  }

  bool tray_failure_showing() {
    return state()->activity_tracker->snapshot(clock->now()).failure_showing;
  }
  bool anything_in_flight() {
    return state()->activity_tracker->snapshot(clock->now()).any_in_flight;
  }

  std::unique_ptr<FakeService> service;
  FakeClipboard clipboard;
};

}  // namespace velamark::testing
