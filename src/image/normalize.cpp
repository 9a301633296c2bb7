/*
 * Turns image file content into an upright PNG: the format is chosen from the leading bytes, the
 * matching decoder yields RGBA pixels and an EXIF orientation, apply_orientation turns them, and
 * encode_png writes the result. Every decoder works within kNormalizeAllocationLimit, and their
 * errors pass through unchanged via the Result macros.
 */
#include "image/normalize.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/decoders.hpp"
#include "image/orientation.hpp"
#include "image/png_codec.hpp"
#include "image/png_reader.hpp"

namespace velamark {
namespace {

using image_detail::OrientedImage;

enum class ImageFormat { png, jpeg, webp, tiff };

// Input shorter than the prefix is simply not a match, so short content never reads out of bounds.
bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return ImageFormat::png;
  }
  if (starts_with(data, {0xFF, 0xD8, 0xFF})) {
    return ImageFormat::jpeg;
  }
  // The length check guards the memcmp of bytes 8 to 11; the RIFF size in bytes 4 to 7 is not
  // examined.
  if (data.size() >= 12 && starts_with(data, {'R', 'I', 'F', 'F'}) &&
      std::memcmp(data.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::webp;
  }
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts_with(data, {'I', 'I', 42, 0}) || starts_with(data, {'M', 'M', 0, 42}) ||
      starts_with(data, {'I', 'I', 43, 0}) || starts_with(data, {'M', 'M', 0, 43})) {
    return ImageFormat::tiff;
  }
  return std::nullopt;
}

Result<OrientedImage> decode_png_oriented(std::span<const std::uint8_t> data) {
  // The other decoders stop at 4 bytes a pixel within the limit; a PNG's own samples may be
  // smaller, so its pixels are counted before it is decoded.
  if (auto declared = png_declared_size(data)) {
    // Without a readable header no size check is made here and read_png alone decides.
    VELAMARK_TRY(image_detail::check_declared_size(declared->width, declared->height));
  }
  image_detail::PngReadOptions options;
  options.memory_limit = kNormalizeAllocationLimit;
  options.scale_16 = true;
  options.want_exif = true;
  auto read = image_detail::read_png(data, options);
  // Every read_png failure, whatever its kind, is reported as "decode" here, unlike decode_png,
  // which tells them apart.
  if (read.failure) {
    return image_detail::undecodable_image();
  }
  OrientedImage result;
  result.orientation = read.exif.empty() ? 1 : image_detail::exif_orientation(read.exif);
  result.image = std::move(read.image);
  return result;
}

Result<OrientedImage> decode_any(ImageFormat format, std::span<const std::uint8_t> data) {
  switch (format) {
    case ImageFormat::png:
      return decode_png_oriented(data);
    case ImageFormat::jpeg:
      return image_detail::decode_jpeg(data, kNormalizeAllocationLimit);
    case ImageFormat::webp:
      return image_detail::decode_webp(data, kNormalizeAllocationLimit);
    case ImageFormat::tiff:
      return image_detail::decode_tiff(data, kNormalizeAllocationLimit);
  }
  // Reached only for a value outside the enumeration.
  return image_detail::undecodable_image();
}

}  // namespace

Result<Bytes> normalize_image(std::span<const std::uint8_t> content) {
  auto format = guess_format(content);
  if (!format) {
    return image_detail::undecodable_image();
  }
  VELAMARK_ASSIGN_OR_RETURN(OrientedImage decoded, decode_any(*format, content));
  // Orientation values outside 2 to 8 leave the pixels untouched.
  image_detail::apply_orientation(decoded.image, decoded.orientation);
  return encode_png(decoded.image);
}

}  // namespace velamark
