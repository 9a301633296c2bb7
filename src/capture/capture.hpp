#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "image/pixel_shifts.hpp"

namespace velamark {

inline constexpr std::uint64_t kCaptureSizeLimit = 10'485'760;

// The interactive selection program and its arguments. It prints the chosen area as
// "X Y WIDTH HEIGHT" in screen pixels on its standard output and ends with status 0; a
// cancelled selection prints nothing usable. Tests hand in their own program.
struct CaptureCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// slop: drag a rectangle or click a window, Escape or a right click cancels. Its frame is
// drawn outside the chosen area and without graphics acceleration, so that nothing of it lies
// over the pixels that are read once it is gone.
CaptureCommand default_capture_command();

// An area of the whole screen (every monitor), in pixels from its top left corner.
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// The pixels of a screen area as the display server keeps them: 4 bytes a pixel, rows top to
// bottom and packed, each colour a byte at the place `shifts` names. They are turned into PNG
// rows only by the encoder, on the cores that compress them.
struct ScreenPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  PixelShifts shifts;
  // A reader may leave the pixels where the display server wrote them rather than copy a
  // screen's worth of megabytes: `held` then names them in place of `pixels`, and `holder` keeps
  // that memory for as long as this value lives.
  std::span<const std::uint8_t> held;
  std::shared_ptr<const void> holder;

  std::span<const std::uint8_t> bytes() const {
    return holder ? held : std::span<const std::uint8_t>(pixels);
  }
};

// Reads what the screen shows. The system's implementation talks to the display server;
// tests hand in a picture of their own.
class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
  // The pixels of the area, without the pointer. An area that reaches past the screen's edges
  // is cut to the screen. Fails with capture_failed "read".
  virtual Result<ScreenPixels> read(const ScreenArea& area) = 0;
};

// The area of a selection program's output: four integers separated by blanks, a positive
// width and height; anything else is none (a cancelled selection).
std::optional<ScreenArea> parse_selection(std::string_view output);

// Lets the user select an area of the screen and returns it as PNG bytes (RGB: a screen has no
// transparency), encoded on every core. The pixels go from the screen to the encoder in memory: nothing is written to disk.
Result<Bytes> capture_interactive(const CaptureCommand& command, ScreenReader& reader);

}  // namespace velamark
