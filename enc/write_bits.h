// Writers of the frame header, the superblock layer and the block layer.
#ifndef VURO_WRITE_BITS_H
#define VURO_WRITE_BITS_H

#include <cstdint>

#include "common/block_syntax.h"
#include "common/common_block.h"
#include "enc/enc_state.h"

namespace vuro {

struct stream_t;
struct bit_counter_t;

// Lengths of coefficient blocks counted already, 0 where not known: a
// whole plane's in entry 0, a split's quarters in entries 0 to 3.
struct coeff_bits_t {
  int y[4], u[4], v[4];
};

// Everything the block writer needs, filled by block encoding.
struct write_data_t {
  block_mode_t mode;
  intra_mode_t intra_mode;
  mv_t mvp;  // predictor of MODE_INTER and MODE_BIPRED vectors
  // With a split transform each member is a 4-bit mask, bit 3 the top-left
  // quarter, 2 top-right, 1 bottom-left, 0 bottom-right (8x8 blocks keep
  // plain chroma flags, their chroma is not split).
  cbp_t* cbp;
  // With a split transform the quarters lie one after the other,
  // top-left, top-right, bottom-left, bottom-right.
  int16_t* coeffq_y;
  int16_t* coeffq_u;
  int16_t* coeffq_v;
  uint8_t size;
  int skip_idx;
  int num_skip_vec;  // 1 to 4
  mv_t mv_arr[4];    // MODE_INTER, per quarter
  mv_t mv_arr0[4];   // MODE_BIPRED, entry 0 used
  mv_t mv_arr1[4];
  int ref_idx0;
  int ref_idx1;
  int max_num_pb_part;
  int max_num_tb_part;
  int tb_part;
  int pb_part;
  int frame_type;
  int num_ref;
  int ref_idx;  // MODE_INTER
  int num_intra_modes;
  int delta_qp;
  int max_delta_qp;
  block_context_t* block_context;
  int enable_bipred;
  int encode_rectangular_size;  // not read by the writer
  // Read only when counting; null: every coefficient block is counted.
  const coeff_bits_t* known_bits;
};

// Frame header: type, qp, intra mode count and num_ref reference entries.
// Returns the number of bits written.
int write_frame_header(stream_t* stream, const frame_info_t* frame_info);

// Split code of a quadtree node that is split: the I-frame split flag, the
// border bit of a node that does not fit, or the split value of the
// super-mode code (size above 8) with the node's context. Returns the bits.
int write_split_code(stream_t* stream, int frame_type, int fits, int size,
                     const block_context_t* block_context);

// Superblock QP delta: magnitude with VLC 0, then a sign bit (1 = negative)
// when nonzero. Returns the number of bits written.
int write_delta_qp(stream_t* stream, int delta_qp);

// Super-mode code of a block (the split flag 0 in I frames).
void write_super_mode(stream_t* stream, const write_data_t* write_data);

// One vector difference mv - mvp, x then y, in 16-bit arithmetic.
void write_mv(stream_t* stream, const mv_t* mv, const mv_t* mvp);

// The whole block: super-mode code, the delta of a non-skip 64x64 block,
// the mode's elements, pattern and coefficients. Returns the bits written.
int write_block(stream_t* stream, const write_data_t* write_data);
// The same length, counted without writing.
int write_block(bit_counter_t* count, const write_data_t* write_data);

}  // namespace vuro

#endif
