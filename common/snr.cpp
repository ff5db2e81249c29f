/*
 * Measures how far two pictures differ: plane_sse sums squared differences exactly in integers,
 * psnr_of_sse turns a sum into decibels, and snr_yuv does both for each plane.
 */
#include "common/snr.h"

#include <cmath>
#include <cstdint>

namespace vuro {

uint64_t plane_sse(const uint8_t* a, const uint8_t* b, int height, int width, int stride) {
  uint64_t sum = 0;
  for (int r = 0; r < height; r++) {
    const uint8_t* ra = a + (size_t)r * stride;
    const uint8_t* rb = b + (size_t)r * stride;
    // 32-bit sums over at most 32768 columns cannot overflow, and the
    // compiler vectorises them.
    for (int c0 = 0; c0 < width; c0 += 32768) {
      // The largest partial sum is 32768 * 65025 = 2130739200, which fits in 32 bits; wider rows
      // go on in a new chunk.
      const int c1 = width - c0 < 32768 ? width : c0 + 32768;
      uint32_t row = 0;
      for (int c = c0; c < c1; c++) {
        const int d = ra[c] - rb[c];
        row += (uint32_t)(d * d);
      }
      sum += row;
    }
  }
  return sum;
}

double psnr_of_sse(uint64_t sse, int height, int width) {
  if (sse == 0) return INFINITY;
  // 65025 is 255 squared. Being a double, it makes the whole product floating point, so height *
  // width cannot overflow an int. An average squared error of 1 gives about 48.13 dB.
  return -10.0 * std::log10((double)sse / (65025.0 * height * width));
}

int snr_yuv(snrvals* psnr, const yuv_frame_t* f1, const yuv_frame_t* f2, int height, int width,
            int stride_y, int stride_c) {
  psnr->y = psnr_of_sse(plane_sse(f1->y, f2->y, height, width, stride_y), height, width);
  psnr->u = psnr_of_sse(plane_sse(f1->u, f2->u, height / 2, width / 2, stride_c), height / 2, width / 2);
  psnr->v = psnr_of_sse(plane_sse(f1->v, f2->v, height / 2, width / 2, stride_c), height / 2, width / 2);
  return 0;
}

}  // namespace vuro
