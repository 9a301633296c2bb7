/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels with libpng, under one memory limit.
 * read_png sets up a budget and an input cursor, and PngReadHandle creates the libpng structs so
 * that their allocations go through budget_malloc and budget_free. read_header applies the expand
 * and 16-bit transforms and records the resulting header and any eXIf block. read_rows then fills
 * one buffer that the budget has already been charged for. libpng errors longjmp back to the
 * setjmp in whichever of those two functions is running, and read_png turns any failure into an
 * empty result.
 */
#include "image/png_reader.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace velamark::image_detail {
namespace {

// Every allocation libpng makes goes through this budget, together with the decoded image
// buffer, so that the limit covers all the memory the decode needs.
struct MemoryBudget {
  std::size_t limit = 0;
  std::size_t used = 0;

  bool take(std::size_t bytes) {
    // used never exceeds limit, so limit - used cannot wrap. With limit 100 and used 90, a request
    // for 20 fails because 20 > 10, and used stays at 90.
    if (bytes > limit - used) {
      return false;
    }
    used += bytes;
    return true;
  }
};

// Each block carries a hidden prefix holding its total size, which budget_free reads to credit the
// budget back. The prefix is alignof(max_align_t) wide, so the pointer handed to libpng keeps
// malloc's alignment.
constexpr std::size_t kAllocationHeader = alignof(std::max_align_t);

void* budget_malloc(png_structp png, png_alloc_size_t size) noexcept {
  auto* budget = static_cast<MemoryBudget*>(png_get_mem_ptr(png));
  // The overflow test comes first so that size + kAllocationHeader cannot wrap before it is
  // charged to the budget.
  if (size > std::numeric_limits<std::size_t>::max() - kAllocationHeader ||
      !budget->take(size + kAllocationHeader)) {
    return nullptr;
  }
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kAllocationHeader));
  if (raw == nullptr) {
    // Returns the reservation made by take, because no memory was actually allocated.
    budget->used -= size + kAllocationHeader;
    return nullptr;
  }
  std::size_t total = size + kAllocationHeader;
  std::memcpy(raw, &total, sizeof total);
  return raw + kAllocationHeader;
}

void budget_free(png_structp png, png_voidp ptr) noexcept {
  if (ptr == nullptr) {
    return;
  }
  auto* budget = static_cast<MemoryBudget*>(png_get_mem_ptr(png));
  auto* raw = static_cast<unsigned char*>(ptr) - kAllocationHeader;
  std::size_t total = 0;
  std::memcpy(&total, raw, sizeof total);
  budget->used -= total;
  std::free(raw);
}

// libpng requires this handler not to return; png_longjmp makes the active setjmp in read_header
// or read_rows return nonzero.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) noexcept {
  png_longjmp(png, 1);
}

// Warnings are dropped, so only errors stop the decode.
void on_png_warning(png_structp, png_const_charp) noexcept {}

struct InputCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) noexcept {
  auto* cursor = static_cast<InputCursor*>(png_get_io_ptr(png));
  // offset never passes the end of bytes, so this subtraction is safe. A read past the end raises
  // a libpng error, which leaves through the longjmp rather than returning.
  if (length > cursor->bytes.size() - cursor->offset) {
    png_error(png, "truncated");
  }
  std::memcpy(out, cursor->bytes.data() + cursor->offset, length);
  cursor->offset += length;
}

// Owns the libpng read and info structs.
class PngReadHandle {
 public:
  explicit PngReadHandle(MemoryBudget* budget) {
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning,
                                    budget, budget_malloc, budget_free);
    if (png_ != nullptr) {
      info_ = png_create_info_struct(png_);
    }
  }
  ~PngReadHandle() {
    if (png_ != nullptr) {
      // The info pointer is passed only if it was created. Both structs are freed through
      // budget_free, which credits their memory back to the budget.
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    }
  }
  PngReadHandle(const PngReadHandle&) = delete;
  PngReadHandle& operator=(const PngReadHandle&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int color_type = 0;
  std::size_t row_bytes = 0;
};

