/*
 * Runs a fake D-Bus file manager on a thread that owns a private GLib main context, so its bus
 * callbacks never depend on the test thread's loop. The constructor starts that thread and blocks
 * until the name is acquired, lost or refused, up to ten seconds. Method calls append URIs to a
 * vector guarded by the mutex, which `shown()` copies out, and replies are deferred by timeout
 * sources on the same context. The destructor queues a quit on that context, then joins the
 * thread, which releases the name and the object before unreffing the connection.
 */
#pragma once

// A file manager on the session bus for the program's ShowItems calls: it owns
// org.freedesktop.FileManager1 (ahead of any file manager D-Bus could start), records the URIs
// it is asked to show and answers each call after a chosen delay, from a thread of its own.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velamark::testing {

class FakeFileManager {
 public:
  explicit FakeFileManager(std::chrono::milliseconds answer_delay) : delay_(answer_delay) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // Pushing the context as thread default makes GIO dispatch the name-owning callbacks and the
      // object's method calls on this thread.
      g_main_context_push_thread_default(context_);
      start();
      g_main_loop_run(loop_);
      if (owner_id_ != 0)
        g_bus_unown_name(owner_id_);
      if (registration_ != 0 && bus_ != nullptr)
        g_dbus_connection_unregister_object(bus_, registration_);
      // Let the unowning reach the bus before the connection goes.
      while (g_main_context_iteration(context_, FALSE)) {
      }
      if (bus_ != nullptr)
        g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    // On timeout it returns anyway with `owned_` still false, so callers check `owned()` before
    // relying on the name.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
  }

  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  ~FakeFileManager() {
    // The quit is queued from another thread onto the fake's context, so the loop ends on its own
    // thread and cleans up there before `join` returns.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Whether it holds the name on the bus.
  bool owned() const {
    std::lock_guard lock(mutex_);
    return owned_;
  }

  // The URIs of every ShowItems call so far, in order.
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
      "</method></interface></node>";

  void start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    if (bus_ != nullptr && node != nullptr)
      registration_ =
          g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
    if (node != nullptr)
      g_dbus_node_info_unref(node);
    // A failed connection or registration reports failure at once, so the constructor does not sit
    // out its ten-second wait.
    if (registration_ == 0) {
      set_state(false);
      return;
    }
    // REPLACE asks to take the name from the current owner, which D-Bus grants only if that owner
    // allowed replacement; otherwise the lost callback reports failure.
    owner_id_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeFileManager*>(self)->set_state(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeFileManager*>(self)->set_state(false);
        },
        this, nullptr);
  }

  // `failed_` stays false until the first report, which lets the constructor's wait tell "not yet"
  // from "lost".
  void set_state(bool owned) {
    std::lock_guard lock(mutex_);
    owned_ = owned;
    failed_ = !owned;
    changed_.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // `&s` borrows the startup string from `parameters`, while the URI iterator is newly allocated
    // and freed below.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri))
        self->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    // The reply waits on this thread's context, not inside the handler, so a ten-second delay
    // holds only that caller's answer; with 0 ms it is sent on the next iteration.
    GSource* later = g_timeout_source_new(static_cast<guint>(self->delay_.count()));
    g_source_set_callback(
        later,
        [](gpointer call) -> gboolean {
          g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call), nullptr);
          return G_SOURCE_REMOVE;
        },
        invocation, nullptr);
    g_source_attach(later, self->context_);
    g_source_unref(later);
  }

  std::chrono::milliseconds delay_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_id_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::string> shown_;
  std::thread thread_;
};

}  // namespace velamark::testing
