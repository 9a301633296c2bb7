/*
 * Keeps accounts in a map under one mutex and logs each read, write and delete as "<operation>
 * <account>" before deciding its outcome. An operation fails when the store is locked or when a
 * rule added by fail() matches. Unlock callbacks are queued and run only when the test calls
 * answer_unlock.
 */
#include "support/fake_secret_store.hpp"

namespace velamark::testing {

// Called with the mutex held. A locked store fails everything; otherwise the earliest matching
// rule wins, and its error sits at the same index in failing_errors_. After fail("read", "*", A)
// and then fail("read", "token", B), reading "token" gives A.
std::optional<AppError> FakeSecretStore::failure(const std::string& operation,
                                                 std::string_view account) const {
  if (locked_)
    return AppError(ErrorCode::storage, "keychain_unavailable");
  for (std::size_t i = 0; i < failing_keys_.size(); ++i) {
    const auto& [op, name] = failing_keys_[i];
    if (op == operation && (name == "*" || name == account))
      return failing_errors_[i];
  }
  return std::nullopt;
}

Result<std::optional<std::string>> FakeSecretStore::read(std::string_view account) {
  std::lock_guard guard(mutex_);
  // The call is logged even if it then fails, so calls() lists attempts and not only successes.
  calls_.push_back("read " + std::string(account));
  if (auto error = failure("read", account))
    return *error;
  auto it = entries_.find(std::string(account));
  if (it == entries_.end())
    return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status FakeSecretStore::write(std::string_view account, std::string_view value) {
  std::lock_guard guard(mutex_);
  calls_.push_back("write " + std::string(account));
  if (auto error = failure("write", account))
    return *error;
  entries_[std::string(account)] = std::string(value);
  return ok_status();
}

Status FakeSecretStore::remove(std::string_view account) {
  std::lock_guard guard(mutex_);
  calls_.push_back("delete " + std::string(account));
  if (auto error = failure("delete", account))
    return *error;
  entries_.erase(std::string(account));
  return ok_status();
}

void FakeSecretStore::put(const std::string& account, const std::string& value) {
  std::lock_guard guard(mutex_);
  entries_[account] = value;
}

std::optional<std::string> FakeSecretStore::get(const std::string& account) const {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end())
    return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeSecretStore::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

void FakeSecretStore::clear_calls() {
  std::lock_guard guard(mutex_);
  calls_.clear();
}

void FakeSecretStore::fail(const std::string& operation, const std::string& account,
                           AppError error) {
  std::lock_guard guard(mutex_);
  failing_keys_.emplace_back(operation, account);
  failing_errors_.push_back(std::move(error));
}

void FakeSecretStore::stop_failing() {
  std::lock_guard guard(mutex_);
  failing_keys_.clear();
  failing_errors_.clear();
}

bool FakeSecretStore::locked() {
  std::lock_guard guard(mutex_);
  return locked_;
}

void FakeSecretStore::unlock(std::function<void(bool unlocked)> done) {
  std::lock_guard guard(mutex_);
  ++unlock_requests_;
  unlock_waiters_.push_back(std::move(done));
}

void FakeSecretStore::set_locked(bool locked) {
  std::lock_guard guard(mutex_);
  locked_ = locked;
}

int FakeSecretStore::unlock_requests() const {
  std::lock_guard guard(mutex_);
  return unlock_requests_;
}

// Answering false leaves the store locked but still hands false to each waiting callback.
void FakeSecretStore::answer_unlock(bool unlocked) {
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard guard(mutex_);
    if (unlocked)
      locked_ = false;
    waiters.swap(unlock_waiters_);
  }
  // Callbacks run after the lock is released, so one can call back into the store without
  // deadlock; an unlock requested from inside a callback waits for the next answer.
  for (auto& done : waiters)
    done(unlocked);
}

}  // namespace velamark::testing
