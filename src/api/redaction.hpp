#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "api/request.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {

inline constexpr std::string_view kImageRedactPath = "/v1/images/redact";
inline constexpr std::size_t kMaxReviewAreas = 200;
inline constexpr std::size_t kMaxProtectedAreas = 500;

// x0, y0, x1, y1, each normalised to the image's width and height.
using BoundingBox = std::array<double, 4>;

// A doubtful area of a redacted image, for the user to decide on.
struct ReviewArea {
  std::uint32_t id = 0;
  std::string reason;
  BoundingBox bbox{};
  friend bool operator==(const ReviewArea&, const ReviewArea&) = default;
};

// A confirmed detection: "text:" or "visual:" followed by ":"-separated digit groups.
struct ProtectedArea {
  std::string id;
  std::string pii_type;
  BoundingBox bbox{};
  friend bool operator==(const ProtectedArea&, const ProtectedArea&) = default;
};

// The validated reply of an image redaction.
struct RedactedImage {
  Bytes png_bytes;  // the protected image, a complete PNG
  std::optional<Bytes>
      confirmed_png;  // same size as png_bytes; present iff protected_areas is not empty
  std::map<std::string, std::uint32_t> type_counts;  // ordered by name, byte order
  std::vector<ReviewArea> review_areas;
  std::vector<ProtectedArea> protected_areas;
  std::uint32_t entity_count = 0;
  std::uint32_t review_regions = 0;
  bool review_default_visible = false;
};

// Sends one PNG to the image-redaction endpoint with the image time-out and returns the reply
// only when every part of it is consistent. Blocks the calling worker.
Result<RedactedImage> redact_image(Bytes png, const RequestContext& context,
                                   std::string_view domain);

// The multipart form of a redaction request: "file", "domain", "review_default",
// "review_confirmed", in that order.
std::vector<MultipartField> redaction_form(std::span<const std::uint8_t> png,
                                           std::string_view domain);

// The largest reply a redaction of `png` can bring: the protected image and its confirmed layer,
// each at most the picture's pixels stored uncompressed at 16 bits a sample, in base64, and
// room for the areas found in it.
std::size_t redaction_reply_limit(std::span<const std::uint8_t> png);

// Every check of a reply object, in order; the first that fails ends with `unsafe` and its
// detail word (or the error of decoding one of the two images).
Result<RedactedImage> read_redaction_reply(const Json& reply);

// At least 20 bytes, the PNG signature in front and an empty IEND chunk at the very end.
bool is_complete_png(std::span<const std::uint8_t> bytes);

// A non-negative integer member (no fraction or exponent), saturated at 2^32 - 1; 0 otherwise.
std::uint32_t read_u32_field(const Json& object, std::string_view name);

// The members of an object whose values are non-negative integers, each saturated; the rest
// are skipped.
std::map<std::string, std::uint32_t> read_type_counts(const Json& value);

// The elements of an array as numbers; nothing when any element is not a number.
std::optional<std::vector<double>> read_bbox(const Json& value);

// The whole list or nothing: any broken element fails it.
std::optional<std::vector<ReviewArea>> parse_review_areas(const Json& value);
std::optional<std::vector<ProtectedArea>> parse_protected_areas(const Json& value);

}  // namespace velamark
