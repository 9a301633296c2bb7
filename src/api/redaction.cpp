/*
 * Checks the JSON reply of an image redaction and turns it into a RedactedImage; also builds the
 * request's form and the limit on its reply size. read_redaction_reply runs its checks in a fixed
 * order and stops at the first failure. The area parsers take a list whole or not at all and
 * refuse repeated ids, while the count readers never fail. PNG headers are read for their declared
 * size before anything is decoded, and full decodes happen only for a confirmed layer.
 */
#include "api/redaction.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "image/png_codec.hpp"

namespace velamark {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kEmptyIend[12] = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                         0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

AppError unsafe(std::string_view detail) {
  return AppError(ErrorCode::unsafe, detail);
}

// A JSON integer written without fraction or exponent, when it is not negative. Integers too
// large for 64 bits reach us as floating-point numbers and are not taken.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // Only integer-typed JSON numbers pass: a negative integer or any non-integer number gives
  // nothing.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Clamps to the 32-bit range: 5000000000 becomes 4294967295.
std::uint32_t saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min(value, kU32Max));
}

// Exactly four numbers, each from 0 to 1; x0 < x1 and y0 < y1 when `strict`, else <=.
std::optional<BoundingBox> read_area_bbox(const Json& element, bool strict) {
  auto member = element.find("bbox");
  if (member == element.end() || !member->is_array())
    return std::nullopt;
  auto numbers = read_bbox(*member);
  if (!numbers || numbers->size() != 4)
    return std::nullopt;
  BoundingBox box{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
  for (double v : box) {
    // Written negated so that NaN, which fails every comparison, is refused along with values
    // outside 0 to 1.
    if (!(v >= 0.0 && v <= 1.0))
      return std::nullopt;
  }
  // Strict mode refuses a box of zero width or height, such as [0.5, 0.2, 0.5, 0.8]; lenient mode
  // accepts it.
  bool ordered =
      strict ? (box[0] < box[2] && box[1] < box[3]) : (box[0] <= box[2] && box[1] <= box[3]);
  if (!ordered)
    return std::nullopt;
  return box;
}

bool is_protected_area_id(std::string_view id) {
  if (id.starts_with("text:"))
    id.remove_prefix(5);
  else if (id.starts_with("visual:"))
    id.remove_prefix(7);
  else
    return false;
  // One or more digit groups joined by single ":".
  bool in_group = false;
  for (char c : id) {
    if (c >= '0' && c <= '9') {
      in_group = true;
    } else if (c == ':' && in_group) {
      in_group = false;
    } else {
      return false;
    }
  }
  // True only when the id ends inside a digit group: "text:12:3" passes, while "text:", "text:1:"
  // and "text::1" fail.
  return in_group;
}

bool is_pii_type_name(std::string_view name) {
  // "EMAIL_2" passes; "Email" and "" do not.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_string_member(const Json& object, std::string_view name, std::string_view expected) {
  auto member = object.find(name);
  return member != object.end() && member->is_string() &&
         member->get_ref<const std::string&>() == expected;
}

}  // namespace

bool is_complete_png(std::span<const std::uint8_t> bytes) {
  // 20 is the signature's 8 bytes plus the 12 compared at the end, so both comparisons stay inside
  // the buffer and never overlap.
  return bytes.size() >= 20 &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()) &&
         std::equal(std::begin(kEmptyIend), std::end(kEmptyIend), bytes.end() - 12);
}

std::uint32_t read_u32_field(const Json& object, std::string_view name) {
  if (!object.is_object())
    return 0;
  auto member = object.find(name);
  if (member == object.end())
    return 0;
  // A non-object, a missing member, a negative number or a non-integer all read as 0; larger
  // values saturate.
  return saturate(non_negative_integer(*member).value_or(0));
}

std::map<std::string, std::uint32_t> read_type_counts(const Json& value) {
  std::map<std::string, std::uint32_t> counts;
  if (!value.is_object())
    return counts;
  for (const auto& [name, count] : value.items()) {
    // Members with unusable values are dropped without failing the reply.
    if (auto number = non_negative_integer(count))
      counts[name] = saturate(*number);
  }
  return counts;
}

