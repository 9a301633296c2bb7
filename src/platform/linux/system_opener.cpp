#include "platform/linux/system_opener.hpp"

#include <string>

#include <gio/gio.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/program_environment.hpp"

namespace velamark::gtk {

namespace {
constexpr int kFileManagerTimeoutMs = 3000;
}

Status open_with_default_handler(std::string_view uri) {
  std::string text(uri);
  GObjectOwner<GAppLaunchContext> context(g_app_launch_context_new());
  unset_program_environment(context.get());
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), &raw)) {
    GErrorOwner error(raw);
    return AppError(ErrorCode::system_settings, "open_url");
  }
  return ok_status();
}

Status reveal_in_file_manager(const std::filesystem::path& path) {
  GObjectOwner<GFile> file(g_file_new_for_path(path.c_str()));
  GCharOwner uri(g_file_get_uri(file.get()));
  GError* raw = nullptr;
  GObjectOwner<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorOwner bus_error(raw);
  if (bus) {
    const char* uris[] = {uri.get(), nullptr};
    raw = nullptr;
    GVariantOwner reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &raw));
    GErrorOwner call_error(raw);
    if (reply)
      return ok_status();
  }
  // No file manager that can select a file: open the folder that holds it.
  GObjectOwner<GFile> folder(g_file_get_parent(file.get()));
  if (!folder)
    return AppError(ErrorCode::storage, "reveal_file");
  GCharOwner folder_uri(g_file_get_uri(folder.get()));
  Status opened = open_with_default_handler(folder_uri.get());
  if (!opened.ok())
    return AppError(ErrorCode::storage, "reveal_file");
  return ok_status();
}

}  // namespace velamark::gtk
