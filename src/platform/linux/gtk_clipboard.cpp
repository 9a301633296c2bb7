#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "image/png_codec.hpp"
#include "shell/shell.hpp"

namespace velamark {

namespace {

// GTK gives up on a selection owner that does not answer after about 30 s, so a request that
// has started always ends. A worker gives up only on a main loop that does not take its call.
constexpr std::chrono::seconds kMainLoopPickUp{40};

using TextResult = Result<std::optional<std::string>>;

AppError unavailable() {
  return AppError(ErrorCode::clipboard_unavailable);
}

struct TargetListDeleter {
  void operator()(GtkTargetList* list) const { gtk_target_list_unref(list); }
};
using TargetListPtr = std::unique_ptr<GtkTargetList, TargetListDeleter>;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectDeleter>;

// One call handed to GTK's thread and its answer. The caller waits until the call has been
// picked up and then until it is done; a call that was not picked up in time is dropped, so a
// late main loop never writes what the caller already reported as failed.
template <typename T>
class Call {
 public:
  // On GTK's thread: false when the caller gave up and the work must not run.
  bool start() {
    std::lock_guard lock(mutex_);
    started_ = !abandoned_;
    return started_;
  }

  void finish(T result) {
    {
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(result));
    }
    changed_.notify_all();
  }

  bool done() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

  T wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kMainLoopPickUp, [&] { return started_ || result_; })) {
      abandoned_ = true;
      return unavailable();
    }
    changed_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

  T take() {
    std::lock_guard lock(mutex_);
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool abandoned_ = false;
  std::optional<T> result_;
};

using TextCall = Call<TextResult>;

// Where GTK runs: the shell's main thread when there is a shell, else whichever thread runs the
// default main context.
class GtkThread {
 public:
  explicit GtkThread(Shell* shell) : shell_(shell) {}

  bool is_current() const {
    return shell_ ? shell_->is_main_thread() : g_main_context_is_owner(g_main_context_default());
  }

  // Without a shell and with no loop running anywhere, the caller may act as GTK's thread for
  // the length of its call; release() hands the context back.
  bool borrow() const { return !shell_ && g_main_context_acquire(g_main_context_default()); }
  void release() const { g_main_context_release(g_main_context_default()); }

  void post(std::function<void()> work) const {
    if (shell_) {
      shell_->post(std::move(work));
      return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                    drop_posted);
  }

  // Runs `work` on GTK's thread and returns its answer.
  Status run(std::function<Status()> work) const {
    if (is_current())
      return work();
    if (borrow()) {
      Status status = work();
      release();
      return status;
    }
    auto call = std::make_shared<Call<Status>>();
    post([call, work = std::move(work)] {
      if (call->start())
        call->finish(work());
    });
    return call->wait();
  }

 private:
  static gboolean run_posted(gpointer data) noexcept {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void drop_posted(gpointer data) noexcept {
    delete static_cast<std::function<void()>*>(data);
  }

  Shell* shell_;
};

// The CLIPBOARD selection, or none when GTK has no display.
GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// ---- reading (on GTK's thread; the answer arrives in callbacks while the loop runs) ----

void on_text(GtkClipboard*, const gchar* text, gpointer data) noexcept {
  std::unique_ptr<std::shared_ptr<TextCall>> call(static_cast<std::shared_ptr<TextCall>*>(data));
  // The owner offered text but could not give it.
  if (!text) {
    (*call)->finish(unavailable());
    return;
  }
  (*call)->finish(std::optional<std::string>(text));
}

void on_utf8(GtkClipboard*, GtkSelectionData* selection, gpointer data) noexcept {
  std::unique_ptr<std::shared_ptr<TextCall>> call(static_cast<std::shared_ptr<TextCall>*>(data));
  gint length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  if (length < 0 || (length > 0 && !bytes)) {
    (*call)->finish(unavailable());
    return;
  }
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  // The owner promised UTF-8; a broken sequence becomes U+FFFD rather than reaching a request.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  (*call)->finish(std::optional<std::string>(std::move(text)));
}

void on_targets(GtkClipboard* board, GdkAtom* atoms, gint count, gpointer data) noexcept {
  std::unique_ptr<std::shared_ptr<TextCall>> call(static_cast<std::shared_ptr<TextCall>*>(data));
  // Nothing on the clipboard, or only content that is not text (an image): no text.
  if (!atoms || count <= 0 || !gtk_targets_include_text(atoms, count)) {
    (*call)->finish(std::optional<std::string>());
    return;
  }
  // UTF-8 is taken byte for byte, an empty text included; GTK's text request, which converts
  // the older encodings, cannot tell an empty text from a failure.
  GdkAtom utf8 = gdk_atom_intern_static_string("UTF8_STRING");
  for (gint i = 0; i < count; ++i) {
    if (atoms[i] == utf8) {
      gtk_clipboard_request_contents(board, utf8, on_utf8, call.release());
      return;
    }
  }
  gtk_clipboard_request_text(board, on_text, call.release());
}

void begin_read(std::shared_ptr<TextCall> call) {
  GtkClipboard* board = clipboard();
  if (!board) {
    call->finish(unavailable());
    return;
  }
  gtk_clipboard_request_targets(board, on_targets, new std::shared_ptr<TextCall>(std::move(call)));
}

// Turns the loop on this thread until the read is answered.
TextResult pump_until_done(TextCall& call) {
  while (!call.done())
    g_main_context_iteration(g_main_context_default(), TRUE);
  return call.take();
}

// ---- writing (on GTK's thread) ----

// Takes the clipboard with the targets of `targets`; GTK calls `get` for each paste and `clear`
// with `data` once the content is replaced. False when the selection could not be taken.
bool offer(GtkTargetList* targets, GtkClipboardGetFunc get, GtkClipboardClearFunc clear,
           gpointer data) {
  GtkClipboard* board = clipboard();
  if (!board)
    return false;
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
  gboolean taken =
      gtk_clipboard_set_with_data(board, table, static_cast<guint>(count), get, clear, data);
  gtk_target_table_free(table, count);
  return taken;
}

void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) noexcept {
  const auto& text = *static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

void drop_text(GtkClipboard*, gpointer data) noexcept {
  delete static_cast<std::string*>(data);
}

void free_pixels(guchar*, gpointer data) noexcept {
  delete static_cast<std::vector<std::uint8_t>*>(data);
}

// A pixbuf that owns the decoded pixels: 8-bit RGBA, not premultiplied, rows packed.
PixbufPtr make_pixbuf(RgbaImage image) {
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX)
    return nullptr;
  auto* pixels = new std::vector<std::uint8_t>(std::move(image.pixels));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width) * 4, free_pixels, pixels);
  if (!pixbuf)
    delete pixels;
  return PixbufPtr(pixbuf);
}

