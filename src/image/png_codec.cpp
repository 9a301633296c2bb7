/*
 * Reads and writes PNG. Decoding refuses a header that declares too many pixels, then tries
 * fast_read_png and falls back to read_png, mapping its failure kinds to capture_failed details;
 * decode_png_raw reuses both paths and copies into an uncleared buffer. The encoders check that
 * the buffer is exactly width × height × 4 bytes before handing rows to the writer;
 * encode_png_opaque converts each row to RGB through a callback.
 */
#include "image/png_codec.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "image/png_fast_reader.hpp"
#include "image/png_reader.hpp"
#include "image/png_writer.hpp"

namespace velamark {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

}  // namespace

std::optional<ImageSize> png_declared_size(std::span<const std::uint8_t> png) {
  // Signature, then the header chunk: length 13, type, width and height.
  constexpr std::uint8_t kHeaderStart[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 24 bytes: signature 8, chunk length 4, type 4, width 4, height 4; the sizes are returned as
  // declared, zero included.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      !std::equal(std::begin(kHeaderStart), std::end(kHeaderStart), png.begin() + 8)) {
    return std::nullopt;
  }
  return ImageSize{be32(png.data() + 16), be32(png.data() + 20)};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  // A declared zero side also fails within_image_limit, so it becomes "png_decode" before any
  // decoding.
  if (auto declared = png_declared_size(png); declared && !within_image_limit(*declared)) {
    return AppError(ErrorCode::capture_failed, "png_decode");
  }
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

Result<RawRgba> decode_png_raw(std::span<const std::uint8_t> png) {
  if (auto declared = png_declared_size(png); declared && !within_image_limit(*declared)) {
    return AppError(ErrorCode::capture_failed, "png_decode");
  }
  if (auto quick = image_detail::fast_read_png_raw(png, kPngDecodeMemoryLimit)) {
    return std::move(*quick);
  }
  // Everything unusual, and every verdict, is decode_png's.
  VELAMARK_ASSIGN_OR_RETURN(RgbaImage image, decode_png(png));
  RawRgba raw;
  raw.width = image.width;
  raw.height = image.height;
  // new[] without () leaves the bytes uninitialised; the memcpy fills them all.
  raw.pixels.reset(new std::uint8_t[raw.size()]);
  std::memcpy(raw.pixels.get(), image.pixels.data(), raw.size());
  return raw;
}

Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgba) {
  // Both tests are needed: width 10, height 10 and 404 bytes pass the division (404 / 4 / 10 = 10)
  // but fail the exact length.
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

Result<Bytes> encode_png_opaque(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> pixels, PixelShifts shifts) {
  if (width == 0 || height == 0 || pixels.size() / 4 / width != height ||
      pixels.size() != std::size_t{width} * height * 4) {
    return AppError(ErrorCode::capture_failed);
  }
  const std::size_t stride = std::size_t{width} * 4;
  image_detail::PngRows image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  // The writer asks for row y with a width × 3 byte buffer and uses the returned pointer.
  image.row = [&](std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* in = pixels.data() + y * stride;
    std::uint8_t* at = out;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, at += 3) {
      // Bytes are assembled little-endian, so the shifts pick bytes: the defaults 0, 8, 16 take
      // in[0], in[1], in[2] as red, green and blue; the fourth byte is dropped.
      const std::uint32_t pixel = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                                  std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
      at[0] = static_cast<std::uint8_t>(pixel >> shifts.red);
      at[1] = static_cast<std::uint8_t>(pixel >> shifts.green);
      at[2] = static_cast<std::uint8_t>(pixel >> shifts.blue);
    }
    return static_cast<const std::uint8_t*>(out);
  };
  auto png = image_detail::write_png(image);
  if (!png) {
    return AppError(ErrorCode::capture_failed);
  }
  return std::move(*png);
}

}  // namespace velamark
