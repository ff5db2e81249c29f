// Pictures and data for the analyser's page: 4:2:0 to RGB, PNG and JPEG
// encoding, deflate and base64.
#ifndef VURO_APPS_ANALYZE_IMAGE_H
#define VURO_APPS_ANALYZE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "apps/app_common.h"

namespace vuro {

// Interleaved 8-bit RGB, width x height, or grey (one byte a pixel).
struct rgb_image_t {
  int width = 0;
  int height = 0;
  bool grey = false;
  std::vector<uint8_t> rgb;
};

// BT.601 studio range to full-range RGB.
rgb_image_t picture_to_rgb(const app_frame_t& pic);
// Luma difference decoded - source as a grey image, 128 for none, scaled by 4.
rgb_image_t difference_image(const app_frame_t& decoded, const app_frame_t& source);

std::vector<uint8_t> encode_png(const rgb_image_t& image);
std::vector<uint8_t> encode_jpeg(const rgb_image_t& image, int quality);

// zlib stream of data (the browser's DecompressionStream("deflate") reads it).
std::vector<uint8_t> deflate_bytes(const void* data, size_t size);
std::string base64(const uint8_t* data, size_t size);
inline std::string base64(const std::vector<uint8_t>& v) { return base64(v.data(), v.size()); }

}  // namespace vuro

#endif
