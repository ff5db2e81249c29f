/*
 * Turns quantised levels back into coefficients and adds the resulting residual to a prediction,
 * clipping to 8 bits. add_transform_block picks the cheapest path from the extent of the nonzero
 * levels: a copy, one DC offset, or dequantisation, inverse transform and addition. Its kernels
 * come from a table chosen by the calling thread's CPU flags.
 */
#include "common/quant.h"

#include <cstring>

#include "common/common_block.h"
#include "common/simd.h"
#include "common/transform.h"

namespace vuro {

int32_t dequant_level(int level, int qp, int size) {
  // L must be at least 2, so size at least 4, or the rounding shift goes negative. For size 8 it
  // adds 2 and shifts by 2: a scaled 10 gives 3, and -10 gives -2.
  const int L = (int)log2i((uint32_t)size);
  // Multiplying by 2^qdiv rather than shifting keeps negative levels defined.
  return (level * gdequant_table[qp % 6] * (1 << (qp / 6)) + (1 << (L - 2))) >> (L - 1);
}

// Adds the residual of one transform block (nonzero square of side n) to
// its prediction; without coefficients the prediction is the result.
void add_transform_block(uint8_t* dst, int ds, const uint8_t* pred, int ps, const int16_t* coeffq,
                         int size, int qp, int n) {
  if (n == 0) {
    // Skipping the copy in place relies on ds and ps being equal.
    if (dst != pred) copy_rows(dst, ds, pred, ps, size, size);
    return;
  }
  if (n == 1) {
    // Wraps to 16 bits as the dequant kernels do, so 40000 becomes -25536 on either path.
    const int16_t dc = (int16_t)(uint16_t)(uint32_t)dequant_level(coeffq[0], qp, size);
    recon_dsp().add_dc(dst, ds, pred, ps, inverse_dc(dc), size);
    return;
  }
  // Rounds the nonzero area up, so n = 5 gives 8; levels beyond the first 16 rows and columns are
  // not read.
  const int k = n <= 4 ? 4 : n <= 8 ? 8 : 16;
  const int kk = k < size ? k : size;
  aligned_buf<int16_t, 64 * 64> rcoeff;
  aligned_buf<int16_t, 64 * 64> res;
  const recon_dsp_t& dsp = recon_dsp();  // looked up once for both kernels
  // Fills only the kk x kk corner of rcoeff, so the transform must get the same kk.
  dsp.dequant(coeffq, rcoeff.get(), qp, size, kk);
  inverse_transform_area(rcoeff.get(), res.get(), size, kk);
  dsp.add_residual(dst, ds, pred, ps, res.get(), size);
}

void dequantize(const int16_t* coeff, int16_t* rcoeff, int qp, int size) {
  const int L = (int)log2i((uint32_t)size);
  const int32_t scale = gdequant_table[qp % 6] * (1 << (qp / 6));
  const int32_t round = 1 << (L - 2);
  for (int i = 0; i < size * size; i++)
    rcoeff[i] = (int16_t)(uint16_t)(uint32_t)((coeff[i] * scale + round) >> (L - 1));
}

void reconstruct_block(const int16_t* block, const uint8_t* pblock, uint8_t* rec, int size, int stride) {
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++)
      rec[i * stride + j] = (uint8_t)clip255(block[i * size + j] + pblock[i * size + j]);
}

void dequant_area_c(const int16_t* coeff, int16_t* rcoeff, int qp, int size, int n) {
  const int L = (int)log2i((uint32_t)size);
  const int32_t scale = gdequant_table[qp % 6] * (1 << (qp / 6));
  const int32_t round = 1 << (L - 2);
  for (int r = 0; r < n; r++)
    for (int c = 0; c < n; c++)
      rcoeff[r * size + c] = (int16_t)(uint16_t)(uint32_t)((coeff[r * size + c] * scale + round) >> (L - 1));
}

void add_residual_c(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, const int16_t* res,
                    int size) {
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++)
      dst[i * dstride + j] = (uint8_t)clip255(res[i * size + j] + pred[i * pstride + j]);
}

// Matches add_residual_c with a residual of dc at each sample.
void add_dc_c(uint8_t* dst, int dstride, const uint8_t* pred, int pstride, int dc, int size) {
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++) dst[i * dstride + j] = (uint8_t)clip255(dc + pred[i * pstride + j]);
}

namespace {
void recon_dsp_fill(recon_dsp_t& t, unsigned flags) {
  t = {dequant_area_c, add_residual_c, add_dc_c};
#if defined(__x86_64__) || defined(__i386__)
  // Replaces the whole table, so the three kernels switch together.
  if (flags & CPU_AVX2) t = {dequant_area_avx2, add_residual_avx2, add_dc_avx2};
#endif
}
}  // namespace

const recon_dsp_t& recon_dsp() { return dsp_select<recon_dsp_t, recon_dsp_fill>(); }

}  // namespace vuro
