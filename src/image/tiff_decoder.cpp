/*
 * Decodes a TIFF held in memory into 8-bit RGBA with libtiff. The callbacks below let libtiff read
 * the span as a read-only file, and a budget caps libtiff's own allocations. The declared size is
 * checked before any decoding starts. TIFFRGBAImage then fills a raster that is rewritten in place
 * as unpremultiplied R, G, B, A bytes, and the stored orientation is passed back rather than
 * applied.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/decoders.hpp"

namespace velamark::image_detail {
namespace {

// The read position over the caller's bytes; libtiff passes it to every callback, so it must
// outlive the TIFF handle.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) noexcept {
  auto* file = static_cast<MemoryFile*>(handle);
  // Negative lengths and reads past the end (a seek may go beyond it) yield 0 bytes; otherwise the
  // count is clamped to what is left: with 100 bytes, offset 90 and length 20, 10 bytes are copied
  // and the offset becomes 100.
  if (length < 0 || file->offset >= file->bytes.size()) {
    return 0;
  }
  std::uint64_t available = file->bytes.size() - file->offset;
  std::uint64_t count = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(length));
  std::memcpy(out, file->bytes.data() + file->offset, static_cast<std::size_t>(count));
  file->offset += count;
  return static_cast<tmsize_t>(count);
}
// The file is opened for reading only, so every write reports failure.
tmsize_t write_proc(thandle_t, void*, tmsize_t) noexcept {
  return -1;
}
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) noexcept {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = whence == SEEK_CUR   ? file->offset
                       : whence == SEEK_END ? file->bytes.size()
                                            : 0;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    return static_cast<toff_t>(-1);
  }
  file->offset = base + offset;
  return file->offset;
}
int close_proc(thandle_t) noexcept {
  return 0;
}
toff_t size_proc(thandle_t handle) noexcept {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}
// Mapping is never offered; the "m" in the open mode also turns it off.
int map_proc(thandle_t, void**, toff_t*) noexcept {
  return 0;
}
void unmap_proc(thandle_t, void*, toff_t) noexcept {}

// Keeps libtiff's messages out of the process's output.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) noexcept {
  return 1;
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct RgbaReaderEnd {
  void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

// Rounds to nearest and clamps to 255: value 64 with alpha 128 gives (16320 + 64) / 128 = 128. The
// caller here never passes alpha 0.
std::uint8_t unpremultiply(std::uint32_t value, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

}  // namespace

Result<OrientedImage> decode_tiff(std::span<const std::uint8_t> data,
                                  std::size_t allocation_limit) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) {
    return undecodable_image();
  }
  // libtiff's own buffers (a strip, a tile) get what the largest picture leaves of the budget.
  const std::size_t picture_room = static_cast<std::size_t>(kMaxImagePixels * 4);
  // With a limit of 1000 and room of 400, libtiff may allocate at most 600 in one block; a limit
  // no larger than the room is passed whole.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(),
      static_cast<tmsize_t>(allocation_limit > picture_room ? allocation_limit - picture_room
                                                            : allocation_limit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet_handler, nullptr);
  MemoryFile file{data, 0};
  std::unique_ptr<TIFF, TiffDeleter> tiff(
      TIFFClientOpenExt("image", "rm", &file, read_proc, write_proc, seek_proc, close_proc,
                        size_proc, map_proc, unmap_proc, options.get()));
  if (!tiff) {
    return undecodable_image();
  }
  // The declared size, before the reader sets up or the raster is allocated.
  std::uint32_t declared_width = 0;
  std::uint32_t declared_height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &declared_width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &declared_height) != 1) {
    return undecodable_image();
  }
  // Rejected here, a huge declared size never reaches TIFFRGBAImageBegin.
  VELAMARK_TRY(check_declared_size(declared_width, declared_height));

  char message[1024] = {};
  TIFFRGBAImage reader;
  // The 1 makes the reader stop at the first error instead of going on.
  if (TIFFRGBAImageOK(tiff.get(), message) == 0 ||
      TIFFRGBAImageBegin(&reader, tiff.get(), 1, message) == 0) {
    return undecodable_image();
  }
  // Declared after tiff, so the reader is ended before the TIFF handle is closed, on every return.
  std::unique_ptr<TIFFRGBAImage, RgbaReaderEnd> reader_guard(&reader);

  auto size = rgba_size_within(reader.width, reader.height, allocation_limit);
  if (!size) {
    return undecodable_image();
  }
  OrientedImage result;
  // Values outside the eight TIFF orientations fall back to 1.
  result.orientation = reader.orientation >= 1 && reader.orientation <= 8 ? reader.orientation : 1;
  // Asking for the stored orientation keeps the rows as stored; the caller turns the image.
  reader.req_orientation = reader.orientation;
  result.image.width = reader.width;
  result.image.height = reader.height;
  result.image.pixels.assign(*size, 0);
  auto* raster = reinterpret_cast<std::uint32_t*>(result.image.pixels.data());
  if (TIFFRGBAImageGet(&reader, raster, reader.width, reader.height) == 0) {
    return undecodable_image();
  }

  // The raster holds packed ABGR words; spread them into bytes in R, G, B, A order. The
  // reader hands out premultiplied colour for images with alpha.
  const bool has_alpha = reader.alpha != 0;
  std::uint8_t* bytes = result.image.pixels.data();
  const std::size_t pixels = *size / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t word = 0;
    // Each word is read whole before its four bytes are overwritten, so the conversion can run in
    // place; memcpy avoids an unaligned or aliased load.
    std::memcpy(&word, bytes + 4 * i, sizeof word);
    std::uint32_t r = TIFFGetR(word), g = TIFFGetG(word), b = TIFFGetB(word), a = TIFFGetA(word);
    if (has_alpha) {
      // A fully transparent pixel has no recoverable colour and becomes 0, 0, 0, 0.
      r = a == 0 ? 0 : unpremultiply(r, a);
      g = a == 0 ? 0 : unpremultiply(g, a);
      b = a == 0 ? 0 : unpremultiply(b, a);
    } else {
      a = 255;
    }
    bytes[4 * i] = static_cast<std::uint8_t>(r);
    bytes[4 * i + 1] = static_cast<std::uint8_t>(g);
    bytes[4 * i + 2] = static_cast<std::uint8_t>(b);
    bytes[4 * i + 3] = static_cast<std::uint8_t>(a);
  }
  return result;
}

}  // namespace velamark::image_detail
