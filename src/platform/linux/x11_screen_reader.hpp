#pragma once

#include "capture/capture.hpp"

namespace velamark {

// Reads the screen from the X server on a connection of its own, made for each read: through
// shared memory (MIT-SHM) when the server offers it to this client, else with a plain GetImage.
// The root window spans every monitor, so an area may lie across two of them.
class X11ScreenReader : public ScreenReader {
 public:
  Result<ScreenPixels> read(const ScreenArea& area) override;
};

}  // namespace velamark
