#include <array>
#include <utility>

#include "auth/auth_store.hpp"
#include "auth/secret_text.hpp"

namespace velamark {

namespace {

constexpr std::array<std::string_view, 4> kLegacyEntries = {
    secret_entry::kLegacyAccess, secret_entry::kLegacyRefresh, secret_entry::kLegacyMeta,
    secret_entry::kLegacyApiKey};

void delete_legacy_entries(SecretStore& secrets) {
  // Each one whatever became of the one before: what remains goes at the next save.
  for (auto entry : kLegacyEntries)
    (void)secrets.remove(entry);
}

// A value read from the secret store, wiped when it goes away.
struct ReadEntry {
  std::optional<std::string> value;
  ReadEntry() = default;
  ReadEntry(const ReadEntry&) = delete;
  ReadEntry& operator=(const ReadEntry&) = delete;
  ~ReadEntry() {
    if (value)
      wipe_text(*value);
  }
};

Status read_entry(SecretStore& secrets, std::string_view account, ReadEntry& out) {
  auto read = secrets.read(account);
  if (!read.ok())
    return std::move(read).error();
  out.value = std::move(read).value();
  return ok_status();
}

Status write_session(SecretStore& secrets, const StoredSession& session) {
  WipedText text(serialize_stored_session(session));
  return secrets.write(secret_entry::kSession, text.get());
}

// The session of the older separate entries, migrated into the current entry.
Result<StoredSession> migrate_legacy(SecretStore& secrets) {
  ReadEntry access, refresh, meta;
  VELAMARK_TRY(read_entry(secrets, secret_entry::kLegacyAccess, access));
  VELAMARK_TRY(read_entry(secrets, secret_entry::kLegacyRefresh, refresh));
  VELAMARK_TRY(read_entry(secrets, secret_entry::kLegacyMeta, meta));

  std::optional<StoredSession> found;
  if (refresh.value && meta.value) {
    // A meta entry that does not read is no error: an API key may still be there.
    auto parsed = parse_session_meta(*meta.value);
    if (parsed.ok())
      found = StoredSession::oauth(access.value.value_or(std::string()), *refresh.value,
                                   std::move(parsed).value());
  }
  if (!found) {
    ReadEntry api_key;
    VELAMARK_TRY(read_entry(secrets, secret_entry::kLegacyApiKey, api_key));
    if (!api_key.value)
      return StoredSession::none();
    found = StoredSession::api_key(*api_key.value);
  }
  VELAMARK_TRY(write_session(secrets, *found));
  delete_legacy_entries(secrets);
  return std::move(*found);
}

Result<StoredSession> read_session(SecretStore& secrets) {
  ReadEntry current;
  VELAMARK_TRY(read_entry(secrets, secret_entry::kSession, current));
  if (current.value)
    return parse_stored_session(*current.value);
  return migrate_legacy(secrets);
}

}  // namespace

void FifoLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return now_serving_ == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++now_serving_;
  }
  turn_.notify_all();
}

std::uint64_t FifoLock::tickets_issued() {
  std::lock_guard guard(mutex_);
  return next_ticket_;
}

AuthStore::AuthStore(std::unique_ptr<SecretStore> secret_store,
                     std::shared_ptr<HttpClient> net_client, std::string base_url,
                     std::optional<std::string> client_id, UnixClock clock)
    : secret_store_(std::move(secret_store)),
      net_client_(std::move(net_client)),
      base_url_(std::move(base_url)),
      client_id_(std::move(client_id)),
      clock_(std::move(clock)) {}

AuthStore::~AuthStore() {
  wipe_cached_session(*this);
}

Result<StoredSession> load_session(AuthStore& store) {
  {
    std::lock_guard guard(store.cache_mutex);
    if (store.cached_session)
      return *store.cached_session;
  }
  // A first read also keeps saves out, so that a migration cannot overwrite a session saved
  // meanwhile. The cache mutex is held across every secret-store call below, so that two first
  // loads cannot both migrate.
  std::lock_guard save_guard(store.save_mutex);
  std::lock_guard guard(store.cache_mutex);
  if (store.cached_session)
    return *store.cached_session;
  auto outcome = read_session(store.secret_store());
  store.cached_session = outcome.ok() ? outcome.value() : StoredSession::none();
  return outcome;
}

namespace {

// Writes the session and makes it the cached one; the caller holds the save mutex.
Status write_and_cache(AuthStore& store, StoredSession session) {
  VELAMARK_TRY(write_session(store.secret_store(), session));
  std::lock_guard cache_guard(store.cache_mutex);
  // Assigning wipes the secrets of the session it replaces.
  store.cached_session = std::move(session);
  return ok_status();
}

}  // namespace

Status save_session(AuthStore& store, StoredSession session) {
  {
    std::lock_guard save_guard(store.save_mutex);
    VELAMARK_TRY(write_and_cache(store, std::move(session)));
  }
  delete_legacy_entries(store.secret_store());
  return ok_status();
}

Result<bool> update_session(AuthStore& store, const SessionUpdate& update) {
  {
    std::lock_guard save_guard(store.save_mutex);
    std::optional<StoredSession> current;
    {
      std::lock_guard cache_guard(store.cache_mutex);
      current = store.cached_session;
    }
    // An empty cache was wiped on the way out: there is nothing to update.
    std::optional<StoredSession> updated = current ? update(*current) : std::nullopt;
    if (!updated)
      return false;
    VELAMARK_TRY(write_and_cache(store, std::move(*updated)));
  }
  delete_legacy_entries(store.secret_store());
  return true;
}

void wipe_cached_session(AuthStore& store) noexcept {
  std::optional<StoredSession> taken;
  {
    std::lock_guard guard(store.cache_mutex);
    taken = std::move(store.cached_session);
    store.cached_session.reset();
    // Wiped before the lock goes, as the session leaves the cache.
    if (taken)
      zeroize_session(*taken);
  }
}

}  // namespace velamark
