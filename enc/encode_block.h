// Coding of one block in one given mode, its rate-distortion cost, and the
// copies between frame, block buffers and side information.
#ifndef VURO_ENCODE_BLOCK_H
#define VURO_ENCODE_BLOCK_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"
#include "enc/enc_state.h"
#include "enc/write_bits.h"

namespace vuro {

// The chroma coding of an 8x8 block's prediction at one QP: its chroma is
// not split, so the trials with and without the luma split code it alike.
struct chroma_coded_t {
  bool valid = false;
  int qp;
  int cbp_u, cbp_v;
  uint32_t dist[2];
  int16_t cq_u[16], cq_v[16];
  uint8_t u[16], v[16];
};

// The last inter predictions (luma and both chroma planes, pitch size and
// size / 2) of each block size, with what they were made from: the trials
// of a block and its final coding predict the same vectors several times.
// Valid for one frame (the references and their signs are the frame's).
struct inter_pred_cache_t {
  struct key_t {
    int ypos, xpos, size, quarters, bi, ref0, ref1;
    mv_t mv0[4], mv1[4];
  };
  // The residual coding of a prediction at one QP and transform split,
  // which depends on nothing else within the frame (merge candidates and
  // the searched vector often coincide).
  struct coded_t {
    bool valid = false;
    int qp, tb_split;
    cbp_t cbp;
    uint32_t dist[3];
    aligned_buf<int16_t, 64 * 64> cq_y;
    aligned_buf<int16_t, 32 * 32> cq_u, cq_v;
    aligned_buf<uint8_t, 64 * 64> y;
    aligned_buf<uint8_t, 32 * 32> u, v;
  };
  struct entry_t {
    bool valid = false;
    key_t key;
    aligned_buf<uint8_t, 64 * 64> y;
    aligned_buf<uint8_t, 32 * 32> u, v;
    // Of each plane against the block's original (UINT32_MAX: not measured).
    uint32_t ssd[3];
    coded_t coded;
    chroma_coded_t chroma;
  };
  static constexpr int WAYS = 4;
  entry_t entry[4][WAYS];  // by log2(size) - 3
  int next[4] = {0, 0, 0, 0};
};

// One intra prediction of a block (luma, both chroma planes at pitch size
// and size / 2): the trials of a block code the same mode with and without
// the transform split.
struct intra_pred_t {
  bool valid = false;
  intra_mode_t mode;
  aligned_buf<uint8_t, 64 * 64> y;
  aligned_buf<uint8_t, 32 * 32> u, v;
  chroma_coded_t chroma;
  // The block's edges in each plane, the same for every mode it tries.
  bool edges_valid = false;
  intra_edges_t edges[3];
};

// What encode_block hands to the writer, so that the block can be written
// again without being coded again: write_block(stream, &wd) writes the
// same bits (wd points into this record).
struct block_coding_t {
  aligned_buf<int16_t, 64 * 64> cq_y;
  aligned_buf<int16_t, 32 * 32> cq_u, cq_v;
  cbp_t cbp;  // as written (the split's masks)
  write_data_t wd;
};

// Predicts, codes and reconstructs the block into block_info->rec_block,
// writes its syntax to stream and returns the number of bits written
// (counted only, with no stream: a trial needs no more).
// tb_param: -1 no residual, 0 one transform per plane, 1 luma split.
// coding, when given, keeps what was written.
int encode_block(encoder_info_t* encoder_info, stream_t* stream, block_info_t* block_info,
                 pred_data_t* pred_data, block_mode_t mode, int tb_param,
                 block_coding_t* coding = nullptr);

// Writes a block that encode_block coded into coding again and sets the
// coded-block pattern of block_info as encode_block did; returns the bits.
int write_coded_block(stream_t* stream, block_info_t* block_info, const block_coding_t* coding);

// Codes one plane; returns its coded-block pattern (a 4-bit mask, top-left
// quarter in bit 3, with tb_split). fast selects the reduced large transforms.
// Of a transform block above 16x16 only the coded top-left 16x16 of coeffq
// is set.
// dist, when given, is set to the SSD of rec against orig where the coding
// measured it, else to UINT32_MAX. pred_ssd, when given, is the SSD of
// pblock against orig where known (UINT32_MAX: not yet, set where measured).
// coeff_bits, when given, receives write_coeff's length of each coded block
// (entry 0, or the quarters' entries 0 to 3 with tb_split); entries of
// blocks without levels are not set.
int encode_and_reconstruct_block(const uint8_t* orig, int orig_stride, int size, int qp,
                                 const uint8_t* pblock, int16_t* coeffq, uint8_t* rec,
                                 int frame_type, int chroma_flag, int tb_split, int rdoq,
                                 int fast, uint32_t* dist = nullptr, uint32_t* pred_ssd = nullptr,
                                 int* coeff_bits = nullptr);

void get_residual(int16_t* block, const uint8_t* pblock, const uint8_t* orig, int size,
                  int orig_stride);

// SSD of the three planes (chroma at half size and stride) plus the rate
// term int(lambda * nbits + 0.5).
// known, when given, holds SSDs already known (UINT32_MAX: to be measured).
uint32_t cost_calc(const yuv_block_t* org_block, const yuv_block_t* rec_block, int stride,
                   int width, int height, int nbits, double lambda, const uint32_t* known = nullptr);

// Visible part of the block only.
void copy_frame_to_block(yuv_block_t* block, const yuv_frame_t* frame, const block_pos_t* block_pos);
void copy_block_to_frame(yuv_frame_t* frame, const yuv_block_t* block, const block_pos_t* block_pos);

// Records the finished block in the side information of its visible units.
void copy_deblock_data(encoder_info_t* encoder_info, const block_info_t* block_info);

// sign for a reference: it lies in the future of the frame being coded.
inline int ref_sign(const encoder_info_t* encoder_info, const yuv_frame_t* ref) {
  return encoder_info->rec->frame_num < ref->frame_num;
}
// Prediction data of skip or merge candidate idx.
inline void pred_from_candidate(pred_data_t* pd, const mvb_t& c, int idx, block_mode_t mode) {
  pd->mode = mode;
  pd->skip_idx = idx;
  pd->PBpart = PART_NONE;
  for (int q = 0; q < 4; q++) {
    pd->mv_arr0[q] = mv_t{c.x0, c.y0};
    pd->mv_arr1[q] = mv_t{c.x1, c.y1};
  }
  pd->ref_idx0 = c.ref_idx0;
  pd->ref_idx1 = c.ref_idx1;
  pd->dir = c.dir;
}
inline yuv_frame_t* ref_frame(const encoder_info_t* encoder_info, int ref_idx) {
  return encoder_info->ref[encoder_info->frame_info.ref_array[ref_idx]];
}

// Before ref is read for the rows ypos to ypos + h with vertical vectors
// of at most reach_y quarter samples either way (interpolation included):
// a reference still being made beside this frame must be final that far.
inline void wait_reference(const encoder_info_t* ei, const yuv_frame_t* ref, int ypos, int h, int reach_y) {
  const ref_progress_t* p = ei->pending_ref;
  if (p && p->frame == ref) p->wait(ypos + h + (reach_y < 0 ? -reach_y : reach_y) / 4 + 8);
}

}  // namespace vuro

#endif
