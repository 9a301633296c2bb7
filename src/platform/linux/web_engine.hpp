#pragma once

// The web engine and its pages as the shell's windows use them. The program's engine
// (HelperWebEngine) keeps the pages in the page helper, velamark-web, a process of its own; the
// helper implements the same interface with WebKitGTK. The program itself links no WebKit,
// JavaScriptCore or libsoup and never loads them.
//
// The build stamps both sides with a fingerprint of this header and of the channel's
// (VELAMARK_WEB_INTERFACE), and the program refuses a helper that carries another one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace velamark::gtk {

// One asset the pages ask for: its bytes (which live as long as the program) and content type.
struct PageAsset {
  std::string_view bytes;
  std::string_view content_type;
};

struct WebEngineConfig {
  // Served with every page exactly as given.
  std::string content_security_policy;
  // The asset under a request's path, or none.
  std::function<std::optional<PageAsset>(std::string_view path)> find_asset;
};

// The answer to one bridge message. Answer it and let it go on the main thread only.
class WebReply {
 public:
  virtual ~WebReply() = default;
  // `ok`: the call resolves with `text`; otherwise it rejects with an error whose message is
  // `text`.
  virtual void answer(bool ok, const std::string& text) = 0;
};

// What a page tells its owner, on the main thread.
class WebPageClient {
 public:
  virtual ~WebPageClient() = default;
  // The page posted `text` over the bridge.
  virtual void page_message(const std::string& text, std::unique_ptr<WebReply> reply) = 0;
  virtual void page_load_started() = 0;
  // The page and everything it loads at start have loaded.
  virtual void page_loaded() = 0;
  // The page's web process ended (it crashed or was killed): the view shows nothing until the
  // page is loaded again, which starts a new web process.
  virtual void page_process_ended() = 0;
  // The page has drawn what it was last given, and a frame of it has been made (see
  // WebPage::when_drawn).
  virtual void page_drawn() = 0;
  // A key the page left unhandled, for its window's own keys.
  virtual void page_key_unhandled(GdkEventKey* /*event*/) {}
};

enum class EditCommand { undo, redo, cut, copy, paste, select_all };

// One web view showing a page of the application. Destroying it takes the view out of its
// container.
class WebPage {
 public:
  virtual ~WebPage() = default;
  // Loads `page`, an address below the application's root ("index.html?view=toast").
  virtual void load(const std::string& page) = 0;
  // Runs `script` in the page without waiting for its result.
  virtual void run_script(const std::string& script) = 0;
  // Runs `script` in every page this view loads from now on, before the page's own script,
  // in place of the one given before.
  virtual void set_start_script(const std::string& script) = 0;
  // What the view shows where the page has not drawn yet (the moment after the window goes on
  // screen, before the web process's first frame): the page's own ground, not white.
  virtual void set_ground(const GdkRGBA& colour) = 0;
  virtual void edit(EditCommand command) = 0;
  // A line of this colour over the view's outer edge (a borderless window without a compositor
  // has it, drawn over its content), or none.
  virtual void set_edge_line(const std::optional<GdkRGBA>& /*colour*/) {}
  // Tells the client (page_drawn) once the page has finished the drawing it has under way (a
  // view that waits for a reply before it draws says so) and its view has made a frame of it,
  // which needs the view on screen. Asked again, the earlier ask is dropped. A web process that
  // runs no frames (a desktop that never lets the view draw) answers after a few seconds all the
  // same; one that is held or has ended does not answer.
  virtual void when_drawn() = 0;
  // True while the view shows one of the application's own pages.
  virtual bool shows_own_page() const = 0;
};

// The web context (the embedded pages' scheme with the policy, the settings) and the views
// made from it. Every page must be gone before the engine goes; the web processes end with it.
class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // A view in `container`, a bin (one child, which fills it). `related` is a live page of this
  // engine whose web process the new one shares, or null.
  virtual std::unique_ptr<WebPage> create_page(GtkContainer* container, WebPageClient& client,
                                               WebPage* related) = 0;
};

}  // namespace velamark::gtk
