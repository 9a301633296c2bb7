#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base64.hpp"
#include "core/result.hpp"

namespace velamark {

// Memory the decoder of normalize_image may allocate; width and height are otherwise free.
inline constexpr std::size_t kNormalizeAllocationLimit = 512u * 1024 * 1024;

// An image file's content (PNG, JPEG, WebP or TIFF, recognised by its first bytes, never by its
// name) → an upright PNG. Fails with image_unsupported "decode" for content that cannot be
// recognised or decoded, or with the error of encode_png. Blocking: run it on the blocking pool.
Result<Bytes> normalize_image(std::span<const std::uint8_t> content);

}  // namespace velamark
