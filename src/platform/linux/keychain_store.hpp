#pragma once

#include <string>

#include "auth/secret_store.hpp"

namespace velamark {

// The account's entries in the Secret Service (gnome-keyring and the like): one item per entry
// in the default collection, found by the string attributes "service" (the application
// identifier) and "account" (the entry name). Nothing is kept open between calls.
// A locked collection or a secret service that cannot be reached is `storage`
// "keychain_unavailable", so that it is never taken for a missing entry; no call ever asks the
// user to unlock, so none can block on a prompt.
class KeychainStore final : public SecretStore {
 public:
  explicit KeychainStore(std::string service_name);

  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view value) override;
  Status remove(std::string_view account) override;

 private:
  std::string service_name_;
};

}  // namespace velamark
