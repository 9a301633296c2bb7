#include "image/png_filters.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// |v| of a filtered byte read as signed: libpng's measure of how well a row will compress is
// the sum of these over the row.
inline std::uint32_t magnitude(std::uint8_t v) {
  return v < 128 ? v : 256u - v;
}

inline std::uint8_t paeth_residual(std::uint8_t x, std::int16_t a, std::int16_t b, std::int16_t c) {
  std::int16_t pa = static_cast<std::int16_t>(b - c);
  std::int16_t pb = static_cast<std::int16_t>(a - c);
  std::int16_t pc = static_cast<std::int16_t>(pa + pb);
  pa = pa < 0 ? static_cast<std::int16_t>(-pa) : pa;
  pb = pb < 0 ? static_cast<std::int16_t>(-pb) : pb;
  pc = pc < 0 ? static_cast<std::int16_t>(-pc) : pc;
  std::int16_t nearest = pa <= pb ? a : b;
  std::int16_t smallest = pa <= pb ? pa : pb;
  return static_cast<std::uint8_t>(x - (smallest <= pc ? nearest : c));
}

struct FilterScores {
  std::uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
};

// Adds the magnitudes of bytes [begin, end) (begin ≥ Bpp) under each filter with a row above.
// The filters never read their own output, so the loop turns into vector code.
template <std::size_t Bpp>
void score_span(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                std::size_t begin, std::size_t end, FilterScores& scores) {
  std::uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::uint8_t x = row[i];
    std::int16_t a = row[i - Bpp], b = prev[i], c = prev[i - Bpp];
    none += magnitude(x);
    sub += magnitude(static_cast<std::uint8_t>(x - a));
    up += magnitude(static_cast<std::uint8_t>(x - b));
    avg += magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
    paeth += magnitude(paeth_residual(x, a, b, c));
  }
  scores.none += none, scores.sub += sub, scores.up += up, scores.avg += avg;
  scores.paeth += paeth;
}

#if defined(__SSE2__)
// Sixteen samples at once, in bytes. The Paeth predictor needs no wider numbers: |b − c| and
// |a − c| fit in a byte, and |a + b − 2c| is their sum when the two differences have the same
// sign (saturated at 255, which changes no comparison: the true value is then above both) and
// the difference of the two otherwise.
inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i absolute_difference(__m128i x, __m128i y) {
  return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

inline __m128i paeth_predict16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pa = absolute_difference(b, c);
  const __m128i pb = absolute_difference(a, c);
  const __m128i b_not_below_c = _mm_cmpeq_epi8(_mm_subs_epu8(c, b), zero);
  const __m128i a_not_below_c = _mm_cmpeq_epi8(_mm_subs_epu8(c, a), zero);
  const __m128i same_sign = _mm_cmpeq_epi8(b_not_below_c, a_not_below_c);
  const __m128i pc = select(same_sign, _mm_adds_epu8(pa, pb), absolute_difference(pa, pb));
  const __m128i smallest = _mm_min_epu8(_mm_min_epu8(pa, pb), pc);
  const __m128i take_a = _mm_cmpeq_epi8(pa, smallest);
  const __m128i take_b = _mm_cmpeq_epi8(pb, smallest);
  return select(take_a, a, select(take_b, b, c));
}

// (a + b) >> 1 without carrying into a ninth bit: the rounded-up average less the lost half.
inline __m128i floor_average16(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The sum, in two 64-bit lanes, of the magnitudes of 16 filtered bytes read as signed.
inline __m128i magnitude_sum16(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline std::uint32_t lanes_total(__m128i v) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}

template <std::size_t Bpp>
void score_span_vector(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                       std::size_t begin, std::size_t end, FilterScores& scores) {
  __m128i none = _mm_setzero_si128(), sub = none, up = none, avg = none, paeth = none;
  std::size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i x = load16(row + i), a = load16(row + i - Bpp);
    const __m128i b = load16(prev + i), c = load16(prev + i - Bpp);
    none = _mm_add_epi64(none, magnitude_sum16(x));
    sub = _mm_add_epi64(sub, magnitude_sum16(_mm_sub_epi8(x, a)));
    up = _mm_add_epi64(up, magnitude_sum16(_mm_sub_epi8(x, b)));
    avg = _mm_add_epi64(avg, magnitude_sum16(_mm_sub_epi8(x, floor_average16(a, b))));
    paeth = _mm_add_epi64(paeth, magnitude_sum16(_mm_sub_epi8(x, paeth_predict16(a, b, c))));
  }
  scores.none += lanes_total(none), scores.sub += lanes_total(sub), scores.up += lanes_total(up);
  scores.avg += lanes_total(avg), scores.paeth += lanes_total(paeth);
  if (i < end) {
    score_span<Bpp>(row, prev, i, end, scores);
  }
}

