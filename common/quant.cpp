#include "common/quant.h"

#include "common/common_block.h"

namespace vuro {

int32_t dequant_level(int level, int qp, int size) {
  const int L = (int)log2i((uint32_t)size);
  // Multiplying by 2^qdiv rather than shifting keeps negative levels defined.
  return (level * gdequant_table[qp % 6] * (1 << (qp / 6)) + (1 << (L - 2))) >> (L - 1);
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

}  // namespace vuro
