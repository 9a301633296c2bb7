/*
 * Converts a StoredSession to and from the JSON text kept in the secret store, and gives
 * StoredSession the copy, move and destruction that wipe its token buffers. Serialization writes
 * members by hand in a fixed order. Parsing goes through parse_json_strict into a ParsedDocument,
 * whose strings are wiped when it goes away, and then copies out each field after a type check.
 * Every failure comes back as the same storage error, whether it is bad syntax, a missing member,
 * a wrong type or an unknown kind.
 */
#include "auth/stored_session.hpp"

#include <utility>

#include "auth/secret_text.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace velamark {

namespace {

// The same detail is passed to parse_json_strict, but its error is replaced by invalid() in any
// case.
constexpr std::string_view kInvalid = "keychain_session_invalid";

AppError invalid() {
  return AppError(ErrorCode::storage, kInvalid);
}

// Writes one "name":"value" pair, using append_json_string for both sides, with no separator.
void append_member(std::string& out, std::string_view name, std::string_view value) {
  append_json_string(out, name);
  out.push_back(':');
  append_json_string(out, value);
}

void append_meta(std::string& out, const SessionMeta& meta) {
  // Example: expires_at 0 and no teams gives
  // {"expires_at":0,"client_id":…,"name":…,"email":…,"teams":[],"team_code":…}. The reader looks
  // members up by name, so their order does not matter to it.
  out += "{\"expires_at\":";
  // Written as a bare integer, the only form read_meta accepts when reading it back.
  out += std::to_string(meta.expires_at);
  out.push_back(',');
  append_member(out, "client_id", meta.client_id);
  out.push_back(',');
  append_member(out, "name", meta.name);
  out.push_back(',');
  append_member(out, "email", meta.email);
  out += ",\"teams\":[";
  for (std::size_t i = 0; i < meta.teams.size(); ++i) {
    // A comma goes before every team except the first.
    if (i > 0)
      out.push_back(',');
    out.push_back('{');
    append_member(out, "tenant_code", meta.teams[i].tenant_code);
    out.push_back(',');
    append_member(out, "name", meta.teams[i].name);
    out.push_back('}');
  }
  out += "],";
  append_member(out, "team_code", meta.team_code);
  out.push_back('}');
}

// A parsed document that wipes its strings when it goes away.
class ParsedDocument {
 public:
  explicit ParsedDocument(Json value) : value_(std::move(value)) {}
  ParsedDocument(const ParsedDocument&) = delete;
  ParsedDocument& operator=(const ParsedDocument&) = delete;
  // Copying is deleted, so the strings are wiped once, by the one owner.
  ~ParsedDocument() { wipe_json_strings(value_); }
  const Json& get() const { return value_; }

 private:
  Json value_;
};

// Points into the document and stays valid while the ParsedDocument lives; nullptr when the member
// is absent.
const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool read_string(const Json& object, std::string_view name, std::string& out) {
  const Json* value = member(object, name);
  // A member of another type, such as null or a number, counts as absent.
  if (value == nullptr || !value->is_string())
    return false;
  out = value->get_ref<const std::string&>();
  return true;
}

bool read_team(const Json& value, Team& team) {
  // Short-circuits: a non-object entry is refused before any member lookup.
  return value.is_object() && read_string(value, "tenant_code", team.tenant_code) &&
         read_string(value, "name", team.name);
}

bool read_meta(const Json& value, SessionMeta& meta) {
  if (!value.is_object())
    return false;
  // Only a JSON integer without sign, fraction or exponent that fits 64 bits parses as
  // unsigned; anything else is refused rather than rounded.
  const Json* expires = member(value, "expires_at");
  if (expires == nullptr || !expires->is_number_unsigned())
    return false;
  // Example: 42 reads, while -1, 1.5 and 1e3 are refused by the check above.
  meta.expires_at = expires->get<std::uint64_t>();
  if (!read_string(value, "client_id", meta.client_id) || !read_string(value, "name", meta.name) ||
      !read_string(value, "email", meta.email))
    return false;
  const Json* teams = member(value, "teams");
  if (teams == nullptr || !teams->is_array())
    return false;
  // Fields are written into meta as they are read, so a failure leaves it half-filled; each caller
  // then discards it.
  meta.teams.clear();
  meta.teams.reserve(teams->size());
  for (const Json& entry : *teams) {
    Team team;
    // One bad team refuses the whole meta.
    if (!read_team(entry, team))
      return false;
    meta.teams.push_back(std::move(team));
  }
  return read_string(value, "team_code", meta.team_code);
}

}  // namespace