// Paeth for a whole row from byte `begin` (≥ Bpp) on.
template <std::size_t Bpp>
std::size_t paeth_filter_vector(const std::uint8_t* __restrict row,
                                const std::uint8_t* __restrict prev, std::size_t begin,
                                std::size_t end, std::uint8_t* __restrict out) {
  std::size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i x = load16(row + i), a = load16(row + i - Bpp);
    const __m128i b = load16(prev + i), c = load16(prev + i - Bpp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_sub_epi8(x, paeth_predict16(a, b, c)));
  }
  return i;
}
#endif

// Rows are scored on samples: one window of kScoreWindow bytes in every kScoreStride. Screenshot
// rows are long and alike along their length, so the choice stays nearly that of scoring every
// byte at a quarter of the work.
constexpr std::size_t kScoreWindow = 64;
constexpr std::size_t kScoreStride = 256;

// Chooses the filter with the smallest sum of magnitudes, then writes only the winner.
template <std::size_t Bpp>
void choose_and_filter(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                       std::size_t n, std::uint8_t* __restrict out) {
  const std::size_t head = Bpp < n ? Bpp : n;
  FilterScores scores;
  if (prev != nullptr) {
    for (std::size_t i = 0; i < head; ++i) {
      std::uint8_t b = prev[i];
      scores.none += magnitude(row[i]);
      scores.sub += magnitude(row[i]);
      scores.up += magnitude(static_cast<std::uint8_t>(row[i] - b));
      scores.avg += magnitude(static_cast<std::uint8_t>(row[i] - (b >> 1)));
      scores.paeth += magnitude(static_cast<std::uint8_t>(row[i] - b));
    }
    for (std::size_t start = head; start < n; start += kScoreStride) {
#if defined(__SSE2__)
      score_span_vector<Bpp>(row, prev, start, std::min(n, start + kScoreWindow), scores);
#else
      score_span<Bpp>(row, prev, start, std::min(n, start + kScoreWindow), scores);
#endif
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t x = row[i];
      std::uint8_t a = i >= Bpp ? row[i - Bpp] : 0;
      scores.none += magnitude(x);
      scores.sub += magnitude(static_cast<std::uint8_t>(x - a));
      scores.avg += magnitude(static_cast<std::uint8_t>(x - (a >> 1)));
    }
    // Without a row above, Up is None and Paeth is Sub: never better, so never chosen.
    scores.up = scores.paeth = ~std::uint32_t{0};
  }
  const auto [none, sub, up, avg, paeth] = scores;
  const std::uint32_t sums[5] = {none, sub, up, avg, paeth};
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) {
      best = f;
    }
  }

  out[0] = static_cast<std::uint8_t>(best);
  std::uint8_t* filtered = out + 1;
  const std::uint8_t* b_row = prev;
  switch (best) {
    case kFilterNone:
      std::memcpy(filtered, row, n);
      break;
    case kFilterSub:
      std::memcpy(filtered, row, head);
      for (std::size_t i = head; i < n; ++i) {
        filtered[i] = static_cast<std::uint8_t>(row[i] - row[i - Bpp]);
      }
      break;
    case kFilterUp:
      for (std::size_t i = 0; i < n; ++i) {
        filtered[i] = static_cast<std::uint8_t>(row[i] - b_row[i]);
      }
      break;
    case kFilterAverage:
      for (std::size_t i = 0; i < head; ++i) {
        filtered[i] = static_cast<std::uint8_t>(row[i] - ((b_row != nullptr ? b_row[i] : 0) >> 1));
      }
      for (std::size_t i = head; i < n; ++i) {
        int b = b_row != nullptr ? b_row[i] : 0;
        filtered[i] = static_cast<std::uint8_t>(row[i] - ((row[i - Bpp] + b) >> 1));
      }
      break;
    default:  // Paeth, only with a row above
      for (std::size_t i = 0; i < head; ++i) {
        filtered[i] = static_cast<std::uint8_t>(row[i] - b_row[i]);
      }
      {
        std::size_t i = head;
#if defined(__SSE2__)
        i = paeth_filter_vector<Bpp>(row, b_row, head, n, filtered);
#endif
        for (; i < n; ++i) {
          filtered[i] = paeth_residual(row[i], row[i - Bpp], b_row[i], b_row[i - Bpp]);
        }
      }
      break;
  }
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

