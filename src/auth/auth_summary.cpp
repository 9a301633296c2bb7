/*
 * Builds what the pages learn about the account and accepts a pasted API key. auth_summary reads
 * the session through load_session and copies only display fields. store_api_key trims the pasted
 * text with a small UTF-8 decoder, checks the key's shape, saves it and returns the new summary.
 * mask_api_key and trim_white_space both step back over continuation bytes, so that a cut never
 * splits a character.
 */
#include "auth/auth_summary.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "auth/auth_store.hpp"
#include "auth/secret_text.hpp"

namespace velamark {

namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kApiKeyHexDigits = 64;

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The code point of the UTF-8 sequence starting at `at` and its length; nothing when the bytes
// there are not a well-formed sequence.
std::optional<std::pair<std::uint32_t, std::size_t>> decode_at(std::string_view text,
                                                               std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xC3 has top bits 110, so 2; 0xE2 gives 3; a stray
  // continuation byte such as 0x80 matches no case and gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > text.size())
    return std::nullopt;
  // 0x7F >> length keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte))
      return std::nullopt;
    point = (point << 6) | (byte & 0x3F);
  }
  return std::make_pair(point, length);
}

// Unicode White_Space.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_at(text, 0);
    if (!decoded || !is_white_space(decoded->first))
      break;
    text.remove_prefix(decoded->second);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last sequence. A sequence that is not
    // well formed, or does not end exactly at the end of the text, stops the trim.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    auto decoded = decode_at(text, start);
    if (!decoded || start + decoded->second != text.size() || !is_white_space(decoded->first))
      break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_api_key(std::string_view key) {
  // The length is the prefix plus 64 digits, 73 bytes in all; hexadecimal digits of either case
  // are accepted.
  if (key.size() != kApiKeyPrefix.size() + kApiKeyHexDigits || !key.starts_with(kApiKeyPrefix))
    return false;
  for (char c : key.substr(kApiKeyPrefix.size()))
    if (!is_hex_digit(c))
      return false;
  return true;
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  // The last four characters, cut at a character boundary for a key that is not ASCII.
  std::size_t start = key.size();
  // Each pass moves start back by one whole character. For an ASCII key ending in "9f3c", start
  // lands on the '9' and the result is the prefix, the bullets and "9f3c". A key of fewer than
  // four characters is kept whole.
  for (int characters = 0; characters < 4 && start > 0; ++characters) {
    --start;
    while (start > 0 && is_continuation(static_cast<unsigned char>(key[start])))
      --start;
  }
  std::string masked(kApiKeyPrefix);
  masked += kBullets;
  masked += key.substr(start);
  return masked;
}

Json serialize_auth_summary(const AuthSummary& summary) {
  Json out = Json::object();
  switch (summary.kind) {
    case AuthSummary::Kind::none:
      out["kind"] = "none";
      break;
    case AuthSummary::Kind::api_key:
      out["kind"] = "api_key";
      out["masked"] = summary.masked;
      break;
    case AuthSummary::Kind::oauth: {
      out["kind"] = "oauth";
      out["name"] = summary.name;
      out["email"] = summary.email;
      Json teams = Json::array();
      for (const Team& team : summary.teams)
        teams.push_back(Json{{"tenant_code", team.tenant_code}, {"name", team.name}});
      out["teams"] = std::move(teams);
      out["team_code"] = summary.team_code;
      break;
    }
  }
  return out;
}

std::string auth_summary_to_bytes(const AuthSummary& summary) {
  return to_compact_json(serialize_auth_summary(summary));
}

AuthSummary auth_summary(AuthStore& store) {
  AuthSummary summary;
  auto session = load_session(store);
  if (!session.ok())
    return summary;  // a session that cannot be read shows as nobody signed in
  if (const auto* api_key = session->as_api_key()) {
    summary.kind = AuthSummary::Kind::api_key;
    summary.masked = mask_api_key(api_key->key);
  } else if (const auto* oauth = session->as_oauth()) {
    summary.kind = AuthSummary::Kind::oauth;
    summary.name = oauth->meta.name;
    summary.email = oauth->meta.email;
    summary.teams = oauth->meta.teams;
    summary.team_code = oauth->meta.team_code;
  }
  return summary;
}

Result<AuthSummary> store_api_key(AuthStore& store, std::string_view text) {
  // Only leading and trailing white space is removed; a key with inner spaces fails the digit
  // check.
  std::string_view key = trim_white_space(text);
  if (!is_api_key(key))
    return AppError(ErrorCode::unauthorized, "malformed_api_key");
  VELAMARK_TRY(save_session(store, StoredSession::api_key(std::string(key))));
  return auth_summary(store);
}

}  // namespace velamark
