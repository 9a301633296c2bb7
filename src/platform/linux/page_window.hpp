#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/main_dispatch.hpp"
#include "shell/page_reply.hpp"
#include "shell/shell_types.hpp"

namespace velamark::gtk {

class PageWindow;

// What a page window tells its owner. Called on the main thread.
class PageWindowHost {
 public:
  virtual ~PageWindowHost() = default;
  // A page posted a message over the bridge: `message` is its text, not yet read.
  virtual void page_message(PageWindow& window, const std::string& message,
                            const PageReply& reply) = 0;
  virtual void window_focus_changed(PageWindow& window, bool focused) = 0;
  // The page and everything it loads at start have loaded.
  virtual void page_loaded(PageWindow& window) = 0;
  // The window is on screen with its page loaded: whichever of the two came last just did.
  virtual void page_on_screen(PageWindow& window) = 0;
  // The window is gone; the host releases the object (not from inside this call).
  virtual void window_destroyed(PageWindow& window) = 0;
  // An item of the window's menu bar that belongs to the application (its own items and the
  // quit item) was clicked.
  virtual void menu_bar_item(PageWindow& window, const MenuItem& item) = 0;
  // What a page needs from the host, asked when the window's page is attached.
  virtual struct PageEnvironment page_environment() = 0;
  // A live page of another window whose web process a new page joins, or null.
  virtual WebKitWebView* related_view(const PageWindow& window) = 0;
};

// Everything the windows share: one web context (one web process for related views), one
// settings object, the application the windows belong to and the main-thread dispatch.
struct PageEnvironment {
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::shared_ptr<MainDispatch> dispatch;
};

// One page window: a GTK window holding a web view with its own user-content manager, so a
// bridge message always names the window it came from. A window may carry the application's
// menu bar above its page; the page area keeps the size it is given (the menu bar adds its own
// height to the window), whether or not the view is attached yet.
//
// The window itself is made at once; its page (the web engine, the view and the load) is
// attached when the owner says so (a moment later, from the loop), so that the program's other
// start-up work (the tray icon's registration) is not held up by the engine. Scripts sent
// before then are dropped, as for any page that has not loaded yet.
class PageWindow {
 public:
  // `menu_bar` is the application's menu bar, or null for a window without one.
  PageWindow(PageWindowHost& host, GtkApplication* application, const WindowOptions& options,
             const MenuModel* menu_bar);
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  // Null until the page is attached.
  WebKitWebView* view() const { return view_; }
  bool destroyed() const { return destroyed_; }
  // True while the view shows one of the application's own pages.
  bool shows_own_page() const;

  // Makes the page and starts loading it; once.
  void attach_page();
  bool attached() const { return view_ != nullptr; }

  // Runs `script` in the page without waiting for its result.
  void run_script(const std::string& script);

  // The page area's size in logical pixels; a window that is not resizable keeps it as its
  // only size.
  void set_page_size(int width, int height);
  // Puts the menu bar above the page, in place of the one there is.
  void set_menu_bar(const MenuModel& menu_bar);
  bool has_menu_bar() const { return menu_bar_ != nullptr; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  void menu_bar_clicked(const MenuItem& item);
  int menu_bar_height() const;

  PageWindowHost& host_;
  std::shared_ptr<MainDispatch> dispatch_;
  std::string label_;
  std::string page_;
  GObjectOwner<GtkWidget> window_;
  GtkWidget* layout_ = nullptr;     // owned by the window: the menu bar above the page area
  GtkWidget* menu_bar_ = nullptr;   // owned by the layout; null without a menu bar
  GtkWidget* page_area_ = nullptr;  // owned by the layout; holds the view
  GObjectOwner<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool loaded_ = false;            // the view's page has finished loading
  bool destroyed_ = false;
};

}  // namespace velamark::gtk
