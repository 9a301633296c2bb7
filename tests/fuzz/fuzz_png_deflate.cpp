// The PNG writer's deflate: whatever the rows hold, zlib must inflate its stream to exactly those
// bytes. The input is read as pairs (byte, repeat count) so that the runs the encoder looks for,
// and the skewed symbol counts that push its Huffman codes to their length limit, are common.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/png_deflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const bool last = (data[0] & 1) != 0;
  std::vector<std::uint8_t> rows;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    rows.insert(rows.end(), std::size_t{data[i + 1]} % 64 + 1, data[i]);

  std::vector<std::uint8_t> stream(velamark::image_detail::deflate_runs_bound(rows.size()));
  stream.resize(velamark::image_detail::deflate_runs(rows.data(), rows.size(), last, stream.data()));

  std::vector<std::uint8_t> inflated(rows.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    std::abort();
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = inflated.data();
  z.avail_out = static_cast<uInt>(inflated.size());
  const int status = inflate(&z, Z_SYNC_FLUSH);
  const bool ended = status == Z_STREAM_END;
  const bool whole = (status == Z_OK || ended) && z.avail_in == 0 && z.total_out == rows.size();
  inflateEnd(&z);
  inflated.resize(rows.size());
  if (!whole || ended != last || inflated != rows)
    std::abort();
  return 0;
}
