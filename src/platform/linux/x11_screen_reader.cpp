#include "platform/linux/x11_screen_reader.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>


namespace velamark {

namespace {

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// XCB replies and errors are malloc'ed.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

AppError read_failed() { return AppError(ErrorCode::capture_failed, "read"); }

std::optional<int> byte_shift(std::uint32_t mask) {
  if (mask == 0 || std::popcount(mask) != 8)
    return std::nullopt;
  const int shift = std::countr_zero(mask);
  if (shift % 8 != 0 || (mask >> shift) != 0xffu)
    return std::nullopt;
  return shift;
}

// Only the usual true-colour screens (depth 24 or 32, 32 bits a pixel, a byte a colour, least
// significant byte first) are read; anything else fails rather than give wrong colours.
std::optional<PixelShifts> pixel_layout(xcb_connection_t* connection, const xcb_screen_t& screen) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return std::nullopt;
  bool four_bytes = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats)) {
    if (formats.data->depth == screen.root_depth)
      four_bytes = formats.data->bits_per_pixel == 32;
  }
  if (!four_bytes)
    return std::nullopt;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t& visual = *visuals.data;
      if (visual.visual_id != screen.root_visual)
        continue;
      auto red = byte_shift(visual.red_mask), green = byte_shift(visual.green_mask),
           blue = byte_shift(visual.blue_mask);
      if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR || !red || !green || !blue)
        return std::nullopt;
      return PixelShifts{*red, *green, *blue};
    }
  }
  return std::nullopt;
}

// The server's 32-bit pixels, rows packed (a 32-bit pixel pads no row), copied out.
ScreenPixels copy_pixels(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                         const PixelShifts& shifts) {
  ScreenPixels image;
  image.width = width;
  image.height = height;
  image.shifts = shifts;
  image.pixels.assign(data, data + std::size_t{width} * height * 4);
  return image;
}

// A System V shared-memory segment attached here and, once `attach` succeeds, to the server
// until `release_server`. It is marked for removal as soon as both hold it, so it goes with the
// last detach whatever happens to either process.
class SharedSegment {
 public:
  explicit SharedSegment(std::size_t size) : size_(size) {
    id_ = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0)
      return;
    void* address = ::shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return;
    }
    address_ = static_cast<std::uint8_t*>(address);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  ~SharedSegment() {
    release_server();
    if (address_)
      ::shmdt(address_);
    if (id_ >= 0)
      ::shmctl(id_, IPC_RMID, nullptr);
  }

  bool attach(xcb_connection_t* connection) {
    if (!address_)
      return false;
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    // A server on another machine, or one that may not see this process's memory, says no.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment,
                                                             static_cast<std::uint32_t>(id_), 0)));
    if (error)
      return false;
    connection_ = connection;
    segment_ = segment;
    ::shmctl(id_, IPC_RMID, nullptr);
    id_ = -1;
    return true;
  }
  // The server lets go of the segment; what it wrote stays here.
  void release_server() {
    if (!connection_)
      return;
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    connection_ = nullptr;
  }
  // Maps every page the server wrote into this process at once: left to first touch, the
  // encoder's threads would each stop at thousands of page faults and queue for the same lock.
  // A kernel without the request leaves it to the first touch.
  void map_in() {
    if (address_)
      (void)::madvise(address_, size_, MADV_POPULATE_READ);
  }
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return address_; }

 private:
  std::size_t size_;
  int id_ = -1;
  std::uint8_t* address_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

bool has_shared_memory(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present)
    return false;
  Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  return version != nullptr;
}

std::optional<ScreenPixels> read_shared(xcb_connection_t* connection, xcb_window_t root,
                                     std::int16_t x, std::int16_t y, std::uint16_t width,
                                     std::uint16_t height, const PixelShifts& layout) {
  if (!has_shared_memory(connection))
    return std::nullopt;
  const std::size_t size = std::size_t{width} * height * 4;
  auto segment = std::make_shared<SharedSegment>(size);
  if (!segment->attach(connection))
    return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      connection,
      xcb_shm_get_image(connection, root, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        segment->segment(), 0),
      &error));
  Reply<xcb_generic_error_t> error_owner(error);
  if (!reply || error)
    return std::nullopt;
  segment->release_server();
  segment->map_in();
  // The pixels stay in the segment for the encoder: a copy would cost a screen's worth of fresh
  // pages and a pass over them, more than the server took to write them.
  ScreenPixels image;
  image.width = width;
  image.height = height;
  image.shifts = layout;
  image.held = std::span<const std::uint8_t>(segment->data(), size);
  image.holder = std::move(segment);
  return image;
}

std::optional<ScreenPixels> read_plain(xcb_connection_t* connection, xcb_window_t root,
                                    std::int16_t x, std::int16_t y, std::uint16_t width,
                                    std::uint16_t height, const PixelShifts& layout) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, width, height, ~0u),
      &error));
  Reply<xcb_generic_error_t> error_owner(error);
  if (!reply || error ||
      static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) <
          std::size_t{width} * height * 4)
    return std::nullopt;
  return copy_pixels(xcb_get_image_data(reply.get()), width, height, layout);
}

}  // namespace

Result<ScreenPixels> X11ScreenReader::read(const ScreenArea& area) {
  int screen_number = 0;
  Connection connection(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection.get()))
    return read_failed();
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem; ++i)
    xcb_screen_next(&screens);
  if (!screens.rem)
    return read_failed();
  const xcb_screen_t& screen = *screens.data;
  const std::optional<PixelShifts> layout = pixel_layout(connection.get(), screen);
  if (!layout)
    return read_failed();

  // The part of the area that lies on the screen.
  const std::int64_t left = std::max<std::int64_t>(area.x, 0);
  const std::int64_t top = std::max<std::int64_t>(area.y, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{area.x} + area.width, screen.width_in_pixels);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{area.y} + area.height, screen.height_in_pixels);
  if (right <= left || bottom <= top)
    return read_failed();
  const auto x = static_cast<std::int16_t>(left), y = static_cast<std::int16_t>(top);
  const auto width = static_cast<std::uint16_t>(right - left);
  const auto height = static_cast<std::uint16_t>(bottom - top);

  if (auto image = read_shared(connection.get(), screen.root, x, y, width, height, *layout))
    return std::move(*image);
  if (auto image = read_plain(connection.get(), screen.root, x, y, width, height, *layout))
    return std::move(*image);
  return read_failed();
}

}  // namespace velamark
