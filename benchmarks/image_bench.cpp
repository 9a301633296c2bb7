/*
 * Times the project's PNG decoder and encoder against libpng baselines on one 2880 × 1800
 * screenshot-like picture. The picture and its libpng encoding are function-local statics, built
 * on first use and then shared by every benchmark. The decode benchmarks read `service_png()` and
 * the encode benchmarks write `screenshot()`. `main` sets up the allocator before any benchmark
 * runs.
 */
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <vector>

#include "bench_images.hpp"
#include "core/free_memory.hpp"
#include "image/png_codec.hpp"

namespace velamark {
namespace bench {

const RgbaImage& screenshot() {
  static const RgbaImage image = make_screenshot(kScreenshotWidth, kScreenshotHeight);
  return image;
}

// The straightforward libpng writer with its default compression and filters: the reference
// point the project's own encoder is measured against, and the stand-in for the PNG the
// service sends back.
Bytes libpng_default_encode(const RgbaImage& image) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error; the half-built structs are freed and an empty result is
  // returned, so failure shows as zero bytes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Each chunk libpng writes is appended to `out`, which the callback reaches through the io
  // pointer; no flush function is given.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows point into the packed RGBA pixels, 4 bytes each: row 1 of the screenshot starts at 2880 ×
  // 4 = 11,520 bytes. `y` is widened first so the product is not computed in 32 bits.
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.pixels.data() + std::size_t{y} * image.width * 4);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

RgbaImage libpng_simple_decode(const Bytes& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbaImage out;
  // A header that does not read gives an image with zero size and no pixels.
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    return out;
  }
  // libpng converts whatever the file holds to 8-bit RGBA; PNG_IMAGE_SIZE then gives width ×
  // height × 4 bytes, 20,736,000 for the screenshot, and stride 0 means packed rows.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr);
  return out;
}

const Bytes& service_png() {
  static const Bytes png = libpng_default_encode(screenshot());
  return png;
}

}  // namespace bench

namespace {

using bench::libpng_default_encode;
using bench::libpng_simple_decode;
using bench::screenshot;
using bench::service_png;

void BM_Baseline_LibpngDecode(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(libpng_simple_decode(service_png()));
  }
  // Read from the cached PNG, so the counter is the same on every run.
  state.counters["png_bytes"] = static_cast<double>(service_png().size());
}

void BM_Baseline_LibpngEncodeDefault(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    // Every iteration encodes the same picture, so the last size stands for all.
    size = libpng_default_encode(screenshot()).size();
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_DecodePng(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = decode_png(service_png());
    if (!decoded.ok()) {
      state.SkipWithError("decode_png failed");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_EncodePng(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encode_png(screenshot());
    if (!png.ok()) {
      state.SkipWithError("encode_png failed");
      return;
    }
    size = png->size();
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_Baseline_LibpngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibpngEncodeDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velamark

// The program keeps every large block on pages of its own (its first act at start): each
// picture a preview decodes or encodes then comes fresh from the system, as it does there.
int main(int argc, char** argv) {
  // This must precede the first allocation of a picture, which happens inside the benchmarks.
  velamark::keep_large_blocks_on_own_pages();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
