// Separable integer transforms, 4x4 to 64x64. For 32x32 and 64x64 only the
// top-left 16x16 coefficients exist: the forward transform writes only
// those and the inverse reads only those.
#ifndef VURO_TRANSFORM_H
#define VURO_TRANSFORM_H

#include <cstdint>

namespace vuro {

// M[k][n]: k frequency, n sample position. Built from the 64-point first
// column; the smaller ones are rows 0, 64/N, 2*64/N, ... of the 64-point one.
extern const int16_t (&g1mat_hevc)[4][4];
extern const int16_t (&g2mat_hevc)[8][8];
extern const int16_t (&g3mat_hevc)[16][16];
extern const int16_t (&g4mat_hevc)[32][32];
extern const int16_t (&g5mat_hevc)[64][64];
// Row-major matrices indexed by log2(size) - 2.
extern const int16_t* const transform_table[5];

// Forward transform of a residual block (stride size); writes the top-left
// min(size, 16) square of coeff and nothing else. fast reduces 32x32 and
// 64x64 blocks to 16x16 by summing 2x2 or 4x4 groups first.
void transform(const int16_t* block, int16_t* coeff, int size, int fast);

// Inverse transform; reads the top-left min(size, 16) square of coeff and
// writes all size x size residuals.
void inverse_transform(const int16_t* coeff, int16_t* block, int size);

// COEFF_DC_ONLY / COEFF_4x4_ONLY / COEFF_8x8_ONLY / COEFF_ALL for sizes 4, 8, 16.
int check_nz_area(const int16_t* coeff, int size);

// Inverse transform of a block whose nonzero coefficients all lie in the
// top-left n x n (n a multiple of 4, or size): only the inputs that can be
// nonzero enter the passes, entries of coeff outside that square are not read.
void inverse_transform_area(const int16_t* coeff, int16_t* block, int size, int n);

// The residual of every sample of a block whose only nonzero coefficient is
// the dequantised DC value dc: the inverse transform of such a block is flat.
inline int inverse_dc(int16_t dc) {
  int32_t t = (64 * dc + 64) >> 7;
  t = t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
  return (64 * t + 2048) >> 12;
}

// One entry per size (index log2(size) - 2). inverse_4x4 and inverse_8x8
// serve blocks whose nonzero coefficients all lie in the top-left 4x4 or
// 8x8 (the whole block where it is smaller); they equal inverse there.
// forward takes residuals: samples within +-255, the range for which the
// vector forms are exact (their second passes add first-pass outputs in 16
// bits).
struct transform_dsp_t {
  void (*forward[5])(const int16_t* block, int16_t* coeff, int fast);
  void (*inverse[5])(const int16_t* coeff, int16_t* block);
  void (*inverse_4x4[5])(const int16_t* coeff, int16_t* block);
  void (*inverse_8x8[5])(const int16_t* coeff, int16_t* block);
};
// The table for the calling thread's CPU flags (common/simd.h).
const transform_dsp_t& transform_dsp();

}  // namespace vuro

#endif
