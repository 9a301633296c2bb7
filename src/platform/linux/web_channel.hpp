#pragma once

// The private channel between the program and its page helper: one end of a socket pair that
// the helper inherits, carrying frames in both directions. Nothing of it is on the file system
// or the bus. Each side reads what the other sends as carefully as a page's bridge message: a
// frame that does not fit the protocol ends the channel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace velamark::gtk {

enum class FrameKind : std::uint8_t {
  // program -> helper
  configure = 1,         // text: the page policy; the first frame, once
  create_page = 2,       // number: the related page, or 0
  destroy_page = 3,
  load = 4,              // text: the page below the application's root
  run_script = 5,        // text
  set_start_script = 6,  // text
  set_ground = 7,        // text: four doubles (red, green, blue, alpha)
  edit = 8,              // number: an EditCommand
  answer_ok = 9,         // number: the reply; text: the answer
  answer_error = 10,     // number: the reply; text: the error's message
  drop_reply = 11,       // number: the reply, let go unanswered
  when_drawn = 12,       // number: the ask; say `drawn` once the page has drawn what it has
  set_edge_line = 13,    // number: 1 with a line (text: its colour as set_ground's), 0 without
  finish = 14,           // the pages are gone: hand over the clipboard, then wait for the end
  // helper -> program
  hello = 64,            // text: the helper's interface fingerprint; the first frame, once
  plug = 65,             // number: the X window that holds the page's view
  message = 66,          // number: the reply; text: what the page posted
  load_started = 67,
  loaded = 68,
  process_ended = 69,
  address = 70,          // number: 1 while the view shows one of the application's pages
  key_unhandled = 71,    // text: an encoded key event the page left unhandled
  drawn = 72,            // number: the ask answered; the view holds the page's drawing
  clipboard = 73,        // after finish: number: its window owning it; text: the copied text
};

struct Frame {
  FrameKind kind{};
  std::uint32_t page = 0;
  std::uint64_t number = 0;
  std::string text;
};

// A frame's length field, its fixed part and the largest text it may carry (a screenshot's
// picture travels as a data URL inside a script).
inline constexpr std::size_t kFrameHeader = 4 + 1 + 4 + 8;
inline constexpr std::size_t kMaxFrameText = std::size_t{512} << 20;

std::string encode_frame(const Frame& frame);

// Takes the first whole frame off the front of `buffer`: none when it is not all there yet.
// Sets `broken` when the bytes cannot be a frame (a length beyond the limit).
std::optional<Frame> take_frame(std::string& buffer, std::size_t& consumed, bool& broken);

// A key event the helper hands back: what the program's window needs to run its own keys.
struct KeyFields {
  std::uint32_t state = 0;
  std::uint32_t keyval = 0;
  std::uint16_t keycode = 0;
  std::uint8_t group = 0;
  bool is_modifier = false;
  std::uint32_t time = 0;
};
std::string encode_key(const KeyFields& key);
std::optional<KeyFields> decode_key(std::string_view text);

std::string encode_ground(const double (&rgba)[4]);
// None unless it is four finite numbers from 0 to 1.
std::optional<std::array<double, 4>> decode_ground(std::string_view text);

// One end of the socket pair, driven by the GLib loop of the thread that made it: frames are
// read as they come and handed to `on_frame`; sends are queued and written as the socket takes
// them. `on_closed` runs once, when the other end has gone or the channel broke; after it
// nothing more is sent or received. Neither callback may destroy the channel (close() is fine):
// let it go from the loop.
class WebChannel {
 public:
  WebChannel(int fd, std::function<void(Frame)> on_frame, std::function<void()> on_closed);
  ~WebChannel();
  WebChannel(const WebChannel&) = delete;
  WebChannel& operator=(const WebChannel&) = delete;

  // A frame given as a temporary (or moved in) gives its text to the queue without a copy.
  void send(Frame frame);
  // Ends the channel from this side (the other side sees it closed); `on_closed` is not called.
  void close();
  bool open() const { return fd_ >= 0; }
  // Tries to write what is queued, waiting for the socket up to `limit_ms` (for the last words
  // before the process ends).
  void flush(int limit_ms);

 private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self) noexcept;
  bool read_some();
  bool write_some();
  void watch();
  void fail();

  int fd_ = -1;
  guint source_ = 0;
  GIOCondition watched_{};
  std::string in_;
  std::size_t in_used_ = 0;
  std::deque<std::string> out_;
  std::size_t out_done_ = 0;  // bytes of out_.front() already written
  std::function<void(Frame)> on_frame_;
  std::function<void()> on_closed_;
  bool delivering_ = false;
  bool closed_while_delivering_ = false;
};

}  // namespace velamark::gtk