// What the clipboard holds while an image is on it: the PNG, not the decoded pixels. A
// screenshot's pixels are several times its PNG and would stay in the process for as long as
// the image is on the clipboard; a paste in another format decodes them again for that paste.
struct HeldImage {
  Bytes png;
};

void give_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) noexcept {
  const Bytes& png = static_cast<const HeldImage*>(data)->png;
  GdkAtom target = gtk_selection_data_get_target(selection);
  if (target == gdk_atom_intern_static_string("image/png")) {
    gtk_selection_data_set(selection, target, 8, png.data(), static_cast<gint>(png.size()));
    return;
  }
  Result<RgbaImage> image = decode_png(png);
  if (!image.ok())
    return;
  PixbufPtr pixbuf = make_pixbuf(std::move(*image));
  if (pixbuf)
    gtk_selection_data_set_pixbuf(selection, pixbuf.get());
}

void drop_image(GtkClipboard*, gpointer data) noexcept {
  delete static_cast<HeldImage*>(data);
}

// IHDR's bit depth and colour type: 8-bit RGBA is the form the clipboard offers.
bool is_rgba8_png(std::span<const std::uint8_t> png) {
  return png.size() > 25 && png[24] == 8 && png[25] == 6;
}

}  // namespace

Result<std::optional<std::string>> SystemClipboard::read_text() {
  GtkThread gtk(shell_);
  auto call = std::make_shared<TextCall>();
  if (gtk.is_current()) {
    begin_read(call);
    return pump_until_done(*call);
  }
  if (gtk.borrow()) {
    begin_read(call);
    TextResult result = pump_until_done(*call);
    gtk.release();
    return result;
  }
  gtk.post([call] {
    if (call->start())
      begin_read(call);
  });
  return call->wait();
}

Status SystemClipboard::write_text(std::string_view text) {
  return GtkThread(shell_).run([copy = std::string(text)]() -> Status {
    TargetListPtr targets(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(targets.get(), 0);
    auto* owned = new std::string(copy);
    if (!offer(targets.get(), give_text, drop_text, owned)) {
      delete owned;
      return unavailable();
    }
    return ok_status();
  });
}

Status SystemClipboard::write_image(std::span<const std::uint8_t> png) {
  // Decoded first: bytes that are not a picture never reach the clipboard.
  VELAMARK_ASSIGN_OR_RETURN(RgbaImage image, decode_png(png));
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 ||
      image.height > INT_MAX || png.size() > static_cast<std::size_t>(INT_MAX))
    return unavailable();
  Bytes held;
  if (is_rgba8_png(png)) {
    held.assign(png.begin(), png.end());
  } else {
    // Grey, 16-bit and the like are offered as the 8-bit RGBA they decode to.
    Result<Bytes> rgba = encode_png(image);
    if (!rgba.ok())
      return unavailable();
    held = std::move(*rgba);
  }
  image = RgbaImage{};
  auto shared = std::make_shared<Bytes>(std::move(held));
  return GtkThread(shell_).run([shared]() -> Status {
    TargetListPtr targets(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_image_targets(targets.get(), 0, TRUE);
    auto* owned = new HeldImage{std::move(*shared)};
    if (!offer(targets.get(), give_image, drop_image, owned)) {
      delete owned;
      return unavailable();
    }
    return ok_status();
  });
}

}  // namespace velamark
