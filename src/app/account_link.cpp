#include "app/account_link.hpp"

namespace velamark {

// The account layer is wired in here when it lands; until then the program runs as an
// installation where nobody has signed in.
AccountLink build_account_link(const std::string& /*base_url*/) {
  return {};
}

bool account_has_session(const std::shared_ptr<AuthStore>& store) {
  (void)store;  // no store is built yet, so nobody is signed in
  return false;
}

void wipe_account_cache(const std::shared_ptr<AuthStore>& /*store*/) {}

}  // namespace velamark