inline PixelLanes paeth_predict(PixelLanes a, PixelLanes b, PixelLanes c) {
  PixelLanes pa = b - c;
  PixelLanes pb = a - c;
  PixelLanes pc = absolute(pa + pb);
  pa = absolute(pa);
  pb = absolute(pb);
  PixelLanes take_a = (pa <= pb) & (pa <= pc);
  PixelLanes take_b = pb <= pc;
  return (take_a & a) | (~take_a & ((take_b & b) | (~take_b & c)));
}

inline PixelLanes store_pixel(const std::uint8_t* filtered, PixelLanes pred, std::uint8_t* out) {
  PixelLanes value = (load_pixel(filtered) + pred) & 0xFF;
  PixelBytes bytes = __builtin_convertvector(value, PixelBytes);
  std::memcpy(out, &bytes, 4);
  return value;
}

void paeth_unfilter_rgba(const std::uint8_t* in, const std::uint8_t* prev, std::size_t n,
                         std::uint8_t* out) {
  if (n < 4) {
    return;
  }
  PixelLanes c = load_pixel(prev);
  PixelLanes a = store_pixel(in, c, out);  // the first pixel predicts from above only
  for (std::size_t i = 4; i + 4 <= n; i += 4) {
    PixelLanes b = load_pixel(prev + i);
    a = store_pixel(in + i, paeth_predict(a, b, c), out + i);
    c = b;
  }
}

// Two Paeth rows at once, the lower one pixel behind the upper: pixel p of the lower row needs
// pixels p − 1 and p of the upper row, so the two chains of dependent pixels run side by side.
void paeth_unfilter_rgba_pair(const std::uint8_t* in0, const std::uint8_t* in1,
                              const std::uint8_t* prev, std::size_t n, std::uint8_t* out0,
                              std::uint8_t* out1) {
  if (n < 4) {
    return;
  }
  PixelLanes c0 = load_pixel(prev);
  PixelLanes a0 = store_pixel(in0, c0, out0);
  PixelLanes c1 = a0;
  PixelLanes a1 = store_pixel(in1, a0, out1);
  for (std::size_t i = 4; i + 4 <= n; i += 4) {
    PixelLanes b0 = load_pixel(prev + i);
    PixelLanes v0 = store_pixel(in0 + i, paeth_predict(a0, b0, c0), out0 + i);
    a1 = store_pixel(in1 + i, paeth_predict(a1, v0, c1), out1 + i);
    a0 = v0;
    c0 = b0;
    c1 = v0;
  }
}

// Sub and Average for 4-byte pixels, a pixel at a time in vector lanes: each pixel depends on
// the one before, so the work per step is kept to a few vector operations.
void sub_unfilter_rgba(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  if (n < 4) {
    return;
  }
  PixelLanes a = store_pixel(in, PixelLanes{}, out);
  for (std::size_t i = 4; i + 4 <= n; i += 4) {
    a = store_pixel(in + i, a, out + i);
  }
}

void average_unfilter_rgba(const std::uint8_t* in, const std::uint8_t* prev, std::size_t n,
                           std::uint8_t* out) {
  if (n < 4) {
    return;
  }
  PixelLanes a = store_pixel(in, load_pixel(prev) >> 1, out);
  for (std::size_t i = 4; i + 4 <= n; i += 4) {
    a = store_pixel(in + i, (a + load_pixel(prev + i)) >> 1, out + i);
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
      if constexpr (Bpp == 4) {
        if (n % 4 == 0) {
          sub_unfilter_rgba(in, n, out);
          return;
        }
      }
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
      if constexpr (Bpp == 4) {
        if (prev != nullptr && n % 4 == 0) {
          average_unfilter_rgba(in, prev, n, out);
          return;
        }
      }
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
                           std::size_t bytes_per_pixel, std::uint8_t* out) {
  if (bytes_per_pixel == 3) {
    choose_and_filter<3>(row, prev, row_bytes, out);
  } else {
    choose_and_filter<4>(row, prev, row_bytes, out);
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

bool unfilter_paeth_rows(const std::uint8_t* filtered0, const std::uint8_t* filtered1,
                         const std::uint8_t* prev, std::size_t row_bytes,
                         std::size_t bytes_per_pixel, std::uint8_t* out0, std::uint8_t* out1) {
  if (bytes_per_pixel != 4 || prev == nullptr) {
    return false;
  }
  paeth_unfilter_rgba_pair(filtered0, filtered1, prev, row_bytes, out0, out1);
  return true;
}

}  // namespace velamark::image_detail
