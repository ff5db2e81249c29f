// Peak signal-to-noise ratio of a picture against its original.
#ifndef VURO_COMMON_SNR_H
#define VURO_COMMON_SNR_H

#include "common/common_frame.h"

namespace vuro {

struct snrvals {
  double y = 0;
  double u = 0;
  double v = 0;
};

// PSNR of each plane of f2 against f1, both read from their plane starts
// with the given strides; chroma has half the rows and columns. A plane
// without any difference gives positive infinity. Returns 0.
int snr_yuv(snrvals* psnr, const yuv_frame_t* f1, const yuv_frame_t* f2, int height, int width,
            int stride_y, int stride_c);

}  // namespace vuro

#endif
