// What the channel refuses, and how it ends: a length that cannot be a frame, malformed keys and
// colours, bytes that are no frame, and the last frames of a helper that goes.
#include "platform/linux/web_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velamark::gtk {
namespace {

std::string length_prefix(std::uint32_t length) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out;
}

TEST(WebFrames, ALengthThatCannotBeAFrameBreaksTheChannel) {
  const std::uint32_t fixed = kFrameHeader - 4;
  for (std::uint32_t length :
       {0u, fixed - 1, static_cast<std::uint32_t>(fixed + kMaxFrameText + 1), 0xffffffffu}) {
    std::string buffer = length_prefix(length);
    std::size_t consumed = 0;
    bool broken = false;
    EXPECT_FALSE(take_frame(buffer, consumed, broken)) << length;
    EXPECT_TRUE(broken) << length;
  }
}

TEST(WebFrames, KeysAndGroundsAreTakenOnlyWhenWellFormed) {
  const KeyFields key{0x4000000c, 0xff1b, 9, 2, true, 123456};
  const std::string encoded = encode_key(key);
  auto back = decode_key(encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, key.state);
  EXPECT_EQ(back->keyval, key.keyval);
  EXPECT_EQ(back->keycode, key.keycode);
  EXPECT_EQ(back->group, key.group);
  EXPECT_EQ(back->is_modifier, key.is_modifier);
  EXPECT_EQ(back->time, key.time);
  EXPECT_FALSE(decode_key(encoded.substr(1)));
  EXPECT_FALSE(decode_key(encoded + "x"));
  std::string odd_modifier = encoded;
  odd_modifier[11] = 2;
  EXPECT_FALSE(decode_key(odd_modifier));

  const double good[4] = {0, 0.5, 1, 0.25};
  auto ground = decode_ground(encode_ground(good));
  ASSERT_TRUE(ground);
  EXPECT_EQ((*ground)[1], 0.5);
  EXPECT_EQ((*ground)[3], 0.25);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -0.01, 1.01}) {
    const double rgba[4] = {0.5, bad, 0.5, 1};
    EXPECT_FALSE(decode_ground(encode_ground(rgba))) << bad;
  }
  EXPECT_FALSE(decode_ground(encode_ground(good).substr(8)));
}

// Both ends of a socket pair on this thread's loop.
class WebChannelPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0)
        close(fd);
    }
  }

  // Runs the loop until `done` or 10 s.
  template <typename Done>
  bool run_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(200);
    }
    return true;
  }

  // Hands fd `i` to a channel (which closes it).
  int take(int i) { return std::exchange(fds_[i], -1); }

  int fds_[2] = {-1, -1};
};

TEST_F(WebChannelPair, WhatCameBeforeTheOtherEndWentIsHandedOverThenTheChannelEndsOnce) {
  std::vector<Frame> got;
  int closed = 0;
  std::size_t frames_when_closed = 0;
  WebChannel receiver(
      take(1), [&](Frame f) { got.push_back(std::move(f)); },
      [&] {
        ++closed;
        frames_when_closed = got.size();
      });
  // The other end says its last words and goes at once, before the receiver's loop has run.
  const std::string last = encode_frame({FrameKind::message, 2, 5, "ultimo"}) +
                           encode_frame({FrameKind::process_ended, 2, 0, {}});
  ASSERT_EQ(write(fds_[0], last.data(), last.size()), static_cast<ssize_t>(last.size()));
  close(take(0));

  ASSERT_TRUE(run_until([&] { return closed > 0; }));
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(frames_when_closed, 2u);
  EXPECT_EQ(got[0].text, "ultimo");
  EXPECT_EQ(got[1].kind, FrameKind::process_ended);
  EXPECT_FALSE(receiver.open());
}

TEST_F(WebChannelPair, BytesThatCannotBeAFrameEndTheChannelWithNothingHandedOver) {
  int frames = 0;
  int closed = 0;
  WebChannel receiver(
      take(1), [&](Frame) { ++frames; }, [&] { ++closed; });
  const std::string garbage = length_prefix(0xffffffffu) + "xxxxxxxxxxxxxxxxxxxx";
  ASSERT_EQ(write(fds_[0], garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));

  ASSERT_TRUE(run_until([&] { return closed > 0; }));
  EXPECT_EQ(frames, 0);
  EXPECT_FALSE(receiver.open());
  // The sender sees the channel gone.
  char byte = 0;
  EXPECT_EQ(read(fds_[0], &byte, 1), 0);
}

}  // namespace
}  // namespace velamark::gtk
