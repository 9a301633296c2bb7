#include "platform/linux/keychain_store.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include "platform/linux/gobject_owner.hpp"

namespace velamark {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr int kCallTimeoutMs = 25000;

const SecretSchema* entry_schema() {
  // No schema name attribute, so that items are matched by the two attributes alone.
  static const SecretSchema schema = {"it.velamark.desktopapp.Entry",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct PasswordFree {
  // Wipes the secret before freeing it.
  void operator()(gchar* password) const noexcept { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

AppError unavailable() {
  return AppError(ErrorCode::storage, "keychain_unavailable");
}

bool is_locked_error(const GError* error) {
  return error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

VariantPtr call_sync(GDBusConnection* bus, const char* path, const char* interface,
                     const char* method, GVariant* args, const GVariantType* reply_type) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kSecretsBusName, path, interface, method, args,
                                               reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               kCallTimeoutMs, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  return reply;
}

// What an operation finds before it touches an item: the default collection and whether it
// can be used without asking the user to unlock it.
enum class CollectionState { usable, locked, missing, unavailable };

// The Secret Service tracks the collection's lock state itself; libsecret's cached property
// can be stale in a process without a running main loop, so it is asked over the bus each time.
CollectionState open_default_collection() {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!service)
    return CollectionState::unavailable;
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
  if (bus == nullptr)
    return CollectionState::unavailable;
  VariantPtr alias = call_sync(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                               "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  if (!alias)
    return CollectionState::unavailable;
  const char* path = nullptr;
  g_variant_get(alias.get(), "(&o)", &path);
  if (path == nullptr || std::string_view(path) == "/")
    return CollectionState::missing;
  VariantPtr locked = call_sync(
      bus, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
  if (!locked)
    return CollectionState::unavailable;
  GVariant* inner_raw = nullptr;
  g_variant_get(locked.get(), "(v)", &inner_raw);
  VariantPtr inner(inner_raw);
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN))
    return CollectionState::unavailable;
  return g_variant_get_boolean(inner.get()) ? CollectionState::locked : CollectionState::usable;
}

// Asks the Secret Service to unlock the default collection and waits for the user's answer at
// the desktop's prompt (which comes and goes at once when no prompt can be shown). True when
// the collection is unlocked. Cancelling `cancellable` has libsecret dismiss the prompt.
bool ask_to_unlock(GCancellable* cancellable) noexcept {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
  ErrorPtr service_error(raw_error);
  if (!service)
    return false;
  raw_error = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
  ErrorPtr collection_error(raw_error);
  if (!collection)
    return false;
  GList objects = {collection.get(), nullptr, nullptr};
  GList* unlocked = nullptr;
  raw_error = nullptr;
  const gint count =
      secret_service_unlock_sync(service.get(), &objects, cancellable, &unlocked, &raw_error);
  ErrorPtr unlock_error(raw_error);
  g_list_free_full(unlocked, g_object_unref);
  return count > 0 && !unlock_error;
}

// The thread that runs the main loop (GTK's) must never wait for the user.
bool on_main_loop_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace

// The one unlock prompt of a store, asked on a thread of its own: the callers that need the
// collection unlocked while it is up share its answer instead of opening a second one.
class KeychainStore::UnlockPrompt : public std::enable_shared_from_this<UnlockPrompt> {
 public:
  // Brings the prompt up unless it is up already; `done` (when given) receives the answer.
  void ask(std::function<void(bool)> done) {
    bool start = false;
    {
      std::unique_lock guard(mutex_);
      if (dismissed_) {
        guard.unlock();
        if (done)
          done(false);
        return;
      }
      if (done)
        waiting_.push_back(std::move(done));
      start = !std::exchange(asking_, true);
    }
    if (start)
      start_asking();
  }

  // Brings the prompt up, or joins the one that is up, and waits for the answer.
  bool ask_and_wait() {
    std::unique_lock guard(mutex_);
    if (dismissed_)
      return false;
    const std::uint64_t seen = answers_;
    if (!std::exchange(asking_, true)) {
      guard.unlock();
      start_asking();
      guard.lock();
    }
    answered_.wait(guard, [&] { return answers_ != seen; });
    return unlocked_;
  }

  // Takes a prompt that is up off the screen and waits up to `limit` for the Secret Service to
  // have done so; no prompt comes up after this.
  void dismiss(std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    dismissed_ = true;
    if (!asking_)
      return;
    auto cancellable = gtk::GObjectOwner<GCancellable>::ref(cancellable_.get());
    guard.unlock();
    // libsecret answers the cancellation by asking the service to dismiss the prompt.
    g_cancellable_cancel(cancellable.get());
    guard.lock();
    answered_.wait_for(guard, limit, [&] { return !asking_; });
  }

 private:
  void start_asking() noexcept {
    gtk::GObjectOwner<GCancellable> cancellable(g_cancellable_new());
    {
      std::lock_guard guard(mutex_);
      cancellable_ = gtk::GObjectOwner<GCancellable>::ref(cancellable.get());
    }
    try {
      std::thread([self = shared_from_this(), cancellable = std::move(cancellable)] {
        self->finish(ask_to_unlock(cancellable.get()));
      }).detach();
    } catch (...) {
      finish(false);  // no thread, no prompt: as if refused
    }
  }

  void finish(bool unlocked) {
    std::vector<std::function<void(bool)>> waiting;
    {
      std::lock_guard guard(mutex_);
      asking_ = false;
      cancellable_.reset();
      unlocked_ = unlocked;
      ++answers_;
      waiting.swap(waiting_);
    }
    answered_.notify_all();
    for (auto& done : waiting)
      done(unlocked);
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  bool asking_ = false;
  bool dismissed_ = false;
  gtk::GObjectOwner<GCancellable> cancellable_;  // of the prompt that is up
  bool unlocked_ = false;
  std::uint64_t answers_ = 0;
  std::vector<std::function<void(bool)>> waiting_;
};

KeychainStore::KeychainStore(std::string service_name)
    : service_name_(std::move(service_name)), prompt_(std::make_shared<UnlockPrompt>()) {}

Result<std::optional<std::string>> KeychainStore::read(std::string_view account) {
  CollectionState state = open_default_collection();
  if (state == CollectionState::unavailable || state == CollectionState::locked)
    return unavailable();
  if (state == CollectionState::missing)
    return std::optional<std::string>();
  const std::string name(account);
  GError* raw_error = nullptr;
  PasswordPtr password(secret_password_lookup_nonpageable_sync(entry_schema(), nullptr, &raw_error,
                                                               "service", service_name_.c_str(),
                                                               "account", name.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (is_locked_error(error.get()))
    return unavailable();
  if (error)
    return AppError(ErrorCode::storage, "keychain_read");
  if (!password)
    return std::optional<std::string>();
  if (!g_utf8_validate(password.get(), -1, nullptr))
    return AppError(ErrorCode::storage, "keychain_read");
  return std::optional<std::string>(std::string(password.get()));
}

Status KeychainStore::write(std::string_view account, std::string_view value) {
  CollectionState state = open_default_collection();
  if (state == CollectionState::locked) {
    if (on_main_loop_thread())
      prompt_->ask(nullptr);  // the user tries again once it is unlocked
    else if (prompt_->ask_and_wait())
      state = open_default_collection();
  }
  // The collection is created by the desktop session; creating one here would need a prompt.
  if (state != CollectionState::usable)
    return unavailable();
  const std::string name(account);
  const std::string label = "Velamark (" + name + ")";
  // libsecret takes the secret as a C string.
  std::string secret(value);
  GError* raw_error = nullptr;
  gboolean stored = secret_password_store_sync(
      entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &raw_error,
      "service", service_name_.c_str(), "account", name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  OPENSSL_cleanse(secret.data(), secret.capacity());
  if (is_locked_error(error.get()))
    return unavailable();
  if (!stored || error)
    return AppError(ErrorCode::storage, "keychain_write");
  return ok_status();
}

Status KeychainStore::remove(std::string_view account) {
  CollectionState state = open_default_collection();
  if (state == CollectionState::unavailable || state == CollectionState::locked)
    return unavailable();
  if (state == CollectionState::missing)
    return ok_status();
  const std::string name(account);
  GError* raw_error = nullptr;
  secret_password_clear_sync(entry_schema(), nullptr, &raw_error, "service", service_name_.c_str(),
                             "account", name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (is_locked_error(error.get()))
    return unavailable();
  // FALSE without an error means there was nothing to delete.
  if (error)
    return AppError(ErrorCode::storage, "keychain_delete");
  return ok_status();
}

bool KeychainStore::locked() {
  return open_default_collection() == CollectionState::locked;
}

void KeychainStore::unlock(std::function<void(bool unlocked)> done) {
  prompt_->ask(std::move(done));
}

void KeychainStore::dismiss_unlock() {
  // Long enough for the service to take its prompt down, short enough not to hold up a quit.
  prompt_->dismiss(std::chrono::seconds(3));
}

}  // namespace velamark
