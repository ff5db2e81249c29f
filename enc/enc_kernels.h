// Distortion kernels of the encoder's searches and decisions.
#ifndef VURO_ENC_KERNELS_H
#define VURO_ENC_KERNELS_H

#include <cstdint>

namespace vuro {

using sad_fn = int (*)(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                       int height);
using ssd_fn = int (*)(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                       int height);

// SADs of one block a against four blocks b[0..3] of a common pitch, as
// four sad_calc calls would give them: sads[i] for b[i].
using sad_x4_fn = void (*)(const uint8_t* a, int astride, const uint8_t* const* b, int bstride,
                           int width, int height, int* sads);

// The sad_x4 form for blocks of width x height: the sums of the table's
// sad_x4, without its choice by shape at each call (the searches call it
// for many groups of one shape).
using sad_x4_pick_fn = sad_x4_fn (*)(int width, int height);

// The residual orig - pred of a size x size block into block (pitch size),
// pred of pitch size.
using residual_fn = void (*)(int16_t* block, const uint8_t* pred, const uint8_t* orig, int size,
                             int orig_stride);

// Plain forms fill the table; vector forms replace entries when enabled.
struct enc_dsp_t {
  sad_fn sad;
  ssd_fn ssd;
  sad_x4_fn sad_x4;
  sad_x4_pick_fn sad_x4_for;
  residual_fn residual;
};
const enc_dsp_t& enc_dsp();

int sad_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height);
int ssd_calc_plain(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                   int height);
void sad_x4_plain(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                  int height, int* sads);
void residual_plain(int16_t* block, const uint8_t* pred, const uint8_t* orig, int size, int orig_stride);
sad_x4_fn sad_x4_for_plain(int width, int height);
#if defined(__x86_64__) || defined(__i386__)
sad_x4_fn sad_x4_for_sse2(int width, int height);
// The shape's own form among those of sad_x4_avx2.
sad_x4_fn sad_x4_for_avx2(int width, int height);
// Any width; fast paths for 4, 8 and multiples of 16.
void sad_x4_sse2(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                 int height, int* sads);
// Fast for widths 4 (height 4 and multiples of 8), 8 (multiples of 4),
// 16 (even heights) and multiples of 32; others take the SSE2 form.
void sad_x4_avx2(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                 int height, int* sads);
// Exact for any width; fast paths for widths that are multiples of 8.
int sad_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
int ssd_calc_sse2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
// AVX2 forms, fast for widths 16 and multiples of 32 (16 wide: heights that
// are multiples of 4 for SAD, of 2 for SSD), for SAD also 8 and 4 (heights
// that are multiples of 4) and the first multiple of 32 columns of any
// wider block, and for SSD also 8 (even heights) and 4 (heights that are
// multiples of 4); other shapes take the SSE2 form.
int sad_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
int ssd_calc_avx2(const uint8_t* a, const uint8_t* b, int astride, int bstride, int width,
                  int height);
// Sizes 4, 8 and multiples of 16; others take the plain form.
void residual_avx2(int16_t* block, const uint8_t* pred, const uint8_t* orig, int size, int orig_stride);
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

inline void sad_x4_calc(const uint8_t* a, int astride, const uint8_t* const* b, int bstride, int width,
                        int height, int* sads) {
  enc_dsp().sad_x4(a, astride, b, bstride, width, height, sads);
}


}  // namespace vuro

#endif
