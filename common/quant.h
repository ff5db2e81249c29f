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

}  // namespace vuro

#endif
