#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/web_channel.hpp"
#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

class HelperPage;

// The page helper's side of the channel: it makes the web engine once the program has said how
// to serve the pages, and one view per page the program asks for, each in a GtkPlug that the
// program's window embeds. Everything the program sends is checked; a frame that does not fit
// ends the helper. The loop ends when the channel does.
class PageHelper {
 public:
  explicit PageHelper(int channel_fd);
  ~PageHelper();
  PageHelper(const PageHelper&) = delete;
  PageHelper& operator=(const PageHelper&) = delete;

  // Whether the helper ended because the program sent something it does not accept.
  bool refused() const { return refused_; }
  // Whether the program is still there to talk to.
  bool connected() const { return channel_.open(); }

  void send(const Frame& frame) { channel_.send(frame); }

 private:
  void received(Frame frame);
  bool handle(Frame& frame);
  void refuse(const char* why);
  void finish();

  WebChannel channel_;
  std::unique_ptr<WebEngine> engine_;
  std::map<std::uint32_t, std::unique_ptr<HelperPage>> pages_;
  bool refused_ = false;
  bool finishing_ = false;
};

}  // namespace velamark::gtk
