#pragma once

#include <algorithm>
#include <atomic>

#include "capture/capture.hpp"

namespace velamark::testing {

// A screen that shows a picture of the test's own (4 bytes a pixel, red, green, blue and an
// unused byte): a read cuts the area out of it, clipped to its edges, as the display server
// does.
class PictureScreen : public ScreenReader {
 public:
  explicit PictureScreen(ScreenPixels picture) : picture_(std::move(picture)) {}

  Result<ScreenPixels> read(const ScreenArea& area) override {
    ++reads;
    const std::int64_t left = std::max<std::int64_t>(area.x, 0);
    const std::int64_t top = std::max<std::int64_t>(area.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width,
                                                      picture_.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height,
                                                       picture_.height);
    if (right <= left || bottom <= top)
      return AppError(ErrorCode::capture_failed, "read");
    ScreenPixels part;
    part.shifts = picture_.shifts;
    part.width = static_cast<std::uint32_t>(right - left);
    part.height = static_cast<std::uint32_t>(bottom - top);
    for (std::int64_t y = top; y < bottom; ++y) {
      const auto* row = picture_.pixels.data() + (y * picture_.width + left) * 4;
      part.pixels.insert(part.pixels.end(), row, row + part.width * 4);
    }
    return part;
  }

  std::atomic<int> reads{0};

 private:
  ScreenPixels picture_;
};

}  // namespace velamark::testing
