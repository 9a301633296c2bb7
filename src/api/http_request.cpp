/*
 * Builds outgoing HTTP requests and reads replies. Each HttpRequest setter stores one setting and
 * returns the request for chaining, and a later body setter replaces any earlier body. Free
 * helpers encode form bodies, compare header names and check a header's name and value.
 */
#include <cctype>

#include "api/http_client.hpp"

namespace velamark {

namespace {

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  // Letters and digits pass; of the rest only the fifteen listed marks do, so space, ':' and
  // control bytes fail.
  if (std::isalnum(c))
    return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Keeps letters, digits and '*', '-', '.', '_', turns a space into '+', and writes every other
// byte as '%' with two upper-case hex digits, high nibble first: "a b/" becomes "a+b%2F".
void append_form_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

// Appends without checking or merging, so a name given twice is kept twice, in call order.
HttpRequest& HttpRequest::add_header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::json_body(const Json& body) {
  return raw_body(to_compact_json(body), "application/json");
}

HttpRequest& HttpRequest::form_body(const HeaderList& pairs) {
  return raw_body(form_urlencode(pairs), "application/x-www-form-urlencoded");
}

// Clears the raw body and its content type, and raw_body clears the parts, so the body setter
// called last decides the body.
HttpRequest& HttpRequest::multipart_body(std::vector<MultipartField> fields) {
  body_kind_ = BodyKind::multipart;
  parts_ = std::move(fields);
  body_.clear();
  content_type_.clear();
  return *this;
}

HttpRequest& HttpRequest::raw_body(std::string body, std::string content_type) {
  body_kind_ = BodyKind::raw;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
  parts_.clear();
  return *this;
}

HttpRequest& HttpRequest::max_reply_bytes(std::size_t limit) {
  reply_limit_ = limit;
  return *this;
}

HttpRequest& HttpRequest::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (header_name_equals(key, name))
      return value;
  }
  return std::nullopt;
}

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Each pair gets '=' even with an empty value: {"a","1"},{"b c",""} gives "a=1&b+c=", and no pairs
// give "".
std::string form_urlencode(const HeaderList& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty())
      out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

bool is_valid_header(std::string_view name, std::string_view value) {
  if (name.empty())
    return false;
  for (unsigned char c : name) {
    if (!is_token_char(c))
      return false;
  }
  // CR, LF and NUL are refused so a value cannot end its header line early; other bytes pass.
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  }
  return true;
}

}  // namespace velamark
