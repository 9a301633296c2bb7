// PNG reading: the quick reader must either decline or agree with libpng to the pixel; the
// general reader and the EXIF reader must survive any bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/orientation.hpp"
#include "image/png_codec.hpp"
#include "image/png_fast_reader.hpp"
#include "image/png_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velamark;
  std::span<const std::uint8_t> input(data, size);
  auto quick = image_detail::fast_read_png(input, kPngDecodeMemoryLimit);
  if (quick) {
    image_detail::PngReadOptions options;
    options.memory_limit = kPngDecodeMemoryLimit;
    auto general = image_detail::read_png(input, options);
    if (general.failure || !(general.image == *quick)) {
      std::abort();
    }
  }
  auto decoded = decode_png(input);
  if (decoded.ok() && decoded->pixels.size() != std::size_t{decoded->width} * decoded->height * 4) {
    std::abort();
  }
  int orientation = image_detail::exif_orientation(input);
  if (orientation < 1 || orientation > 8) {
    std::abort();
  }
  return 0;
}
