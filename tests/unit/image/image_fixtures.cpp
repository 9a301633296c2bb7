/*
 * Builds image byte buffers for the image tests. make_png drives libpng from a PngSpec, adding
 * palette, transparency, eXIf, tEXt, filter and IDAT-size choices. make_raw_png instead assembles
 * signature and chunks by hand with zlib CRCs, so any header can be declared. make_jpeg and
 * make_webp encode with libjpeg and libwebp, and both can embed the TIFF orientation block from
 * exif_block. make_tiff writes through libtiff to a temporary file and reads the bytes back.
 */
#include "image_fixtures.hpp"

#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velamark::testing {
namespace {

// Writes most significant byte first, as PNG lengths and CRCs need; 13 becomes 00 00 00 0D.
void put_be32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// Writes least significant byte first, as RIFF sizes need; 10 becomes 0A 00 00 00.
void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  // The length counts only the data, and start is taken after it so that the CRC covers type and
  // data but not the length.
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// libpng write callback that appends each block to the Bytes handed over as the I/O pointer in
// png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

Bytes make_png(const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // Any later libpng error long-jumps back here, where the structs are freed and the error becomes
  // an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("make_png failed");
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Takes three bytes per palette entry and drops a trailing partial triple, so 7 bytes give 2
  // entries.
  for (std::size_t i = 0; i + 2 < spec.palette_rgb.size(); i += 3) {
    palette.push_back({spec.palette_rgb[i], spec.palette_rgb[i + 1], spec.palette_rgb[i + 2]});
  }
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()),
                 nullptr);
  }
  png_color_16 grey{};
  if (spec.grey_transparent >= 0) {
    grey.gray = static_cast<png_uint_16>(spec.grey_transparent);
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_color_16 colour{};
  if (spec.rgb_transparent) {
    colour.red = (*spec.rgb_transparent)[0];
    colour.green = (*spec.rgb_transparent)[1];
    colour.blue = (*spec.rgb_transparent)[2];
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  // Stores the bytes as given in an eXIf chunk; the tests pass exif_block without the Exif header.
  if (!spec.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(spec.exif.size()),
                   const_cast<png_bytep>(spec.exif.data()));
  }
  if (spec.with_text) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("made by the test");
    png_set_text(png, info, &text, 1);
  }
  if (spec.filters >= 0) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, spec.filters);
  }
  // The compression buffer size caps each IDAT chunk, so a small value splits the image data over
  // several IDATs.
  if (spec.idat_size > 0) {
    png_set_compression_buffer_size(png, spec.idat_size);
  }
  // The header chunks must be written before interlace handling is set and rows are written.
  png_write_info(png, info);
  if (spec.interlaced) {
    // Lets png_write_image take whole rows and emit the seven Adam7 passes itself.
    png_set_interlace_handling(png);
  }
  // Samples must hold height rows of equal length in PNG's packed layout; for a 3 × 2 8-bit grey
  // image, 6 bytes give 3 per row.
  std::size_t row_bytes = spec.samples.size() / spec.height;
  std::vector<png_bytep> rows(spec.height);
  for (std::size_t y = 0; y < spec.height; ++y) {
    rows[y] = const_cast<png_bytep>(spec.samples.data() + y * row_bytes);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes make_raw_png(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type,
                   const Bytes& idat) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.push_back(static_cast<std::uint8_t>(bit_depth));
  ihdr.push_back(static_cast<std::uint8_t>(color_type));
  // Compression, filter and interlace methods, all 0; nothing checks that idat matches the
  // declared size.
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", {});
  return out;
}

Bytes zlib_compress(const Bytes& raw) {
  // compressBound gives the worst-case output size, and compress replaces size with the bytes
  // actually written.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// A little-endian TIFF header with its IFD at offset 8, then one 12-byte entry for tag 0x0112 of
// type SHORT and a zero next-IFD offset: 26 bytes, or 32 with the header. Only the low byte of
// orientation is stored.
Bytes exif_block(int orientation, bool with_exif_header) {
  Bytes out;
  if (with_exif_header) {
    out = {'E', 'x', 'i', 'f', 0, 0};
  }
  const std::uint8_t tiff[] = {'I',
                               'I',
                               42,
                               0,
                               8,
                               0,
                               0,
                               0,  // header, IFD at 8
                               1,
                               0,  // one entry
                               0x12,
                               0x01,
                               3,
                               0,
                               1,
                               0,
                               0,
                               0,  // orientation, SHORT, count 1
                               static_cast<std::uint8_t>(orientation),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};  // no next IFD
  out.insert(out.end(), std::begin(tiff), std::end(tiff));
  return out;
}

Bytes make_jpeg(std::uint32_t width, std::uint32_t height, const Bytes& rgb, int orientation) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer; it is copied out and released with free below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Defaults depend on in_color_space, so that field must be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Extra markers must be written after jpeg_start_compress and before the first scanline;
  // JPEG_APP0 + 1 is APP1.
  if (orientation > 0) {
    Bytes exif = exif_block(orientation, true);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are width × 3 bytes apart, computed in size_t so that large images do not overflow 32
    // bits.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes make_webp(std::uint32_t width, std::uint32_t height, const Bytes& rgba, int orientation) {
  std::uint8_t* encoded = nullptr;
  std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(width * 4), &encoded);
  Bytes simple(encoded, encoded + size);
  WebPFree(encoded);
  if (orientation <= 0) {
    return simple;
  }
  // RIFF, VP8X (EXIF flag, canvas size), the image chunk, EXIF.
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // The VP8X payload is 10 bytes: a flag byte, three reserved bytes and two 24-bit sizes.
  put_le32(body, 10);
  body.push_back(0x08);
  body.insert(body.end(), {0, 0, 0});
  // Canvas sizes are stored minus one in three little-endian bytes, so width 3 becomes 02 00 00.
  for (std::uint32_t v : {width - 1, height - 1}) {
    body.push_back(static_cast<std::uint8_t>(v));
    body.push_back(static_cast<std::uint8_t>(v >> 8));
    body.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  // Skips the 12-byte RIFF header of the simple file and keeps its image chunk as it is.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  Bytes exif = exif_block(orientation, false);
  body.insert(body.end(), {'E', 'X', 'I', 'F'});
  put_le32(body, static_cast<std::uint32_t>(exif.size()));
  body.insert(body.end(), exif.begin(), exif.end());
  // RIFF chunks are padded to an even length, and the pad byte is not counted in the chunk size.
  if (exif.size() % 2 == 1) {
    body.push_back(0);
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after the size field, including "WEBP".
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes make_tiff(std::uint32_t width, std::uint32_t height, int samples_per_pixel, int bits,
                const Bytes& samples, int orientation) {
  // libtiff writes to a path, so a unique file is created, closed, reopened by TIFFOpen, read back
  // and removed.
  char path[] = "/tmp/velamark-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    throw std::runtime_error("mkstemp");
  }
  close(fd);
  TIFF* tiff = TIFFOpen(path, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples_per_pixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds every row.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  if (samples_per_pixel == 4) {
    // The fourth sample is marked as unassociated alpha, so colour is stored straight.
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (orientation > 0) {
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  }
  // Samples must hold height rows of equal length, as in make_png.
  std::size_t row_bytes = samples.size() / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(samples.data() + y * row_bytes), y, 0);
  }
  // Closing writes out the directory, which must happen before the file is read back.
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

}  // namespace velamark::testing