// The two functions below hold setjmp frames: they keep no objects with destructors, and all
// they produce goes through pointers to objects that live outside those frames.
bool read_header(png_structp png, png_infop info, const PngReadOptions& options, Header* header,
                 Bytes* exif) {
  // Nonzero means on_png_error jumped here; header fields and exif may be partly written, and the
  // caller's fail clears exif.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_info(png, info);
  // A palette becomes RGB(A), low-depth grey becomes 8-bit, a transparency chunk an alpha
  // channel.
  png_set_expand(png);
  if (options.scale_16) {
    png_set_scale_16(png);
  } else {
    png_set_strip_16(png);
  }
  // Makes png_read_image return whole de-interlaced rows rather than single passes.
  png_set_interlace_handling(png);
  // Updates info so that the width, color type and row bytes read below describe the output after
  // the transforms, not the file.
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->color_type = png_get_color_type(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  if (options.want_exif) {
    png_uint_32 exif_length = 0;
    png_bytep exif_data = nullptr;
    if (png_get_eXIf_1(png, info, &exif_length, &exif_data) != 0 && exif_data != nullptr) {
      exif->assign(exif_data, exif_data + exif_length);
    }
  }
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_image(png, rows);
  return true;
}

bool checked_multiply(std::size_t a, std::size_t b, std::size_t* out) {
  // Divides instead of multiplying so the test itself cannot overflow. A zero factor always
  // succeeds and gives 0.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    return false;
  }
  *out = a * b;
  return true;
}

void expand_to_rgba(const Header& header, const std::vector<std::uint8_t>& decoded,
                    std::vector<std::uint8_t>& rgba) {
  std::size_t pixels = std::size_t{header.width} * header.height;
  rgba.resize(pixels * 4);
  for (std::size_t y = 0; y < header.height; ++y) {
    // Decoded rows are row_bytes apart, which may include channels other than RGBA, while output
    // rows are exactly width * 4 bytes apart.
    const std::uint8_t* in = decoded.data() + y * header.row_bytes;
    std::uint8_t* out = rgba.data() + y * std::size_t{header.width} * 4;
    for (std::size_t x = 0; x < header.width; ++x, out += 4) {
      switch (header.color_type) {
        case PNG_COLOR_TYPE_GRAY:
          out[0] = out[1] = out[2] = in[x];
          out[3] = 255;
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          out[0] = out[1] = out[2] = in[2 * x];
          out[3] = in[2 * x + 1];
          break;
        default:  // RGB
          std::memcpy(out, in + 3 * x, 3);
          out[3] = 255;
          break;
      }
    }
  }
}

}  // namespace

PngReadResult read_png(std::span<const std::uint8_t> input, const PngReadOptions& options) {
  PngReadResult result;
  // Clears the image and any eXIf already copied, so a failed result carries only the failure
  // kind.
  auto fail = [&](PngReadFailure failure) {
    result.failure = failure;
    result.image = {};
    result.exif.clear();
    return std::move(result);
  };

  MemoryBudget budget{options.memory_limit, 0};
  InputCursor cursor{input, 0};
  PngReadHandle handle(&budget);
  if (!handle.ok()) {
    return fail(PngReadFailure::decode);
  }
  png_structp png = handle.png();
  // Only memory limits the image; libpng's own default caps width and height at one million.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_read_fn(png, &cursor, read_from_memory);

  Header header;
  if (!read_header(png, handle.info(), options, &header, &result.exif)) {
    return fail(PngReadFailure::decode);
  }

  std::size_t decoded_size = 0;
  // A zero size, from zero height or zero row bytes, is rejected as a size failure rather than a
  // decode failure.
  if (!checked_multiply(header.row_bytes, header.height, &decoded_size) || decoded_size == 0) {
    return fail(PngReadFailure::size);
  }
  std::size_t row_table_size = 0;
  if (!checked_multiply(header.height, sizeof(png_bytep), &row_table_size) ||
      !budget.take(decoded_size) || !budget.take(row_table_size)) {
    return fail(PngReadFailure::decode);
  }

  std::vector<std::uint8_t> decoded(decoded_size, 0);
  std::vector<png_bytep> rows(header.height);
  for (std::size_t y = 0; y < header.height; ++y) {
    rows[y] = decoded.data() + y * header.row_bytes;
  }
  if (!read_rows(png, rows.data())) {
    return fail(PngReadFailure::decode);
  }
  if (header.color_type == PNG_COLOR_TYPE_PALETTE) {
    return fail(PngReadFailure::indexed);
  }

  result.image.width = header.width;
  result.image.height = header.height;
  if (header.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
    // Already in the RGBA layout, so the buffer is moved rather than copied; gray, gray-alpha and
    // RGB rows are widened by expand_to_rgba.
    result.image.pixels = std::move(decoded);
  } else {
    expand_to_rgba(header, decoded, result.image.pixels);
  }
  return result;
}

}  // namespace velamark::image_detail
