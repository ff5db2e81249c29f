// SSIM of a reconstruction against its original, on 8x8 windows placed
// every 4 samples, with the constants of the usual definition (K1 0.01,
// K2 0.03, 8-bit range), as the peers' metrics compute it.
#ifndef VURO_APPS_SSIM_H
#define VURO_APPS_SSIM_H

#include <cstddef>
#include <cstdint>

#include "vuro/vuro.h"

namespace vuro {

// Mean SSIM over the windows of one plane of w x h; 1 for planes smaller
// than a window.
double plane_ssim(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int w, int h);

struct ssim_t {
  double y = 0, u = 0, v = 0;
  // The planes weighted by their sample counts (4:1:1).
  double all() const { return (4 * y + u + v) / 6; }
};

ssim_t picture_ssim(const vuro_picture& orig, const vuro_picture& rec);

}  // namespace vuro

#endif
