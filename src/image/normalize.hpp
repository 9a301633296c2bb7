#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "image/image_limits.hpp"

namespace velamark {

// An image file's content (PNG, JPEG, WebP or TIFF, recognised by its first bytes, never by its
// name) → an upright PNG of at most kMaxImagePixels. Fails with too_large "file_size" for a
// picture that declares more pixels (before they are allocated), with image_unsupported
// "decode" for content that cannot be recognised or decoded, or with the error of encode_png.
// Blocking: run it on the blocking pool.
Result<Bytes> normalize_image(std::span<const std::uint8_t> content);

}  // namespace velamark
