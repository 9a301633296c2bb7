// Hostile replies of the image-redaction endpoint: whatever the bytes, reading them ends in a
// whole result or an error of the expected kind, never a crash, and a result keeps the
// promises that the review relies on.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "api/redaction.hpp"
#include "api/request.hpp"
#include "image/png_codec.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

bool in_unit_range(const velamark::BoundingBox& box) {
  for (double v : box) {
    if (!(v >= 0.0 && v <= 1.0))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velamark;
  std::string_view body(reinterpret_cast<const char*>(data), size);

  // The first byte picks a status for the error mapping, which must accept any body.
  std::uint16_t status = size ? static_cast<std::uint16_t>(100 + data[0] * 2) : 500;
  AppError server = map_server_error(status, body);
  require(server.detail.has_value() && !server.detail->empty());

  auto object = parse_json_response(200, body);
  if (!object.ok()) {
    require(object.error().code == ErrorCode::invalid_response);
    return 0;
  }
  auto result = read_redaction_reply(*object);
  if (!result.ok()) {
    ErrorCode code = result.error().code;
    require(code == ErrorCode::unsafe || code == ErrorCode::capture_failed);
    require(result.error().detail.has_value());
    return 0;
  }
  const RedactedImage& image = *result;
  require(is_complete_png(image.png_bytes));
  // The page decodes the image: its declared size is one the flows work on.
  auto declared = png_declared_size(image.png_bytes);
  require(declared.has_value() && within_image_limit(*declared));
  require(image.confirmed_png.has_value() == !image.protected_areas.empty());
  if (image.confirmed_png)
    require(is_complete_png(*image.confirmed_png));
  require(image.review_areas.size() <= kMaxReviewAreas);
  require(image.protected_areas.size() <= kMaxProtectedAreas);
  if (image.review_default_visible)
    require(image.review_areas.size() == image.review_regions);
  std::set<std::uint32_t> review_ids;
  for (const auto& area : image.review_areas) {
    require(review_ids.insert(area.id).second);
    require(in_unit_range(area.bbox) && area.bbox[0] <= area.bbox[2] &&
            area.bbox[1] <= area.bbox[3]);
  }
  std::set<std::string> protected_ids;
  for (const auto& area : image.protected_areas) {
    require(protected_ids.insert(area.id).second && !area.pii_type.empty());
    require(in_unit_range(area.bbox) && area.bbox[0] < area.bbox[2] && area.bbox[1] < area.bbox[3]);
  }
  return 0;
}