// Moving the variant leaves other holding the same alternative with moved-from strings, and those
// are then wiped.
StoredSession::StoredSession(StoredSession&& other) noexcept : value_(std::move(other.value_)) {
  // A moved-from short text keeps its bytes in the object itself.
  zeroize_session(other);
}

StoredSession& StoredSession::operator=(const StoredSession& other) {
  if (this != &other) {
    // The target is wiped before it takes the copy; the self-check keeps that wipe from emptying
    // the source.
    zeroize_session(*this);
    value_ = other.value_;
  }
  return *this;
}

StoredSession& StoredSession::operator=(StoredSession&& other) noexcept {
  if (this != &other) {
    zeroize_session(*this);
    value_ = std::move(other.value_);
    // The source keeps its alternative after the move, so its leftover bytes are wiped here.
    zeroize_session(other);
  }
  return *this;
}

StoredSession::~StoredSession() {
  zeroize_session(*this);
}

StoredSession StoredSession::api_key(std::string key) {
  StoredSession session;
  session.value_ = ApiKey{std::move(key)};
  return session;
}

StoredSession StoredSession::oauth(std::string access, std::string refresh, SessionMeta meta) {
  StoredSession session;
  session.value_ = Oauth{std::move(access), std::move(refresh), std::move(meta)};
  return session;
}

void zeroize_session(StoredSession& session) noexcept {
  // Only key, access and refresh are wiped; meta, and a none session, are left as they are.
  if (auto* api_key = session.as_api_key()) {
    wipe_text(api_key->key);
  } else if (auto* oauth = session.as_oauth()) {
    wipe_text(oauth->access);
    wipe_text(oauth->refresh);
  }
}

std::string serialize_stored_session(const StoredSession& session) {
  std::string out;
  out.reserve(128);
  if (const auto* api_key = session.as_api_key()) {
    out += "{\"kind\":\"api_key\",";
    append_member(out, "key", api_key->key);
    out.push_back('}');
  } else if (const auto* oauth = session.as_oauth()) {
    // Growing the buffer would leave copies of the tokens in freed memory, so size it first.
    out.reserve(128 + 2 * (oauth->access.size() + oauth->refresh.size()) +
                oauth->meta.client_id.size() + oauth->meta.name.size() + oauth->meta.email.size());
    // Example: a 100-byte access, a 60-byte refresh and 50 bytes of client_id, name and email
    // reserve 128 + 320 + 50 = 498 bytes.
    out += "{\"kind\":\"oauth\",";
    append_member(out, "access", oauth->access);
    out.push_back(',');
    append_member(out, "refresh", oauth->refresh);
    out += ",\"meta\":";
    append_meta(out, oauth->meta);
    out.push_back('}');
  } else {
    // A none session has no secrets, so it carries only its kind.
    out += "{\"kind\":\"none\"}";
  }
  return out;
}

Result<SessionMeta> parse_session_meta(std::string_view text) {
  // Whatever parse_json_strict reports, the caller sees the one invalid error.
  auto parsed = parse_json_strict(text, ErrorCode::storage, kInvalid);
  if (!parsed.ok())
    return invalid();
  // Owning the document here means its strings are wiped on every return below, after meta has
  // copied what it needs.
  ParsedDocument document(std::move(parsed).value());
  SessionMeta meta;
  if (!read_meta(document.get(), meta))
    return invalid();
  return meta;
}

Result<StoredSession> parse_stored_session(std::string_view text) {
  auto parsed = parse_json_strict(text, ErrorCode::storage, kInvalid);
  if (!parsed.ok())
    return invalid();
  ParsedDocument document(std::move(parsed).value());
  const Json& object = document.get();
  if (!object.is_object())
    return invalid();
  std::string kind;
  if (!read_string(object, "kind", kind))
    return invalid();
  if (kind == "none")
    return StoredSession::none();
  if (kind == "api_key") {
    // Reading straight into the session's own field avoids a temporary copy of the key, and the
    // session wipes it on every path.
    StoredSession session = StoredSession::api_key({});
    if (!read_string(object, "key", session.as_api_key()->key))
      return invalid();
    return session;
  }
  if (kind == "oauth") {
    // A missing meta, a token of the wrong type or a bad meta refuses the whole session; members
    // not named here are ignored.
    StoredSession session = StoredSession::oauth({}, {}, {});
    auto* oauth = session.as_oauth();
    const Json* meta = member(object, "meta");
    if (!read_string(object, "access", oauth->access) ||
        !read_string(object, "refresh", oauth->refresh) || meta == nullptr ||
        !read_meta(*meta, oauth->meta))
      return invalid();
    return session;
  }
  // An unknown kind is refused like malformed text.
  return invalid();
}

}  // namespace velamark
