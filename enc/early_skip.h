// Early skip: a block whose skip candidate leaves no significant residual
// coefficient is coded as skipped without any further mode decision.
#ifndef VURO_EARLY_SKIP_H
#define VURO_EARLY_SKIP_H

#include <cstdint>

#include "enc/enc_state.h"

namespace vuro {

// Quantiser step of a 4x4 transform at qp: 2^(qp/6 + 19) / gquant_table[qp % 6].
double early_skip_step(int qp);

// 1 when a coefficient of the top-left min(size, 16) square (pitch size)
// exceeds relative_threshold x 2^(qp/6 + 21 - log2 size) / gquant_table[qp % 6].
int check_early_skip_transform_coeff(const int16_t* coeff, int qp, int size,
                                     double relative_threshold);

// 1 when the residual orig - pblock of one piece (size 8 luma, 4 chroma)
// has a significant coefficient.
int check_early_skip_8x8_block(const encoder_info_t* encoder_info, const uint8_t* orig,
                               int orig_stride, int size, int qp, const uint8_t* pblock,
                               float early_skip_threshold);

// 1 when no piece of the block is significant with pred_data's prediction.
int check_early_skip_block(encoder_info_t* encoder_info, block_info_t* block_info,
                           const pred_data_t* pred_data);

// Trial-encodes every qualifying skip candidate; on success leaves the
// cheapest in block_info (pred_data, tb_param 0) and returns 1.
int search_early_skip_candidates(encoder_info_t* encoder_info, block_info_t* block_info);

}  // namespace vuro

#endif
