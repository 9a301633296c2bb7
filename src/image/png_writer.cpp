#include "image/png_writer.hpp"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace velamark::image_detail {
namespace {

[[noreturn]] void on_png_error(png_structp png, png_const_charp) noexcept {
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) noexcept {}

void append_to_bytes(png_structp png, png_bytep data, png_size_t length) noexcept {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) noexcept {}

class PngWriteHandle {
 public:
  PngWriteHandle() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png_ != nullptr) {
      info_ = png_create_info_struct(png_);
    }
  }
  ~PngWriteHandle() {
    if (png_ != nullptr) {
      png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
    }
  }
  PngWriteHandle(const PngWriteHandle&) = delete;
  PngWriteHandle& operator=(const PngWriteHandle&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Holds a setjmp frame: no objects with destructors here.
bool write_all(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
               png_bytepp rows, Bytes* out) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_write_fn(png, out, append_to_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<Bytes> write_png_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) {
  PngWriteHandle handle;
  if (!handle.ok()) {
    return std::nullopt;
  }
  std::vector<png_bytep> rows(height);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::size_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba.data() + y * stride);
  }
  Bytes out;
  if (!write_all(handle.png(), handle.info(), width, height, rows.data(), &out)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace velamark::image_detail
