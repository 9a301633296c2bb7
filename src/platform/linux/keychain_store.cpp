#include "platform/linux/keychain_store.hpp"

#include <memory>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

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
enum class CollectionState { usable, missing, unavailable };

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
  return g_variant_get_boolean(inner.get()) ? CollectionState::unavailable
                                            : CollectionState::usable;
}

}  // namespace

KeychainStore::KeychainStore(std::string service_name) : service_name_(std::move(service_name)) {}

Result<std::optional<std::string>> KeychainStore::read(std::string_view account) {
  CollectionState state = open_default_collection();
  if (state == CollectionState::unavailable)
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
  // The collection is created by the desktop session; creating one here would need a prompt.
  if (open_default_collection() != CollectionState::usable)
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
  if (state == CollectionState::unavailable)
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

}  // namespace velamark
