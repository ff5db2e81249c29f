// Decoder state records, handed to every decoding function.
#ifndef VURO_DEC_STATE_H
#define VURO_DEC_STATE_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/deblock.h"

namespace vuro {

struct stream_dec_t;      // bit reader, dec/getbits.h
struct block_recorder_t;  // block records on request, dec/block_recorder.h
struct parsed_frame_t;    // a frame parsed ahead of reconstruction, dec/frame_threads.h

// Header values of the frame being decoded.
struct frame_info_dec_t {
  int frame_type;  // 0 = I, 1 = P as read
  uint8_t qp;
  uint8_t qpb;  // QP of the current superblock
  int num_ref;
  int ref_array[17];
  int num_intra_modes;
  int decode_order_frame_num;
  int display_frame_num;
};

// Bit and block counters; [2] is indexed by frame type (0 = I, 1 = P),
// size class = log2(block size) - 3.
struct bit_count_t {
  uint32_t sequence_header;
  uint32_t frame_header[2];
  uint32_t super_mode[2];
  uint32_t mv[2];
  uint32_t intra_mode[2];
  uint32_t skip_idx[2];
  uint32_t coeff_y[2];
  uint32_t coeff_u[2];
  uint32_t coeff_v[2];
  uint32_t cbp[2];
  uint32_t clpf[2];
  uint32_t mode[2][4];
  uint32_t size[2][4];
  uint32_t size_and_mode[4][4];
  uint32_t frame_type[2];
  uint32_t super_mode_stat[4][10];  // P frames: size class, mode code
  uint32_t size_and_ref_idx[4][4];
  uint32_t bi_ref[16];  // ref_idx0 x num_ref + ref_idx1
};

struct decoder_info_t {
  frame_info_dec_t frame_info;
  yuv_frame_t* rec;
  yuv_frame_t* ref[17];
  stream_dec_t* stream;
  deblock_data_t* deblock_data;
  deblock_code_t* deblock_codes;  // beside deblock_data, may be null (made when needed)
  int width;
  int height;
  bit_count_t bit_count;
  int pb_split;
  int max_num_ref;
  int num_reorder_pics;
  int max_delta_qp;
  int deblocking;
  int clpf;
  int tb_split_enable;
  int mode;
  int ref_idx;
  int super_mode;
  int use_block_contexts;
  block_context_t* block_context;
  int bipred;
  int depth;
  block_recorder_t* recorder;  // block records, only when requested (null otherwise)
  parsed_frame_t* parsed;      // when set, blocks are parsed into it, not reconstructed
};

// The decoder's record of one block.
struct block_info_dec_t {
  block_pos_t block_pos;
  pred_data_t pred_data;
  int num_skip_vec;
  mvr_t mvr_skip[2];
  int tb_split;
  cbp_t cbp;
  int16_t* coeffq_y;
  int16_t* coeffq_u;
  int16_t* coeffq_v;
  // Per plane (y, u, v) and transform quarter (only [0] without a split):
  // side of the top-left square of the coefficients that can be nonzero,
  // 0 for none. Coefficients outside that square are not written.
  uint8_t nz[3][4];
  int delta_qp;
};

}  // namespace vuro

#endif
