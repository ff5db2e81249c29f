// Prediction, reconstruction and side information of one decoded block.
#ifndef VURO_DECODE_BLOCK_H
#define VURO_DECODE_BLOCK_H

#include <cstdint>

#include "dec/dec_state.h"

namespace vuro {

// Reads one block (after its super-mode code) and reconstructs it.
void decode_block(decoder_info_t* decoder_info, int size, int ypos, int xpos);

struct parsed_block_t;

// Reads one block as decode_block does and appends it to
// decoder_info->parsed instead of reconstructing it.
void parse_block(decoder_info_t* decoder_info, int size, int ypos, int xpos);

// Prediction and residual of a block read before; qp is its superblock's.
void reconstruct_decoded_block(decoder_info_t* decoder_info, const block_info_dec_t& block_info, int qp);

// The same for a parsed block whose coefficients start at coeffs.
void reconstruct_parsed_block(decoder_info_t* decoder_info, const parsed_block_t& block, const int16_t* coeffs);

// Asks for the reference lines the block's prediction reads.
void prefetch_references(const decoder_info_t* decoder_info, const block_info_dec_t& block_info);

// Dequantises, inverse transforms and adds one plane's residual to its
// prediction; with tb_split the four quarters are transformed separately.
void decode_and_reconstruct_block(uint8_t* rec, int stride, int size, int qp, uint8_t* pblock,
                                  int16_t* coeffq, int tb_split);

// Records a block in the side information of the units it covers.
void copy_deblock_data(decoder_info_t* decoder_info, block_info_dec_t* block_info);

}  // namespace vuro

#endif