std::optional<std::vector<double>> read_bbox(const Json& value) {
  if (!value.is_array())
    return std::nullopt;
  std::vector<double> numbers;
  // The reserve is capped at 4 so a long array costs nothing up front; read_area_bbox checks the
  // length.
  numbers.reserve(std::min<std::size_t>(value.size(), 4));
  for (const auto& element : value) {
    if (!element.is_number())
      return std::nullopt;
    numbers.push_back(element.get<double>());
  }
  return numbers;
}

std::optional<std::vector<ReviewArea>> parse_review_areas(const Json& value) {
  // The size limit is checked before any element is read, so an over-long list fails at once.
  if (!value.is_array() || value.size() > kMaxReviewAreas)
    return std::nullopt;
  std::vector<ReviewArea> areas;
  std::set<std::uint32_t> seen;
  for (const auto& element : value) {
    if (!element.is_object())
      return std::nullopt;
    auto id = element.find("id");
    auto reason = element.find("reason");
    if (id == element.end() || reason == element.end() || !reason->is_string())
      return std::nullopt;
    auto number = non_negative_integer(*id);
    // An id above 32 bits is refused rather than saturated, since saturating would make two
    // different ids equal.
    if (!number || *number > kU32Max)
      return std::nullopt;
    auto bbox = read_area_bbox(element, /*strict=*/false);
    // A repeated id fails the whole list through the insert's false second member.
    if (!bbox || !seen.insert(static_cast<std::uint32_t>(*number)).second)
      return std::nullopt;
    areas.push_back({static_cast<std::uint32_t>(*number), reason->get<std::string>(), *bbox});
  }
  return areas;
}

std::optional<std::vector<ProtectedArea>> parse_protected_areas(const Json& value) {
  if (!value.is_array() || value.size() > kMaxProtectedAreas)
    return std::nullopt;
  std::vector<ProtectedArea> areas;
  std::set<std::string> seen;
  for (const auto& element : value) {
    if (!element.is_object())
      return std::nullopt;
    auto id = element.find("id");
    auto type = element.find("type");
    if (id == element.end() || !id->is_string() || type == element.end() || !type->is_string())
      return std::nullopt;
    const auto& id_text = id->get_ref<const std::string&>();
    const auto& type_text = type->get_ref<const std::string&>();
    if (!is_protected_area_id(id_text) || !is_pii_type_name(type_text))
      return std::nullopt;
    auto bbox = read_area_bbox(element, /*strict=*/true);
    // Ids must be unique; type names may repeat.
    if (!bbox || !seen.insert(id_text).second)
      return std::nullopt;
    areas.push_back({id_text, type_text, *bbox});
  }
  return areas;
}

std::vector<MultipartField> redaction_form(std::span<const std::uint8_t> png,
                                           std::string_view domain) {
  return {
      {"file", std::string(png.begin(), png.end()), "screenshot.png", "image/png"},
      {"domain", std::string(domain), "", ""},
      {"review_default", "visible", "", ""},
      {"review_confirmed", "1", "", ""},
  };
}

std::size_t redaction_reply_limit(std::span<const std::uint8_t> png) {
  constexpr std::uint64_t kBytesPerPixel = 8;
  constexpr std::uint64_t kRoomForAreas = std::uint64_t{4} << 20;
  const std::optional<ImageSize> size = png_declared_size(png);
  // A header that cannot be read leaves the image's own size; a picture beyond the limit is
  // refused in the reply anyway.
  const std::uint64_t layer =
      size ? std::min(size->pixels(), kMaxImagePixels) * kBytesPerPixel + size->height + (1u << 16)
           : std::uint64_t{png.size()};
  // (layer / 3 + 1) * 4 bounds the base64 length of layer bytes, doubled for the image and its
  // layer, plus 4 MiB. A header declaring 1,000,000 pixels and height 1000, below the cap, gives
  // 8,066,536; then 2,688,846, 10,755,384, 21,510,768 and finally 25,705,072 bytes.
  return static_cast<std::size_t>(2 * (layer / 3 + 1) * 4 + kRoomForAreas);
}

