#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/main_dispatch.hpp"
#include "platform/linux/web_engine.hpp"
#include "platform/linux/window_edge.hpp"
#include "shell/page_reply.hpp"
#include "shell/shell_types.hpp"

namespace velamark::gtk {

class PageWindow;

// What a page window tells its owner and asks of it. Called on the main thread.
class PageWindowHost {
 public:
  virtual ~PageWindowHost() = default;
  // A page posted a message over the bridge: `message` is its text, not yet read.
  virtual void page_message(PageWindow& window, const std::string& message,
                            const PageReply& reply) = 0;
  virtual void window_focus_changed(PageWindow& window, bool focused) = 0;
  // The page's web process has begun loading it.
  virtual void page_load_started(PageWindow& window) = 0;
  // The page and everything it loads at start have loaded.
  virtual void page_loaded(PageWindow& window) = 0;
  // The window is on screen with its page loaded (and, for a window without decorations, drawn):
  // whichever came last just did.
  virtual void page_on_screen(PageWindow& window) = 0;
  // The window was shown or hidden.
  virtual void window_visibility_changed(PageWindow& window) = 0;
  // A request to show the window was carried out (it may have been on screen already): for a
  // window without decorations, once its page has drawn.
  virtual void window_shown(PageWindow& window) = 0;
  // The window is gone; the host releases the object (not from inside this call).
  virtual void window_destroyed(PageWindow& window) = 0;
  // An item of the window's menu bar that belongs to the application (its own items and the
  // quit item) was clicked.
  virtual void menu_bar_item(PageWindow& window, const MenuItem& item) = 0;
  // The window is to be shown and has no page yet: the host attaches it soon.
  virtual void page_wanted(PageWindow& window) = 0;
  // False once it is known that no page can be made (the page module did not load).
  virtual bool pages_possible() = 0;
  // The web engine, made on first use; null when pages cannot be made.
  virtual WebEngine* web_engine() = 0;
  // A live page of another window whose web process a new page joins, or null.
  virtual WebPage* related_page(const PageWindow& window) = 0;
  // The script that gives a new page the desktop's appearance.
  virtual std::string page_start_script() = 0;
  // The ground of the window's page in the desktop's appearance, shown until the page has drawn.
  virtual GdkRGBA page_ground(const PageWindow& window) = 0;
  // The application's version, for its about panel.
  virtual std::string application_version() = 0;
};

// One page window: a GTK window with an optional menu bar above a page area that holds the web
// view. The page area keeps the size it is given (the menu bar adds its own height to the
// window), whether or not a view is in it.
//
// The window is made at once; its page (a view of the web engine, with its own bridge) only
// when the window is first shown or the owner asks for it, and it can be released while the
// window is hidden and made again later. Scripts sent while there is no page, or before it has
// loaded, are dropped. A window to be shown waits for its page to load before it goes on screen
// (for a short while at most), so it never shows an empty page area; a window whose page cannot
// be made is not shown. A window without decorations (the toast) then also waits for its page to
// draw: a web view draws only while its window is mapped, so the window is mapped with nothing
// of it showing (an empty shape) and takes its shape once the page has drawn; it never shows a
// bare card whose text comes a moment later.
class PageWindow : private WebPageClient {
 public:
  // `menu_bar` is the application's menu bar, or null for a window without one.
  PageWindow(PageWindowHost& host, GtkApplication* application,
             std::shared_ptr<MainDispatch> dispatch, const WindowOptions& options,
             const MenuModel* menu_bar);
  ~PageWindow() override;
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  bool destroyed() const { return destroyed_; }
  // True while the view shows one of the application's own pages.
  bool shows_own_page() const;

  // Makes the page and starts loading it, unless there is one. False when it cannot be made.
  bool attach_page();
  // Lets the page go (its view and, with the last one, its web process).
  void release_page();
  WebPage* page() const { return page_.get(); }
  // A page was made and its web process has not begun to load it yet.
  bool page_load_awaited() const { return page_ && !load_begun_; }

  // Shows the window, giving it the focus when `present`: at once when its page has loaded,
  // else once it has (or after a short wait). False when its page cannot be made.
  bool show(bool present);
  void hide();
  // Shown, or to be shown once its page has loaded.
  bool visible() const;

  // Runs `script` in the page without waiting for its result.
  void run_script(const std::string& script);

  // The page area's size in logical pixels; a window that is not resizable keeps it as its
  // only size.
  void set_page_size(int width, int height);
  // Puts the page area's top left corner at this place of the screen (logical pixels).
  void move_page_to(int x, int y);
  // Puts the menu bar above the page, in place of the one there is.
  void set_menu_bar(const MenuModel& menu_bar);
  bool has_menu_bar() const { return menu_bar_ != nullptr; }
  // A borderless window is all card (the toast); the others show the page's background.
  bool all_card() const { return edge_ != nullptr || !gtk_window_get_decorated(window()); }

 private:
  // WebPageClient
  void page_message(const std::string& text, std::unique_ptr<WebReply> reply) override;
  void page_load_started() override;
  void page_loaded() override;
  void page_process_ended() override;
  void page_drawn() override;
  void page_key_unhandled(GdkEventKey* event) override;

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_draw_ground(GtkWidget*, cairo_t*, gpointer self) noexcept;
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_show_wait_over(gpointer self) noexcept;
  static gboolean on_process_ended(gpointer self) noexcept;
  void reveal();
  void put_on_screen(bool present);
  void cancel_show();
  // Keeps the mapped window out of sight (an empty shape: nothing of it shows, no click lands
  // on it) or gives it its shape again.
  void set_out_of_sight(bool out_of_sight);
  // Whether the page area, drawn as it would be now, shows more than one flat colour.
  // Out of sight no longer: the window shows, and its show counts from now.
  void come_in_sight();
  void menu_bar_clicked(const MenuItem& item);
  int menu_bar_height() const;

  PageWindowHost& host_;
  std::shared_ptr<MainDispatch> dispatch_;
  std::string label_;
  std::string address_;  // the page below the application's root
  GObjectOwner<GtkWidget> window_;
  GtkWidget* layout_ = nullptr;       // owned by the window: the menu bar above the page area
  GtkWidget* menu_bar_ = nullptr;     // owned by the layout; null without a menu bar
  GObjectOwner<GtkAccelGroup> keys_;  // the menu bar's keys
  std::unique_ptr<WindowEdge> edge_;  // a borderless window's shadow or line
  GtkWidget* page_area_ = nullptr;    // owned by the layout; holds the view
  // The page area's size of a resizable window until it first goes on screen.
  std::optional<std::pair<int, int>> default_size_;
  std::unique_ptr<WebPage> page_;
  bool loaded_ = false;      // the page has finished loading
  bool load_begun_ = false;  // its web process has begun loading the page
  // A show waiting for the page: whether it gives the focus, and the wait's time-out.
  bool show_pending_ = false;
  bool present_pending_ = false;
  bool only_with_page_ = false;  // no time-out on the wait for the page
  guint show_wait_source_ = 0;
  // Mapped with an empty shape until its page has drawn.
  bool out_of_sight_ = false;
  bool page_seen_ = false;  // the page has been on screen in its view since it was made
  // The page's web process ended: it is loaded again (or let go) from the loop.
  guint process_end_source_ = 0;
  std::chrono::steady_clock::time_point last_restart_{};
  bool destroyed_ = false;
};

}  // namespace velamark::gtk
