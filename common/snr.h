// Peak signal-to-noise ratio of a picture against its original.
#ifndef VURO_COMMON_SNR_H
#define VURO_COMMON_SNR_H

#include <cstdint>

#include "common/common_frame.h"

namespace vuro {

struct snrvals {
  double y = 0;
  double u = 0;
  double v = 0;
};

// Sum of squared differences of two planes of the given size and stride.
uint64_t plane_sse(const uint8_t* a, const uint8_t* b, int height, int width, int stride);

// PSNR of a plane of the given size from its sum of squared differences
// (positive infinity for 0). The sum is exact, so it may be gathered in
// any order.
double psnr_of_sse(uint64_t sse, int height, int width);

// PSNR of each plane of f2 against f1, both read from their plane starts
// with the given strides; chroma has half the rows and columns. A plane
// without any difference gives positive infinity. Returns 0.
int snr_yuv(snrvals* psnr, const yuv_frame_t* f1, const yuv_frame_t* f2, int height, int width,
            int stride_y, int stride_c);

}  // namespace vuro

#endif
