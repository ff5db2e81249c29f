// Readers of the frame header, the superblock layer and the block layer.
// Every value that could index a table or a frame is checked where it is
// read; a damaged stream stops with one fatal_error naming the value.
#ifndef VURO_READ_BITS_H
#define VURO_READ_BITS_H

#include "common/common_block.h"
#include "dec/dec_state.h"

namespace vuro {

struct stream_dec_t;

// Reads the frame header into frame_info (num_ref set by the caller), sets
// qp and qpb and adds to the frame header counters.
void read_frame_header(decoder_info_t* decoder_info);

// Reads the first code of a quadtree node of a non-I frame that fits the
// picture (the super-mode code, block context in decoder_info), sets mode
// and ref_idx of decoder_info and returns 1 for a split.
int decode_super_mode(decoder_info_t* decoder_info, int size);

// Superblock QP delta.
int read_delta_qp(stream_dec_t* stream);

// Reads the block after its super-mode code and QP delta into block_info
// (block_pos and the coefficient arrays set by the caller: luma size x size,
// chroma size/2 x size/2) and adds to the counters. Only the coded
// top-left squares of coded transform blocks are written, their nonzero
// extents go to nz. Returns 0.
int read_block(decoder_info_t* decoder_info, stream_dec_t* stream, block_info_dec_t* block_info,
               int frame_type);

// One vector difference, x then y, added to mvp in 16-bit arithmetic.
void read_mv(stream_dec_t* stream, mv_t* mv, const mv_t* mvp);

}  // namespace vuro

#endif
