#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/web_channel.hpp"
#include "platform/linux/web_engine.hpp"

namespace velamark::gtk {

class HelperPage;
class HelperReply;

struct WebHelperConfig {
  std::filesystem::path program;  // velamark-web
  std::string content_security_policy;
  // The helper cannot be started (it is missing, is not this program's, or ends before it
  // starts, again and again): why, once. No page can be made from then on.
  std::function<void(const std::string& why)> unavailable;
  // The helper said it is there.
  std::function<void()> started;
};

// The web engine of the program: the pages live in the page helper, a process of the program's
// own that it starts when the first page is made and that ends with the engine. Each page's view
// sits in a GtkSocket in its container (XEMBED), so the windows stay the program's. When the
// helper ends (a crash, a kill, a web process that took it down) every page ends as a page whose
// web process ended; the first page loaded again starts a new helper, and each page is made in
// it anew as it is loaded, one after the other.
class HelperWebEngine final : public WebEngine {
 public:
  explicit HelperWebEngine(WebHelperConfig config);
  ~HelperWebEngine() override;
  HelperWebEngine(const HelperWebEngine&) = delete;
  HelperWebEngine& operator=(const HelperWebEngine&) = delete;

  std::unique_ptr<WebPage> create_page(GtkContainer* container, WebPageClient& client,
                                       WebPage* related) override;

  // Starts the helper ahead of the first page, when a window is about to be asked for.
  void start() { ensure_helper(); }
  // False once the helper could not be started.
  bool usable() const { return !unavailable_; }
  // The helper's process while it runs, else 0.
  pid_t helper_pid() const;

  // Lets the helper go once the pages are released: first it hands over the text copied from a
  // page that it holds on the clipboard, which this process takes (it would go with the helper
  // where no clipboard manager keeps it). `done` runs once the helper has ended or handed it
  // over, or after a short while all the same; it may let the engine go from the loop, not
  // from inside the call.
  void finish(std::function<void()> done);

 private:
  friend class HelperPage;
  friend class HelperReply;
  struct Link;

  // Starts the helper unless it runs. False when it cannot run.
  bool ensure_helper();
  void send(const Frame& frame);
  bool running() const { return channel_ && channel_->open(); }
  void received(Frame frame);
  bool handle(Frame& frame);
  void helper_ended();
  void give_up(const std::string& why);
  void create_in_helper(HelperPage& page);
  void take_clipboard(std::uint64_t owner, const std::string& text);
  void finished();
  static gboolean on_finish_limit(gpointer self) noexcept;
  void make_in_turn(HelperPage& page);
  void make_next();
  void load_begun(std::uint32_t page);
  void page_gone(std::uint32_t page);

  WebHelperConfig config_;
  std::shared_ptr<Link> link_;  // what replies and late callbacks hold of the engine
  std::unique_ptr<WebChannel> channel_;
  GObjectOwner<GSubprocess> process_;
  std::uint64_t generation_ = 0;  // counts the helpers started
  bool said_hello_ = false;
  int failed_starts_ = 0;  // helpers in a row that ended before they said hello
  bool unavailable_ = false;
  std::map<std::uint32_t, HelperPage*> pages_;
  std::deque<std::uint32_t> waiting_;  // pages to be made in the helper, in turn
  std::uint32_t load_awaited_ = 0;     // the page made last, until its load has begun
  std::uint32_t last_page_ = 0;
  std::function<void()> finished_;  // while the helper is let go
  guint finish_limit_source_ = 0;
};

// Where the program finds its page helper: beside the executable (the build tree), else in the
// installed library folder relative to it.
std::filesystem::path default_web_helper_path(const std::filesystem::path& executable);

}  // namespace velamark::gtk
