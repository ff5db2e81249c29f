/*
 * Turns decoded pictures and binary tables into text that can sit inside an HTML page. A 4:2:0
 * picture becomes interleaved RGB, or two pictures become one grey difference image; either goes
 * through the PNG or JPEG encoder into a byte vector. Block tables take the other path, through
 * deflate. Both end in base64. The functions share no state, and failures in the libraries are
 * passed on through app_fatal.
 */
#include "apps/analyze_image.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace vuro {

namespace {

// Has to be applied after the shift and before the narrowing: a plain cast would wrap, so that 256
// became 0 and a highlight turned black.
uint8_t clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Each 2x2 group of pixels shares one chroma sample, taken as it is without interpolation: pixel
// (5, 3) uses chroma sample (2, 1). The planes are read without padding, with rows of width and
// width / 2 samples.
rgb_image_t picture_to_rgb(const app_frame_t& pic) {
  rgb_image_t img;
  img.width = pic.width;
  img.height = pic.height;
  img.rgb.resize((size_t)pic.width * pic.height * 3);
  const uint8_t* py = pic.plane(0);
  const uint8_t* pu = pic.plane(1);
  const uint8_t* pv = pic.plane(2);
  const int cw = pic.width / 2;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      // Fixed point, 16 fractional bits.
      int c = 76309 * (py[(size_t)y * pic.width + x] - 16);
      int d = pu[(size_t)(y / 2) * cw + x / 2] - 128;
      int e = pv[(size_t)(y / 2) * cw + x / 2] - 128;
      uint8_t* o = &img.rgb[((size_t)y * pic.width + x) * 3];
      // 32768 is half of 65536 and makes the shift round to nearest. For white, luma 235 with both
      // chroma at 128, c is 76309 * 219 = 16711671, and (c + 32768) >> 16 is 255. Luma 16 gives 0.
      // Values outside the studio range leave 0 to 255 and are clamped, and the largest sums stay
      // far inside 32 bits.
      o[0] = clamp255((c + 104597 * e + 32768) >> 16);
      o[1] = clamp255((c - 25674 * d - 53278 * e + 32768) >> 16);
      o[2] = clamp255((c + 132201 * d + 32768) >> 16);
    }
  return img;
}

// Both frames must have the same size, since one index runs over both luma planes. A decoded
// sample 10 above the source gives 128 + 40 = 168. Differences from +32 up show as 255 and from
// -32 down as 0, so larger errors look alike.
rgb_image_t difference_image(const app_frame_t& decoded, const app_frame_t& source) {
  rgb_image_t img;
  img.width = decoded.width;
  img.height = decoded.height;
  img.grey = true;
  img.rgb.resize((size_t)img.width * img.height);
  const uint8_t* a = decoded.plane(0);
  const uint8_t* b = source.plane(0);
  for (size_t i = 0; i < img.rgb.size(); i++) img.rgb[i] = clamp255(128 + 4 * (a[i] - b[i]));
  return img;
}

// Writes the file into memory: libpng hands over its output in pieces, and the callback appends
// them to out. Grey images have one byte a pixel and the others three, with no padding between
// rows.
std::vector<uint8_t> encode_png(const rgb_image_t& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) app_fatal("Could not start the PNG encoder.");
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. A failure
  // in any later call therefore lands here, where the structures are freed before the error is
  // raised. The calls that can fail must stay below this line.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    app_fatal("PNG encoding failed.");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        // The pointer given to png_set_write_fn comes back through png_get_io_ptr. It is the
        // address of out, so out has to outlive the writing.
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8, image.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const size_t row = (size_t)image.width * (image.grey ? 1 : 3);
  for (int y = 0; y < image.height; y++) png_write_row(png, const_cast<png_bytep>(&image.rgb[y * row]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> encode_jpeg(const rgb_image_t& image, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_compress, which can already fail and
  // reports through it.
  c.err = jpeg_std_error(&err);
  // The library's default error handler exits; ours throws (the only
  // failures are out of memory, all inputs are valid).
  err.error_exit = [](j_common_ptr) { app_fatal("JPEG encoding failed."); };
  jpeg_create_compress(&c);
  // With a null buffer and size 0, jpeg_mem_dest allocates memory itself and replaces it with a
  // larger block when it fills up. mem and mem_size hold the final values only after
  // jpeg_finish_compress, so they are not read earlier.
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = (JDIMENSION)image.width;
  c.image_height = (JDIMENSION)image.height;
  c.input_components = image.grey ? 1 : 3;
  c.in_color_space = image.grey ? JCS_GRAYSCALE : JCS_RGB;
  // Chooses the file's colour space and sampling from in_color_space, which therefore has to be
  // set before it. It also resets the quantisation tables, so the quality comes after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which makes it both the loop counter and the
  // index of the row to pass.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&image.rgb[(size_t)c.next_scanline * image.width * c.input_components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&c);
  // jpeg_destroy_compress does not free the output buffer. It belongs to the caller and comes from
  // malloc, so it is released with free once it has been copied.
  free(mem);
  return out;
}

// compressBound gives the largest size the result can have, even for data that does not shrink, so
// one call is enough. n goes in as the room available and comes back as the bytes used, and the
// vector is cut to that.
std::vector<uint8_t> deflate_bytes(const void* data, size_t size) {
  uLongf n = compressBound((uLong)size);
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, static_cast<const Bytef*>(data), (uLong)size, 9) != Z_OK)
    app_fatal("Deflate failed.");
  out.resize(n);
  return out;
}

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits. A last group of one
// or two bytes is filled with zero bits and marked with "=": the single byte 77 gives the digits
// 19 and 16, so "TQ==". Empty input gives an empty string, and 5 bytes give 8 characters.
std::string base64(const uint8_t* d, size_t n) {
  static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = (uint32_t)d[i] << 16;
    if (i + 1 < n) v |= (uint32_t)d[i + 1] << 8;
    if (i + 2 < n) v |= d[i + 2];
    s += tab[v >> 18];
    s += tab[(v >> 12) & 63];
    s += i + 1 < n ? tab[(v >> 6) & 63] : '=';
    s += i + 2 < n ? tab[v & 63] : '=';
  }
  return s;
}

}  // namespace vuro
