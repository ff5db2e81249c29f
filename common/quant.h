// Dequantisation and reconstruction, shared by encoder and decoder.
#ifndef VURO_QUANT_H
#define VURO_QUANT_H

#include <cstdint>

namespace vuro {

// Reconstructed coefficient of level l at qp for a block of side size
// (L = log2(size)), in 32 bits: ((l * gdequant[qp % 6]) << qp / 6 + 2^(L-2)) >> (L-1).
int32_t dequant_level(int level, int qp, int size);

// Levels to coefficients over all size x size entries. Each result keeps
// only its low 16 bits, as the decoder stores it; there is no clamping.
void dequantize(const int16_t* coeff, int16_t* rcoeff, int qp, int size);

// rec = clip(block + pblock) for a size x size block; block and pblock have
// row stride size, rec has row stride stride.
void reconstruct_block(const int16_t* block, const uint8_t* pblock, uint8_t* rec, int size, int stride);

// Adds the residual of one transform block of side size (coefficients
// coeffq, pitch size, nonzero only in the top-left n x n square) to its
// prediction; n 0: the prediction is the result, n 1: a DC-only block.
void add_transform_block(uint8_t* dst, int ds, const uint8_t* pred, int ps, const int16_t* coeffq,
                         int size, int qp, int n);

// The decoder's reconstruction kernels. Blocks are square, size 4 to 64;
// coefficient and residual blocks have row pitch size.
struct recon_dsp_t {
  // dequantize over the top-left n x n entries only (1 <= n <= size); the
  // rest of rcoeff is not written.
  void (*dequant)(const int16_t* coeff, int16_t* rcoeff, int qp, int size, int n);
  // dst = clip(pred + res); dst may be pred when the pitches agree.
  void (*add_residual)(uint8_t* dst, int dstride, const uint8_t* pred, int pstride,
                       const int16_t* res, int size);
  // dst = clip(pred + dc), the residual of a block with only a DC level.
  void (*add_dc)(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, int dc, int size);
};
// The table for the calling thread's CPU flags (common/simd.h).
const recon_dsp_t& recon_dsp();

void dequant_area_c(const int16_t* coeff, int16_t* rcoeff, int qp, int size, int n);
void add_residual_c(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, const int16_t* res,
                    int size);
void add_dc_c(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, int dc, int size);
#if defined(__x86_64__) || defined(__i386__)
void dequant_area_avx2(const int16_t* coeff, int16_t* rcoeff, int qp, int size, int n);
void add_residual_avx2(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, const int16_t* res,
                       int size);
void add_dc_avx2(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, int dc, int size);
#endif

}  // namespace vuro

#endif
