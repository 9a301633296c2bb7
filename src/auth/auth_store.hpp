#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/account_gate.hpp"
#include "auth/secret_store.hpp"
#include "auth/stored_session.hpp"

namespace velamark {

class HttpClient;

// Whole Unix seconds; the account's only time source, callable from any thread.
using UnixClock = std::function<std::uint64_t()>;

// A lock whose waiters are served in the order they arrived (a ticket lock), so that the
// requests queued behind a token refresh go on in order.
class FifoLock {
 public:
  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  void lock();
  void unlock();
  // Tickets handed out so far: the holder's and every waiter's.
  std::uint64_t tickets_issued();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// The account store shared by the account commands and every service request.
// Lock order: `refresh_lock`, then `save_mutex`, then `cache_mutex`; the cache mutex is never
// held across a network wait.
class AuthStore {
 public:
  AuthStore(std::unique_ptr<SecretStore> secret_store, std::shared_ptr<HttpClient> net_client,
            std::string base_url, std::optional<std::string> client_id, UnixClock clock);
  AuthStore(const AuthStore&) = delete;
  AuthStore& operator=(const AuthStore&) = delete;
  // Wipes the cached session's secrets before anything else goes.
  ~AuthStore();

  SecretStore& secret_store() { return *secret_store_; }
  HttpClient& net_client() { return *net_client_; }
  const std::string& base_url() const { return base_url_; }
  // An OAuth client id fixed in advance; absent, so that sign-in asks the service for one.
  const std::optional<std::string>& client_id() const { return client_id_; }
  std::uint64_t now() const { return clock_(); }

  // The session cache: empty until the secret store was read, then the session (None
  // included).
  std::mutex cache_mutex;
  std::optional<StoredSession> cached_session;
  // Keeps the secret store and the cache in the same order when two saves, or a save and a
  // first read, meet.
  std::mutex save_mutex;
  // Serialises token refreshes.
  FifoLock refresh_lock;
  // Held by start-up until the secret store (and the user, at its unlock prompt) has answered.
  AccountGate account_gate;

 private:
  std::unique_ptr<SecretStore> secret_store_;
  std::shared_ptr<HttpClient> net_client_;
  std::string base_url_;
  std::optional<std::string> client_id_;
  UnixClock clock_;
};

// The current session: from the cache, else read from the secret store (migrating the older
// entries once). A failure is reported to this caller only; the cache then holds None until
// the next save.
Result<StoredSession> load_session(AuthStore& store);

// Writes the session to the secret store, makes it the cached session and deletes the older
// entries. A failed write changes nothing.
Status save_session(AuthStore& store, StoredSession session);

// Makes a new session of the current one, or nothing to keep the current one.
using SessionUpdate = std::function<std::optional<StoredSession>(const StoredSession& current)>;

// Saves what `update` makes of the cached session. No other save comes between the look at the
// cache and the write, so a session saved meanwhile is never overwritten unseen. True when a
// session was saved.
Result<bool> update_session(AuthStore& store, const SessionUpdate& update);

// Empties the cache, wiping the secrets of the session it held. Never fails.
void wipe_cached_session(AuthStore& store) noexcept;

}  // namespace velamark
