// The channel between the program and its page helper: frames of every size come out whole and
// in order, a screenshot-sized text included, however the socket cuts them.
#include "platform/linux/web_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velamark::gtk {
namespace {

std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(seed + i % 61);
  return text;
}

TEST(TakeFrame, GivesEachFrameOfABufferWholeAndInOrder) {
  const std::vector<Frame> sent = {
      {FrameKind::run_script, 1, 7, "a"},
      {FrameKind::answer_ok, 2, 8, pattern(3 << 20, 'x')},  // large, behind a small one
      {FrameKind::loaded, 3, 9, ""},
  };
  std::string buffer;
  for (const Frame& frame : sent)
    buffer += encode_frame(frame);
  std::size_t consumed = 0;
  bool broken = false;
  for (const Frame& expected : sent) {
    std::optional<Frame> frame = take_frame(buffer, consumed, broken);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, expected.kind);
    EXPECT_EQ(frame->page, expected.page);
    EXPECT_EQ(frame->number, expected.number);
    EXPECT_EQ(frame->text, expected.text);
  }
  EXPECT_FALSE(take_frame(buffer, consumed, broken));
  EXPECT_FALSE(broken);
  EXPECT_EQ(consumed, buffer.size());
}

TEST(TakeFrame, ALargeFrameAloneTakesTheBufferOver) {
  const Frame sent{FrameKind::answer_ok, 4, 5, pattern(2 << 20, 'p')};
  std::string buffer = encode_frame(sent);
  std::size_t consumed = 0;
  bool broken = false;
  std::optional<Frame> frame = take_frame(buffer, consumed, broken);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text, sent.text);
  EXPECT_EQ(frame->number, 5u);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(consumed, 0u);
  EXPECT_FALSE(take_frame(buffer, consumed, broken));
}

TEST(TakeFrame, WaitsForTheRestOfAFrame) {
  const std::string whole = encode_frame({FrameKind::answer_ok, 1, 1, pattern(1 << 20, 'q')});
  std::string buffer = whole.substr(0, whole.size() - 1);
  std::size_t consumed = 0;
  bool broken = false;
  EXPECT_FALSE(take_frame(buffer, consumed, broken));
  EXPECT_FALSE(broken);
  buffer += whole.back();
  EXPECT_TRUE(take_frame(buffer, consumed, broken));
}

// Two ends of a socket pair on this thread's loop: frames of every size, large ones between
// small ones, sent one after the other before any is read, come out as they went in.
TEST(WebChannel, CarriesLargeAndSmallFramesWholeAndInOrder) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::vector<Frame> sent = {
      {FrameKind::run_script, 1, 1, "first"},
      {FrameKind::answer_ok, 1, 2, pattern(5 << 20, 'a')},
      {FrameKind::run_script, 1, 3, "between"},
      {FrameKind::answer_ok, 1, 4, pattern((1 << 20) + 3, 'b')},
      {FrameKind::answer_ok, 1, 5, pattern(300 * 1024, 'c')},
      {FrameKind::edit, 1, 6, ""},
  };
  std::vector<Frame> received;
  bool closed = false;
  WebChannel sender(
      ends[0], [](Frame) {}, [] {});
  WebChannel receiver(
      ends[1], [&](Frame frame) { received.push_back(std::move(frame)); }, [&] { closed = true; });
  for (const Frame& frame : sent)
    sender.send(frame);
  const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (received.size() < sent.size() && !closed && g_get_monotonic_time() < end)
    g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_FALSE(closed);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].kind, sent[i].kind) << i;
    EXPECT_EQ(received[i].number, sent[i].number) << i;
    EXPECT_TRUE(received[i].text == sent[i].text) << i << ": " << received[i].text.size();
  }
}

}  // namespace
}  // namespace velamark::gtk
