/*
 * Scores two planes by summing samples, squares and products over each 8x8 window in integers,
 * then forming the SSIM ratio in double and averaging over the windows. The picture form runs this
 * on the three planes in turn.
 */
#include "apps/ssim.h"

namespace vuro {

double plane_ssim(const uint8_t* a, ptrdiff_t stride_a, const uint8_t* b, ptrdiff_t stride_b, int w, int h) {
  // Without this no window would fit, and the mean would divide by a count of zero.
  if (w < 8 || h < 8) return 1.0;
  // Sums over 64 samples: c1 and c2 are scaled to match, the covariance
  // and variances use the sample (n - 1) normalisation.
  const double c1 = 0.01 * 0.01 * 255 * 255 * 64;
  const double c2 = 0.03 * 0.03 * 255 * 255 * 64 * 63;
  double total = 0;
  long count = 0;
  // Only whole windows count: a width of 18 gives x = 0, 4 and 8, leaving the last two columns
  // out.
  for (int y = 0; y + 8 <= h; y += 4) {
    for (int x = 0; x + 8 <= w; x += 4) {
      // 32 bits are enough: ss reaches at most 64 * 2 * 255 * 255 = 8323200.
      uint32_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
      for (int j = 0; j < 8; j++) {
        const uint8_t* pa = a + (ptrdiff_t)(y + j) * stride_a + x;
        const uint8_t* pb = b + (ptrdiff_t)(y + j) * stride_b + x;
        for (int i = 0; i < 8; i++) {
          const uint32_t va = pa[i], vb = pb[i];
          s1 += va;
          s2 += vb;
          ss += va * va + vb * vb;
          s12 += va * vb;
        }
      }
      const double fs1 = s1, fs2 = s2;
      const double vars = 64.0 * ss - fs1 * fs1 - fs2 * fs2;
      const double covar = 64.0 * s12 - fs1 * fs2;
      total += (2 * fs1 * fs2 + c1) * (2 * covar + c2) / ((fs1 * fs1 + fs2 * fs2 + c1) * (vars + c2));
      count++;
    }
  }
  return total / (double)count;
}

ssim_t picture_ssim(const vuro_picture& o, const vuro_picture& r) {
  ssim_t s;
  double* out[3] = {&s.y, &s.u, &s.v};
  for (int c = 0; c < 3; c++) {
    const int w = c ? o.width / 2 : o.width, h = c ? o.height / 2 : o.height;
    *out[c] = plane_ssim(o.planes[c], o.strides[c], r.planes[c], r.strides[c], w, h);
  }
  return s;
}

}  // namespace vuro
