// Kernels of the encoder's quantiser.
#ifndef VURO_ENC_QUANT_KERNELS_H
#define VURO_ENC_QUANT_KERNELS_H

#include <cstdint>

namespace vuro {

// The largest scan[r * qsize + c] over the qsize x qsize coefficients
// coeff[r * stride + c] whose magnitude reaches amin (1 <= amin), or -1 when
// none does. qsize is 4, 8 or 16; scan holds values below 256.
using last_pos_fn = int (*)(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin);

// The sum of the squares of the qsize x qsize coefficients coeff[r * stride
// + c], wrapping as an unsigned 32-bit value. qsize is 4, 8 or 16.
using square_sum_fn = uint32_t (*)(const int16_t* coeff, int stride, int qsize);

// The sums of squared differences of the four quarters of a size x size
// block, orig (row stride ostride) against pred (row stride size), into
// ssd[0..3]: top left, top right, bottom left, bottom right. size is 8, 16,
// 32 or 64. A split transform asks each quarter whether it can take levels.
using quarter_ssd_fn = void (*)(const uint8_t* orig, int ostride, const uint8_t* pred, int size, uint32_t* ssd);

// The scan-order gather c[p] = coeff[off[p]] and the dead-zone levels
// q[p] = sign(c[p]) ((|c[p]| scale + o) >> shift2), o being offset0 when
// |c[p]| scale >> shift2 is 0, else offset_big, for p = 0..n-1
// (1 <= n <= 256). Returns the OR of the levels' magnitudes (nonzero when
// any level is). Writes nothing past position n - 1.
using quant_levels_fn = int32_t (*)(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n,
                                    int32_t scale, int shift2, int32_t offset0, int32_t offset_big);

// Plain forms fill the table; vector forms replace entries when enabled.
struct quant_dsp_t {
  last_pos_fn last_pos;
  square_sum_fn square_sum;
  quarter_ssd_fn quarter_ssd;
  quant_levels_fn levels;
};
// The table for the calling thread's CPU flags (common/simd.h).
const quant_dsp_t& quant_dsp();

int last_pos_plain(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin);
uint32_t square_sum_plain(const int16_t* coeff, int stride, int qsize);
void quarter_ssd_plain(const uint8_t* orig, int ostride, const uint8_t* pred, int size, uint32_t* ssd);
int32_t quant_levels_plain(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n, int32_t scale,
                          int shift2, int32_t offset0, int32_t offset_big);
#if defined(__x86_64__) || defined(__i386__)
void quarter_ssd_avx2(const uint8_t* orig, int ostride, const uint8_t* pred, int size, uint32_t* ssd);
int last_pos_sse41(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin);
int last_pos_avx2(const int16_t* coeff, int stride, int qsize, const uint16_t* scan, int32_t amin);
uint32_t square_sum_avx2(const int16_t* coeff, int stride, int qsize);
int32_t quant_levels_sse41(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n, int32_t scale,
                          int shift2, int32_t offset0, int32_t offset_big);
int32_t quant_levels_avx2(const int16_t* coeff, const int* off, int32_t* c, int32_t* q, int n, int32_t scale,
                          int shift2, int32_t offset0, int32_t offset_big);
#endif

}  // namespace vuro

#endif
