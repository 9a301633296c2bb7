#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace velamark {

class AuthStore;

// Header name and value pairs, in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The account's headers for one service request: the API key, or a bearer token (refreshed
// first when it is about to expire), plus the selected team. Blocks the calling worker while a
// refresh runs; never called while the caller holds another lock.
Result<HeaderList> auth_headers(AuthStore& store);

}  // namespace velamark