Result<RedactedImage> read_redaction_reply(const Json& reply) {
  if (!reply.is_object())
    return unsafe("safe_not_confirmed");
  auto safe = reply.find("safe");
  // Anything but a literal true, a missing member included, stops here with the same detail.
  if (safe == reply.end() || !safe->is_boolean() || !safe->get<bool>())
    return unsafe("safe_not_confirmed");
  if (!is_string_member(reply, "content_type", "image/png"))
    return unsafe("not_a_png");
  auto image = reply.find("image_base64");
  if (image == reply.end() || !image->is_string())
    return unsafe("image_missing");

  RedactedImage result;
  auto png = base64_decode(image->get_ref<const std::string&>());
  if (!png)
    return unsafe("image_base64");
  result.png_bytes = std::move(*png);
  if (!is_complete_png(result.png_bytes))
    return unsafe("png_incomplete");
  // The review window's page decodes the image too: a header that declares more than the flows
  // work on is refused here, before anything is decoded anywhere.
  const std::optional<ImageSize> declared = png_declared_size(result.png_bytes);
  // An unreadable header and a size over within_image_limit both give "image_size".
  if (!declared || !within_image_limit(*declared))
    return unsafe("image_size");

  if (auto counts = reply.find("type_counts"); counts != reply.end())
    result.type_counts = read_type_counts(*counts);
  result.review_default_visible = is_string_member(reply, "review_default", "visible");
  result.review_regions = read_u32_field(reply, "review_regions");

  if (auto areas = reply.find("review_areas"); areas != reply.end()) {
    auto parsed = parse_review_areas(*areas);
    if (!parsed)
      return unsafe("review_areas");
    result.review_areas = std::move(*parsed);
  }
  // Checked only when review_default is "visible"; with no review_areas member the list is empty,
  // so review_regions must then be 0.
  if (result.review_default_visible && result.review_areas.size() != result.review_regions)
    return unsafe("review_areas_count");

  if (auto areas = reply.find("protected_areas"); areas != reply.end()) {
    auto parsed = parse_protected_areas(*areas);
    if (!parsed)
      return unsafe("protected_areas");
    result.protected_areas = std::move(*parsed);
  }

  auto confirmed = reply.find("confirmed_review");
  // confirmed_review must be present exactly when protected_areas is non-empty; each direction has
  // its own detail.
  if (confirmed == reply.end()) {
    if (!result.protected_areas.empty())
      return unsafe("confirmed_layer_missing");
  } else {
    if (result.protected_areas.empty())
      return unsafe("confirmed_area_missing");
    if (!confirmed->is_object())
      return unsafe("confirmed_layer");
    auto layer_text = confirmed->find("image_base64");
    if (layer_text == confirmed->end() || !layer_text->is_string())
      return unsafe("confirmed_layer");
    auto layer = base64_decode(layer_text->get_ref<const std::string&>());
    if (!layer)
      return unsafe("confirmed_layer");
    // A layer that declares another size is refused before either image is decoded.
    if (auto layer_size = png_declared_size(*layer); layer_size && *layer_size != *declared)
      return unsafe("confirmed_layer");
    // Only the sizes are compared; the pixels are released at once.
    std::uint32_t width = 0, height = 0;
    {
      // The block ends before the layer is decoded, so the image's pixels are released before the
      // layer's are allocated.
      auto decoded = decode_png(result.png_bytes);
      // Decoding errors are returned as they are, not turned into unsafe.
      if (!decoded.ok())
        return std::move(decoded).error();
      width = decoded->width;
      height = decoded->height;
    }
    // A layer whose header could not be read passed the size test above; this decode judges it.
    auto decoded_layer = decode_png(*layer);
    if (!decoded_layer.ok())
      return std::move(decoded_layer).error();
    bool same_size = decoded_layer->width == width && decoded_layer->height == height;
    if (!is_string_member(*confirmed, "content_type", "image/png") || !is_complete_png(*layer) ||
        !same_size)
      return unsafe("confirmed_layer");
    result.confirmed_png = std::move(*layer);
  }

  // Not compared with the areas; a missing member reads as 0.
  result.entity_count = read_u32_field(reply, "entity_count");
  return result;
}

}  // namespace velamark
