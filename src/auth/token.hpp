#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "core/result.hpp"

namespace velamark {

class AuthStore;

// The scope every token of the application asks for.
inline constexpr std::string_view kOauthScope = "anonymize deanonymize profile:read";

// The tokens of one grant from "/oauth/token"; both texts are non-empty. `expires_at` is in
// Unix seconds by the account store's clock. The tokens are wiped when the grant goes away.
struct TokenGrant {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;

  TokenGrant() = default;
  TokenGrant(const TokenGrant&) = default;
  TokenGrant(TokenGrant&&) = default;
  TokenGrant& operator=(const TokenGrant&) = default;
  TokenGrant& operator=(TokenGrant&&) = default;
  ~TokenGrant();
};

// POSTs the form pairs, in order, to "/oauth/token" and reads the grant. Blocks the calling
// worker for at most 30 seconds.
Result<TokenGrant> request_token(AuthStore& store, const HeaderList& form);

}  // namespace velamark
