/*
 * Checks a document service's reply before its body is used. accept_document_reply requires status
 * 200, a redacted header of exactly "true", a content type whose media type equals the one sent, a
 * parseable entity count, and a body that looks complete for its type. It then returns the count.
 * Each failure is an unsafe AppError with its own message.
 */
#include "files/document_reply.hpp"

namespace velamark {

namespace {

std::string_view trim_blanks(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

bool body_looks_whole(std::string_view body, std::string_view type) {
  if (type == "application/pdf") {
    if (body.size() < 4 || !body.starts_with("%PDF"))
      return false;
    // The end-of-file marker must lie entirely within the last 1024 bytes.
    std::string_view tail = body.size() > 1024 ? body.substr(body.size() - 1024) : body;
    return tail.find("%%EOF") != std::string_view::npos;
  }
  if (type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") {
    // A DOCX is a ZIP archive, so the body must start with the ZIP local file header signature.
    return body.size() >= 4 && body.starts_with(std::string_view("PK\x03\x04", 4));
  }
  // Bodies of any other type pass unchecked.
  return true;
}

}  // namespace

std::optional<std::string> readable_header_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Only tab and printable ASCII pass; any other byte rejects the whole value.
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E)))
      return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::uint32_t> parse_entity_count(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // value is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow.
    // "4294967296" is rejected at its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull)
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t> accept_document_reply(int status, const DocumentReplyHeaders& headers,
                                            std::string_view body, std::string_view sent_type) {
  bool confirmed =
      status == 200 && headers.redacted && *headers.redacted == "true" && headers.content_type;
  if (confirmed) {
    std::string_view media = *headers.content_type;
    // Parameters after ';' and surrounding blanks are dropped, so "application/pdf ; charset=x"
    // matches "application/pdf". The comparison is case-sensitive.
    media = trim_blanks(media.substr(0, media.find(';')));
    confirmed = media == sent_type;
  }
  if (!confirmed)
    return AppError(ErrorCode::unsafe, "document_not_confirmed");

  auto count = headers.entity_count ? parse_entity_count(*headers.entity_count) : std::nullopt;
  if (!count)
    return AppError(ErrorCode::unsafe, "document_count");

  if (!body_looks_whole(body, sent_type))
    return AppError(ErrorCode::unsafe, "document_incomplete");
  return *count;
}

}  // namespace velamark
