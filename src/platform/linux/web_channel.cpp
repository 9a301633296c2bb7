#include "platform/linux/web_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velamark::gtk {

namespace {

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// How much is read from the socket at a time, and the most the read buffer keeps once empty.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kKeptBuffer = 4 * kReadChunk;

}  // namespace

namespace {

// A frame's fixed part, which says how much text follows.
std::string encode_header(const Frame& frame, std::size_t room) {
  std::string out;
  out.reserve(room);
  put(out, kFrameHeader - 4 + frame.text.size(), 4);
  put(out, static_cast<std::uint8_t>(frame.kind), 1);
  put(out, frame.page, 4);
  put(out, frame.number, 8);
  return out;
}

}  // namespace

std::string encode_frame(const Frame& frame) {
  std::string out = encode_header(frame, kFrameHeader + frame.text.size());
  out += frame.text;
  return out;
}

std::optional<Frame> take_frame(std::string& buffer, std::size_t& consumed, bool& broken) {
  const std::string_view rest = std::string_view(buffer).substr(consumed);
  if (rest.size() < 4)
    return std::nullopt;
  const std::uint64_t length = get(rest, 0, 4);
  if (length < kFrameHeader - 4 || length - (kFrameHeader - 4) > kMaxFrameText) {
    broken = true;
    return std::nullopt;
  }
  if (rest.size() < 4 + length)
    return std::nullopt;
  Frame frame;
  frame.kind = static_cast<FrameKind>(get(rest, 4, 1));
  frame.page = static_cast<std::uint32_t>(get(rest, 5, 4));
  frame.number = get(rest, 9, 8);
  if (consumed == 0 && rest.size() == 4 + length && length > kReadChunk) {
    // A large frame alone in the buffer (a screenshot's picture): its text takes the buffer
    // over instead of a copy of it.
    frame.text = std::move(buffer);
    frame.text.erase(0, kFrameHeader);
    buffer.clear();
    return frame;
  }
  frame.text.assign(rest.substr(kFrameHeader, length - (kFrameHeader - 4)));
  consumed += 4 + length;
  return frame;
}

std::string encode_key(const KeyFields& key) {
  std::string out;
  put(out, key.state, 4);
  put(out, key.keyval, 4);
  put(out, key.keycode, 2);
  put(out, key.group, 1);
  put(out, key.is_modifier ? 1 : 0, 1);
  put(out, key.time, 4);
  return out;
}

std::optional<KeyFields> decode_key(std::string_view text) {
  if (text.size() != 16)
    return std::nullopt;
  KeyFields key;
  key.state = static_cast<std::uint32_t>(get(text, 0, 4));
  key.keyval = static_cast<std::uint32_t>(get(text, 4, 4));
  key.keycode = static_cast<std::uint16_t>(get(text, 8, 2));
  key.group = static_cast<std::uint8_t>(get(text, 10, 1));
  const auto modifier = get(text, 11, 1);
  if (modifier > 1)
    return std::nullopt;
  key.is_modifier = modifier == 1;
  key.time = static_cast<std::uint32_t>(get(text, 12, 4));
  return key;
}

std::string encode_ground(const double (&rgba)[4]) {
  std::string out(sizeof rgba, '\0');
  std::memcpy(out.data(), rgba, sizeof rgba);
  return out;
}

std::optional<std::array<double, 4>> decode_ground(std::string_view text) {
  std::array<double, 4> rgba{};
  if (text.size() != sizeof rgba)
    return std::nullopt;
  std::memcpy(rgba.data(), text.data(), sizeof rgba);
  for (double value : rgba) {
    if (!std::isfinite(value) || value < 0 || value > 1)
      return std::nullopt;
  }
  return rgba;
}

WebChannel::WebChannel(int fd, std::function<void(Frame)> on_frame, std::function<void()> on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  watch();
}

WebChannel::~WebChannel() {
  close();
}

void WebChannel::close() {
  if (source_) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  out_.clear();
  if (delivering_)
    closed_while_delivering_ = true;
}

void WebChannel::send(Frame frame) {
  if (fd_ < 0 || frame.text.size() > kMaxFrameText)
    return;
  const bool idle = out_.empty();
  if (frame.text.size() <= kReadChunk) {
    out_.push_back(encode_frame(frame));
  } else {
    // A large text (a screenshot's picture) is queued after its header as it is, not copied
    // once more into one buffer with it: the socket carries the same bytes.
    out_.push_back(encode_header(frame, kFrameHeader));
    out_.push_back(std::move(frame.text));
  }
  if (idle && !write_some())
    return;
  watch();
}

