#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// Names of the entries the account keeps in the system's secret store.
namespace secret_entry {
inline constexpr std::string_view kSession = "session_v2";
// Entries of older versions, read once by the migration and deleted after it.
inline constexpr std::string_view kLegacyAccess = "oauth_access";
inline constexpr std::string_view kLegacyRefresh = "oauth_refresh";
inline constexpr std::string_view kLegacyMeta = "oauth_meta";
inline constexpr std::string_view kLegacyApiKey = "api_key";
}  // namespace secret_entry

// One text value per entry name in the system's secret store. Failures are `storage` errors
// with a "keychain_…" detail; a missing entry is not a failure.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's value, or nothing when the entry does not exist.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  // Creates the entry or replaces its value.
  virtual Status write(std::string_view account, std::string_view value) = 0;
  // Removes the entry; a missing entry counts as removed.
  virtual Status remove(std::string_view account) = 0;

  // Whether the store is locked: reading finds nothing usable until the user unlocks it.
  virtual bool locked() { return false; }
  // Asks the user to unlock the store through the system's own prompt and returns at once;
  // `done` runs later, on a thread of the store's, with whether the store is unlocked. A store
  // that is not locked answers true.
  virtual void unlock(std::function<void(bool unlocked)> done) { done(true); }
  // Takes an unlock prompt that is still up off the screen (the program is ending) and waits a
  // short while for the system to have done so; asking again after this answers false.
  virtual void dismiss_unlock() {}
};

}  // namespace velamark
