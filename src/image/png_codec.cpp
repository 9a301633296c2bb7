#include "image/png_codec.hpp"

#include "image/png_fast_reader.hpp"
#include "image/png_reader.hpp"
#include "image/png_writer.hpp"

namespace velamark {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  // Screenshots take the quick road; everything else, and every verdict on a broken file, is
  // libpng's.
  if (auto quick = image_detail::fast_read_png(png, kPngDecodeMemoryLimit)) {
    return std::move(*quick);
  }
  image_detail::PngReadOptions options;
  options.memory_limit = kPngDecodeMemoryLimit;
  auto read = image_detail::read_png(png, options);
  if (read.failure) {
    switch (*read.failure) {
      case image_detail::PngReadFailure::size:
        return AppError(ErrorCode::capture_failed, "png_size");
      case image_detail::PngReadFailure::indexed:
        return AppError(ErrorCode::capture_failed, "png_indexed");
      case image_detail::PngReadFailure::decode:
        break;
    }
    return AppError(ErrorCode::capture_failed, "png_decode");
  }
  return std::move(read.image);
}

Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width != height ||
      rgba.size() != std::size_t{width} * height * 4) {
    return AppError(ErrorCode::capture_failed);
  }
  auto png = image_detail::write_png_rgba(width, height, rgba);
  if (!png) {
    return AppError(ErrorCode::capture_failed);
  }
  return std::move(*png);
}

}  // namespace velamark
