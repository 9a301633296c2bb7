#include "platform/linux/system_opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/program_environment.hpp"

namespace velamark::gtk {

namespace {

constexpr int kFileManagerTimeoutMs = 3000;

// The application the desktop opens `uri` with: the handler of its scheme, else the one for the
// type of the file it names (as g_app_info_launch_default_for_uri looks it up).
GObjectOwner<GAppInfo> default_handler(const char* uri) {
  GObjectOwner<GAppInfo> app;
  GCharOwner scheme(g_uri_parse_scheme(uri));
  if (scheme && scheme.get()[0] != '\0')
    app.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app) {
    GObjectOwner<GFile> file(g_file_new_for_uri(uri));
    GError* raw = nullptr;
    app.reset(g_file_query_default_handler(file.get(), nullptr, &raw));
    GErrorOwner error(raw);
  }
  return app;
}

// A file descriptor on /dev/null, closed on destruction.
class NullStream {
 public:
  explicit NullStream(int flags) : fd_(::open("/dev/null", flags | O_CLOEXEC)) {}
  NullStream(const NullStream&) = delete;
  NullStream& operator=(const NullStream&) = delete;
  ~NullStream() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Starts `app` on `uri` with its standard streams on /dev/null: an opener that lives on (a file
// manager, a browser) must not keep the pipe of whoever started this program open.
bool launch_detached(GAppInfo* app, const char* uri, GAppLaunchContext* context) {
  GList uris{const_cast<char*>(uri), nullptr, nullptr};
  GError* raw = nullptr;
  bool launched = false;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    NullStream input(O_RDONLY);
    NullStream output(O_WRONLY);
    if (input.fd() < 0 || output.fd() < 0)
      return false;
    launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
        nullptr, input.fd(), output.fd(), output.fd(), &raw);
  } else {
    launched = g_app_info_launch_uris(app, &uris, context, &raw);
  }
  GErrorOwner error(raw);
  return launched;
}

}  // namespace

Status open_with_default_handler(std::string_view uri) {
  std::string text(uri);
  GObjectOwner<GAppLaunchContext> context(g_app_launch_context_new());
  unset_program_environment(context.get());
  GObjectOwner<GAppInfo> app = default_handler(text.c_str());
  if (!app || !launch_detached(app.get(), text.c_str(), context.get()))
    return AppError(ErrorCode::system_settings, "open_url");
  return ok_status();
}

namespace {

// What the answer to ShowItems needs: the folder to open when no file manager can show the file.
struct RevealRequest {
  std::string folder_uri;
};

bool is_timeout(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// Runs in the default main context, the GTK main loop's, whatever thread asked. A file manager
// that answers with an error cannot select the file: its folder is opened instead. One that has
// not answered in time was asked all the same (one started on demand shows the file once it is
// up), so nothing else is opened beside it.
void on_show_items_answer(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* raw = nullptr;
  GVariantOwner reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  GErrorOwner error(raw);
  if (reply || is_timeout(error.get()))
    return;
  (void)open_with_default_handler(request->folder_uri);
}

}  // namespace

Status reveal_in_file_manager(const std::filesystem::path& path) {
  GObjectOwner<GFile> file(g_file_new_for_path(path.c_str()));
  GCharOwner uri(g_file_get_uri(file.get()));
  GObjectOwner<GFile> folder(g_file_get_parent(file.get()));
  if (!folder)
    return AppError(ErrorCode::storage, "reveal_file");
  GCharOwner folder_uri(g_file_get_uri(folder.get()));
  GError* raw = nullptr;
  GObjectOwner<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorOwner bus_error(raw);
  if (bus) {
    // The answer is not waited for: a file manager that D-Bus starts on demand can take seconds
    // to come up, and the caller (the file flow, holding its busy flag) must not wait for it.
    const char* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
                           on_show_items_answer, new RevealRequest{folder_uri.get()});
    return ok_status();
  }
  // No session bus: open the folder that holds the file.
  Status opened = open_with_default_handler(folder_uri.get());
  if (!opened.ok())
    return AppError(ErrorCode::storage, "reveal_file");
  return ok_status();
}

}  // namespace velamark::gtk
