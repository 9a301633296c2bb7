#pragma once

namespace velamark {

// Where red, green and blue sit in a 32-bit pixel read as a little-endian number (bit shifts,
// multiples of 8); the fourth byte is not used.
struct PixelShifts {
  int red = 0;
  int green = 8;
  int blue = 16;
};

}  // namespace velamark