void WebChannel::flush(int limit_ms) {
  const gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  while (fd_ >= 0 && !out_.empty()) {
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0)
      return;
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0 || !write_some())
      return;
  }
}

// Writes what the socket takes now. False when the channel broke (and was closed).
bool WebChannel::write_some() {
  while (!out_.empty()) {
    const std::string& next = out_.front();
    const ssize_t wrote =
        ::send(fd_, next.data() + out_done_, next.size() - out_done_, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
      fail();
      return false;
    }
    out_done_ += static_cast<std::size_t>(wrote);
    if (out_done_ == next.size()) {
      out_.pop_front();
      out_done_ = 0;
    }
  }
  return true;
}

// Reads what is there and hands over every whole frame. False when the channel ended. The frames
// that came before the other end went are handed over before the channel ends: the last words of
// a process that is leaving are worth as much as any.
bool WebChannel::read_some() {
  bool ended = false;
  for (;;) {
    // A large frame (a screenshot's picture) is read into a buffer of its own size, alone, and
    // handed over as it is (see take_frame): its bytes are neither copied nor grown in steps.
    // The whole frames before it are handed over first, and nothing is read behind it.
    std::size_t want = kReadChunk;
    std::size_t next = in_used_;  // the first frame not yet whole
    while (in_.size() - next >= 4) {
      const std::size_t length = 4 + get(std::string_view(in_).substr(next), 0, 4);
      if (length > in_.size() - next)
        break;
      next += length;
    }
    if (next > in_used_ && in_.size() > kReadChunk)
      break;
    if (in_.size() - next >= 4) {
      const std::size_t length = 4 + get(std::string_view(in_).substr(next), 0, 4);
      // A length beyond the limit is left for take_frame to refuse.
      if (length > kReadChunk && length - kFrameHeader <= kMaxFrameText) {
        if (next > in_used_)
          break;
        in_.erase(0, in_used_);
        in_used_ = 0;
        in_.reserve(length);
        want = std::min(kReadChunk, length - in_.size());
      }
    }
    const std::size_t had = in_.size();
    in_.resize(had + want);
    const ssize_t got = ::recv(fd_, in_.data() + had, want, 0);
    in_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0) {
      ended = true;
      break;
    }
    if (got < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        break;
      ended = true;
      break;
    }
  }
  bool broken = false;
  while (fd_ >= 0) {
    std::optional<Frame> frame = take_frame(in_, in_used_, broken);
    if (broken) {
      fail();
      return false;
    }
    if (!frame)
      break;
    // The receiver may close the channel, or let go of it, from inside: the flag outlives it.
    delivering_ = true;
    on_frame_(std::move(*frame));
    delivering_ = false;
    if (closed_while_delivering_)
      return false;
  }
  if (in_used_ == in_.size()) {
    // A screenshot's picture grows the buffer to its size: kept, it would stay taken for as long
    // as the channel lasts.
    if (in_.capacity() > kKeptBuffer)
      std::string().swap(in_);
    in_.clear();
    in_used_ = 0;
  } else if (in_used_ > kReadChunk) {
    in_.erase(0, in_used_);
    in_used_ = 0;
  }
  if (ended) {
    fail();
    return false;
  }
  return fd_ >= 0;
}

void WebChannel::fail() {
  const bool was_open = fd_ >= 0;
  close();
  if (was_open && on_closed_) {
    auto closed = std::move(on_closed_);
    closed();
  }
}

void WebChannel::watch() {
  if (fd_ < 0)
    return;
  const GIOCondition wanted =
      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | (out_.empty() ? 0 : G_IO_OUT));
  if (source_ && wanted == watched_)
    return;
  if (source_)
    g_source_remove(source_);
  watched_ = wanted;
  source_ = g_unix_fd_add(fd_, wanted, on_ready, this);
}

gboolean WebChannel::on_ready(gint, GIOCondition condition, gpointer data) noexcept {
  auto* self = static_cast<WebChannel*>(data);
  try {
    if ((condition & G_IO_OUT) && !self->write_some())
      return G_SOURCE_REMOVE;
    if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
      if (!self->read_some())
        return G_SOURCE_REMOVE;
    }
    if (self->fd_ < 0)
      return G_SOURCE_REMOVE;
    const GIOCondition wanted = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR |
                                                          (self->out_.empty() ? 0 : G_IO_OUT));
    if (wanted != self->watched_) {
      self->source_ = 0;  // this source ends; watch() makes the next
      self->watch();
      return G_SOURCE_REMOVE;
    }
  } catch (...) {
    self->fail();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace velamark::gtk
