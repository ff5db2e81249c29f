// Distortion kernels of the encoder's searches and decisions.
#ifndef VURO_ENC_KERNELS_H
#define VURO_ENC_KERNELS_H

#include <cstdint>

namespace vuro {

using sad_fn = int (*)(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                       int height);
using ssd_fn = int (*)(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                       int height);

// Plain forms fill the table; vector forms replace entries when enabled.
struct enc_dsp_t {
  sad_fn sad;
  ssd_fn ssd;
};
const enc_dsp_t& enc_dsp();

int sad_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height);
int ssd_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height);
#if defined(__x86_64__) || defined(__i386__)
// Exact for any width; fast paths for widths that are multiples of 8.
int sad_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
int ssd_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
// AVX2 forms, fast for widths 16 and multiples of 32 (16 wide: heights that
// are multiples of 4 for SAD, of 2 for SSD); other shapes take the SSE2 form.
int sad_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
int ssd_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
#endif

// Sum of |a - b| and of (a - b)^2 over width x height samples.
inline int sad_calc(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                    int height) {
  return enc_dsp().sad(a, b, astride, bstride, width, height);
}
inline int ssd_calc(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                    int height) {
  return enc_dsp().ssd(a, b, astride, bstride, width, height);
}



}  // namespace vuro

#endif
