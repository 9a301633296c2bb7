#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/secret_store.hpp"

namespace velamark::testing {

// A secret store in memory that records every call and fails on request. Thread-safe.
class FakeSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view value) override;
  Status remove(std::string_view account) override;
  bool locked() override;
  // Keeps `done` until the test answers with `answer_unlock`.
  void unlock(std::function<void(bool unlocked)> done) override;

  // Test side; these take the same lock.
  void put(const std::string& account, const std::string& value);
  std::optional<std::string> get(const std::string& account) const;
  std::vector<std::string> calls() const;  // "read session_v2", "write …", "delete …"
  void clear_calls();
  // Fails every later call of that operation ("read", "write", "delete") on that account
  // ("*" for all) with the error.
  void fail(const std::string& operation, const std::string& account, AppError error);
  void stop_failing();
  // A locked store fails every read, write and delete with `storage` "keychain_unavailable"
  // until an unlock is answered with true.
  void set_locked(bool locked);
  int unlock_requests() const;
  // Answers the unlock requests made so far, as the user would at the prompt.
  void answer_unlock(bool unlocked);

 private:
  std::optional<AppError> failure(const std::string& operation, std::string_view account) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failing_keys_;
  std::vector<AppError> failing_errors_;
  bool locked_ = false;
  int unlock_requests_ = 0;
  std::vector<std::function<void(bool)>> unlock_waiters_;
};

}  // namespace velamark::testing
