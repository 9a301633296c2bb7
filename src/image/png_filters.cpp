#include "image/png_filters.hpp"

#include <cstdlib>
#include <cstring>

namespace velamark::image_detail {
namespace {

inline std::uint8_t paeth_predictor(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  int nearest_ab = pa <= pb ? a : b;
  int smallest = pa <= pb ? pa : pb;
  return static_cast<std::uint8_t>(smallest <= pc ? nearest_ab : c);
}

// Sum of absolute values of the bytes read as signed: libpng's measure of how well a row will
// compress.
inline std::uint64_t signed_magnitude(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v = data[i];
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

// Each candidate has its own simple loop over the original bytes (the filters never read their
// own output), which the compiler turns into vector code.
template <std::size_t Bpp>
void filter_candidates(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                       std::size_t n, std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                       std::uint8_t* __restrict avg, std::uint8_t* __restrict paeth) {
  const std::size_t head = Bpp < n ? Bpp : n;
  for (std::size_t i = 0; i < head; ++i) {
    sub[i] = row[i];
    avg[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(row[i] - prev[i]);  // predictor is b when a = c = 0
  }
  for (std::size_t i = 0; i < n; ++i) {
    up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
  }
  for (std::size_t i = head; i < n; ++i) {
    sub[i] = static_cast<std::uint8_t>(row[i] - row[i - Bpp]);
  }
  for (std::size_t i = head; i < n; ++i) {
    avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - Bpp] + prev[i]) >> 1));
  }
  for (std::size_t i = head; i < n; ++i) {
    std::int16_t a = row[i - Bpp], b = prev[i], c = prev[i - Bpp];
    std::int16_t pa = static_cast<std::int16_t>(b - c);
    std::int16_t pb = static_cast<std::int16_t>(a - c);
    std::int16_t pc = static_cast<std::int16_t>(pa + pb);
    pa = pa < 0 ? static_cast<std::int16_t>(-pa) : pa;
    pb = pb < 0 ? static_cast<std::int16_t>(-pb) : pb;
    pc = pc < 0 ? static_cast<std::int16_t>(-pc) : pc;
    std::int16_t nearest = pa <= pb ? a : b;
    std::int16_t smallest = pa <= pb ? pa : pb;
    paeth[i] = static_cast<std::uint8_t>(row[i] - (smallest <= pc ? nearest : c));
  }
}

template <std::size_t Bpp>
void filter_first_row(const std::uint8_t* row, std::size_t n, std::uint8_t* sub,
                      std::uint8_t* avg) {
  for (std::size_t i = 0; i < n; ++i) {
    int a = i >= Bpp ? row[i - Bpp] : 0;
    sub[i] = static_cast<std::uint8_t>(row[i] - a);
    avg[i] = static_cast<std::uint8_t>(row[i] - (a >> 1));
  }
}

