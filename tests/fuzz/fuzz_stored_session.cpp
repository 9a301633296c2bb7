// Hostile content of the stored session entry (another program can write the same item):
// reading it ends in a session or `storage` "keychain_session_invalid", never a crash, and a
// session that reads is written back to a text that reads as the same session.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/stored_session.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velamark;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AppError invalid(ErrorCode::storage, "keychain_session_invalid");

  auto session = parse_stored_session(text);
  if (session.ok()) {
    const std::string written = serialize_stored_session(session.value());
    auto again = parse_stored_session(written);
    require(again.ok() && again.value() == session.value());
    require(serialize_stored_session(again.value()) == written);
  } else {
    require(session.error() == invalid);
  }

  auto meta = parse_session_meta(text);
  if (!meta.ok())
    require(meta.error() == invalid);
  return 0;
}
