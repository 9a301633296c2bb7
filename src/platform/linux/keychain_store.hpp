#pragma once

#include <functional>
#include <memory>
#include <string>

#include "auth/secret_store.hpp"

namespace velamark {

// The account's entries in the Secret Service (gnome-keyring and the like): one item per entry
// in the default collection, found by the string attributes "service" (the application
// identifier) and "account" (the entry name). Nothing is kept open between calls.
// A secret service that cannot be reached is `storage` "keychain_unavailable", and so is a
// locked collection for reading and deleting, so that it is never taken for a missing entry.
// Writing into a locked collection asks the Secret Service to unlock it (the desktop shows its
// own prompt) and goes on once it is unlocked; a refusal stays "keychain_unavailable". The
// thread that runs the main loop never waits for the user: its write brings the prompt up and
// fails at once, so the windows stay alive while the prompt is open. One prompt at a time:
// every caller that needs the collection unlocked meanwhile shares its answer. On the way out
// a prompt still up is dismissed, so that it does not outlive the program.
class KeychainStore final : public SecretStore {
 public:
  explicit KeychainStore(std::string service_name);

  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view value) override;
  Status remove(std::string_view account) override;
  bool locked() override;
  void unlock(std::function<void(bool unlocked)> done) override;
  void dismiss_unlock() override;

 private:
  class UnlockPrompt;

  std::string service_name_;
  std::shared_ptr<UnlockPrompt> prompt_;
};

}  // namespace velamark