template <std::size_t Bpp>
void choose_and_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                       std::uint8_t* out, std::uint8_t* scratch) {
  std::uint8_t* candidates[5] = {const_cast<std::uint8_t*>(row), scratch + n, scratch + 2 * n,
                                 scratch + 3 * n, scratch + 4 * n};
  if (prev == nullptr) {
    // Without a row above, Up equals None and Paeth equals Sub.
    filter_first_row<Bpp>(row, n, candidates[kFilterSub], candidates[kFilterAverage]);
    candidates[kFilterUp] = nullptr;
    candidates[kFilterPaeth] = nullptr;
  } else {
    filter_candidates<Bpp>(row, prev, n, candidates[kFilterSub], candidates[kFilterUp],
                           candidates[kFilterAverage], candidates[kFilterPaeth]);
  }
  int best = 0;
  std::uint64_t best_sum = ~std::uint64_t{0};
  for (int f = 0; f < 5; ++f) {
    if (candidates[f] == nullptr) {
      continue;
    }
    std::uint64_t sum = signed_magnitude(candidates[f], n);
    if (sum < best_sum) {
      best_sum = sum;
      best = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, candidates[best], n);
}

// Paeth for 4-byte pixels with the four channels in the lanes of one small vector (GCC and
// Clang vector extensions): the pixels of a row depend on each other, so the speed comes from
// keeping the chain of each pixel short.
typedef std::int16_t PixelLanes __attribute__((vector_size(8)));
typedef std::uint8_t PixelBytes __attribute__((vector_size(4)));

inline PixelLanes load_pixel(const std::uint8_t* p) {
  PixelBytes bytes;
  std::memcpy(&bytes, p, 4);
  return __builtin_convertvector(bytes, PixelLanes);
}

inline PixelLanes absolute(PixelLanes v) {
  PixelLanes sign = v >> 15;
  return (v ^ sign) - sign;
}

void paeth_unfilter_rgba(const std::uint8_t* in, const std::uint8_t* prev, std::size_t n,
                         std::uint8_t* out) {
  if (n < 4) {
    return;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
  }
  PixelLanes a = load_pixel(out);
  PixelLanes c = load_pixel(prev);
  for (std::size_t i = 4; i + 4 <= n; i += 4) {
    PixelLanes b = load_pixel(prev + i);
    PixelLanes pa = b - c;
    PixelLanes pb = a - c;
    PixelLanes pc = absolute(pa + pb);
    pa = absolute(pa);
    pb = absolute(pb);
    PixelLanes take_a = (pa <= pb) & (pa <= pc);
    PixelLanes take_b = pb <= pc;
    PixelLanes pred = (take_a & a) | (~take_a & ((take_b & b) | (~take_b & c)));
    PixelLanes value = (load_pixel(in + i) + pred) & 0xFF;
    PixelBytes bytes = __builtin_convertvector(value, PixelBytes);
    std::memcpy(out + i, &bytes, 4);
    a = value;
    c = b;
  }
}

template <std::size_t Bpp>
void unfilter(std::uint8_t type, const std::uint8_t* __restrict in,
              const std::uint8_t* __restrict prev, std::size_t n, std::uint8_t* __restrict out) {
  switch (type) {
    case kFilterNone:
      std::memcpy(out, in, n);
      return;
    case kFilterSub:
      for (std::size_t i = 0; i < Bpp && i < n; ++i) {
        out[i] = in[i];
      }
      for (std::size_t i = Bpp; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + out[i - Bpp]);
      }
      return;
    case kFilterUp:
      if (prev == nullptr) {
        std::memcpy(out, in, n);
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      }
      return;
    case kFilterAverage:
      for (std::size_t i = 0; i < n; ++i) {
        int a = i >= Bpp ? out[i - Bpp] : 0;
        int b = prev != nullptr ? prev[i] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + ((a + b) >> 1));
      }
      return;
    default:  // Paeth
      if (prev == nullptr) {
        unfilter<Bpp>(kFilterSub, in, prev, n, out);
        return;
      }
      for (std::size_t i = 0; i < Bpp && i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      }
      if constexpr (Bpp == 4) {
        paeth_unfilter_rgba(in, prev, n, out);
      } else {
        for (std::size_t i = 0; i < Bpp && i < n; ++i) {
          out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
        }
        for (std::size_t i = Bpp; i < n; ++i) {
          out[i] = static_cast<std::uint8_t>(in[i] +
                                             paeth_predictor(out[i - Bpp], prev[i], prev[i - Bpp]));
        }
      }
      return;
  }
}

}  // namespace

void choose_and_filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t row_bytes,
                           std::size_t bytes_per_pixel, std::uint8_t* out, std::uint8_t* scratch) {
  if (bytes_per_pixel == 3) {
    choose_and_filter<3>(row, prev, row_bytes, out, scratch);
  } else {
    choose_and_filter<4>(row, prev, row_bytes, out, scratch);
  }
}

bool unfilter_row(std::uint8_t type, const std::uint8_t* filtered, const std::uint8_t* prev,
                  std::size_t row_bytes, std::size_t bytes_per_pixel, std::uint8_t* out) {
  if (type > kFilterPaeth) {
    return false;
  }
  if (bytes_per_pixel == 3) {
    unfilter<3>(type, filtered, prev, row_bytes, out);
  } else {
    unfilter<4>(type, filtered, prev, row_bytes, out);
  }
  return true;
}

}  // namespace velamark::image_detail
