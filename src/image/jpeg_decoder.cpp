/*
 * Decodes an in-memory JPEG with libjpeg into 8-bit RGBA, along with the orientation from its EXIF
 * APP1 marker. libjpeg reports fatal errors through error_exit, which here longjmps back into
 * whichever of read_header or read_pixels last called setjmp on the shared jump buffer, so each
 * returns false instead of the process ending. decode_jpeg reads the header, checks the declared
 * size, sizes the output and libjpeg's own memory budget from allocation_limit, then decodes the
 * rows; every failure becomes image_unsupported "decode". The size checks at the end are also used
 * by normalize's PNG path.
 */
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "image/decoders.hpp"
#include "image/orientation.hpp"

namespace velamark::image_detail {
namespace {

// base must stay the first member: cinfo->err points at it, and on_jpeg_error casts that pointer
// back to the whole struct to reach jump.
struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Never returns: control resumes at the most recent setjmp in read_header or read_pixels, which
// then sees 1.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) noexcept {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
// Warnings (corrupt but decodable data) are tolerated and never printed.
void on_jpeg_message(j_common_ptr, int) noexcept {}
// Replaces libjpeg's default, which writes the message to stderr.
void on_jpeg_output(j_common_ptr) noexcept {}

// Keeps the decompress struct and its error manager together so jpeg_destroy_decompress runs on
// every return path; copying is deleted because cinfo_.err points into this object's errors_.
class JpegDecompressor {
 public:
  JpegDecompressor() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    // err must be set before jpeg_create_decompress, which keeps it when it clears the rest of the
    // struct.
    cinfo_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = on_jpeg_error;
    errors_.base.emit_message = on_jpeg_message;
    errors_.base.output_message = on_jpeg_output;
  }
  ~JpegDecompressor() { jpeg_destroy_decompress(&cinfo_); }
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

  jpeg_decompress_struct* cinfo() { return &cinfo_; }
  std::jmp_buf& jump() { return errors_.jump; }

 private:
  jpeg_decompress_struct cinfo_;
  JpegErrorManager errors_;
};

constexpr int kApp1 = JPEG_APP0 + 1;

// setjmp frames below keep no objects with destructors.
bool read_header(JpegDecompressor* jpeg, const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct* cinfo = jpeg->cinfo();
  if (setjmp(jpeg->jump())) {
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  // Must come before jpeg_read_header; 0xFFFF keeps a whole APP1 segment so orientation_of can
  // read the EXIF block later.
  jpeg_save_markers(cinfo, kApp1, 0xFFFF);
  // TRUE requires an image, so a stream holding only tables fails here.
  return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

// libjpeg turns YCCK into CMYK when asked for CMYK output, so both take the hand conversion.
bool is_cmyk(const jpeg_decompress_struct* cinfo) {
  return cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
}

// Adobe writes CMYK inverted; other writers store it plain.
void cmyk_to_rgba(const std::uint8_t* cmyk, std::uint8_t* rgba, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgba += 4) {
    unsigned c = inverted ? cmyk[0] : 255u - cmyk[0];
    unsigned m = inverted ? cmyk[1] : 255u - cmyk[1];
    unsigned y = inverted ? cmyk[2] : 255u - cmyk[2];
    unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    // Each channel is its ink's inverse times black's inverse, rounded: c = 200 and k = 128 give
    // (25600 + 127) / 255 = 100.
    rgba[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgba[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgba[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    rgba[3] = 255;
  }
}

// Rows go straight into out at their scanline offset; for CMYK each row first lands in cmyk_row
// and is converted into place.
bool read_pixels(JpegDecompressor* jpeg, std::uint8_t* out, std::uint8_t* cmyk_row) {
  jpeg_decompress_struct* cinfo = jpeg->cinfo();
  if (setjmp(jpeg->jump())) {
    return false;
  }
  jpeg_start_decompress(cinfo);
  const std::size_t stride = std::size_t{cinfo->output_width} * 4;
  while (cinfo->output_scanline < cinfo->output_height) {
    std::uint8_t* target = out + std::size_t{cinfo->output_scanline} * stride;
    JSAMPROW row = cmyk_row != nullptr ? cmyk_row : target;
    // Any count other than one row is taken as a failure rather than retried.
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      return false;
    }
    if (cmyk_row != nullptr) {
      cmyk_to_rgba(cmyk_row, target, cinfo->output_width, cinfo->saw_Adobe_marker != 0);
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// The first APP1 marker that begins with the EXIF header decides; with none the image counts as
// upright (1).
int orientation_of(const jpeg_decompress_struct* cinfo) {
  for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker != nullptr;
       marker = marker->next) {
    if (marker->marker == kApp1 && marker->data_length >= 6 &&
        std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      return exif_orientation(std::span(marker->data, marker->data_length));
    }
  }
  return 1;
}

}  // namespace

Result<OrientedImage> decode_jpeg(std::span<const std::uint8_t> data,
                                  std::size_t allocation_limit) {
  JpegDecompressor jpeg;
  if (!read_header(&jpeg, data.data(), data.size())) {
    return undecodable_image();
  }
  jpeg_decompress_struct* cinfo = jpeg.cinfo();
  // Done before any pixel memory is allocated, so a small file declaring a huge image fails
  // cheaply.
  VELAMARK_TRY(check_declared_size(cinfo->image_width, cinfo->image_height));
  const bool cmyk = is_cmyk(cinfo);
  // libjpeg-turbo's extended colour space writes 4-byte RGBA rows matching the output stride.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  auto size = rgba_size_within(cinfo->image_width, cinfo->image_height, allocation_limit);
  if (!size) {
    return undecodable_image();
  }
  // The rest of the budget is what libjpeg may take for its own buffers (a progressive image
  // keeps all its coefficients); beyond it the decode fails instead of growing.
  cinfo->mem->max_memory_to_use = static_cast<long>(allocation_limit - *size);
  // An image that takes the entire limit leaves nothing for libjpeg's own buffers and is refused
  // here.
  if (cinfo->mem->max_memory_to_use == 0) {
    return undecodable_image();
  }

  OrientedImage result;
  // The markers were saved while reading the header, so this needs no decoded pixels.
  result.orientation = orientation_of(cinfo);
  result.image.width = cinfo->image_width;
  result.image.height = cinfo->image_height;
  result.image.pixels.assign(*size, 0);
  // Scratch space for one CMYK row; left empty and replaced by nullptr otherwise, so read_pixels
  // writes straight into the image.
  std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{cinfo->image_width} * 4 : 0);
  if (!read_pixels(&jpeg, result.image.pixels.data(), cmyk ? cmyk_row.data() : nullptr)) {
    return undecodable_image();
  }
  return result;
}

AppError undecodable_image() {
  return AppError(ErrorCode::image_unsupported, "decode");
}

Status check_declared_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return undecodable_image();
  }
  // Compared by division to avoid overflowing width × height: width 100,000 with a limit of
  // 67,108,864 pixels allows a height of at most 671.
  if (width > kMaxImagePixels || height > kMaxImagePixels / width) {
    return AppError(ErrorCode::too_large, "file_size");
  }
  return ok_status();
}

std::optional<std::size_t> rgba_size_within(std::uint64_t width, std::uint64_t height,
                                            std::size_t limit) {
  // Same division trick: a 512 MiB limit allows width 8192 up to height 16384, exactly 536,870,912
  // bytes.
  if (width == 0 || height == 0 || width > limit / 4 || height > limit / 4 / width) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(width * height * 4);
}

}  // namespace velamark::image_detail
