// Quadtree partitioning of a superblock and the choice of each block's
// coding by trial encodings and rate-distortion cost.
#ifndef VURO_MODE_DECISION_H
#define VURO_MODE_DECISION_H

#include <cstdint>

#include "enc/enc_state.h"
#include "enc/encode_block.h"
#include "enc/motion_estimate.h"

namespace vuro {

// tb_param values an inter trial takes: from -1 (no residual) only at
// speed 0, up to the transform split only for an unpartitioned block.
struct tb_range_t {
  int lo, hi;
};
tb_range_t inter_tb_range(int encoder_speed, int part, int max_num_tb_part);

// Codes the block of side size at (ypos, xpos) with block QP qp, leaving its
// cheapest coding in the stream, the reconstruction and the side
// information; returns its cost (0 for a block outside the picture).
// parent_mv: the whole-block vector per reference of the block this one is
// a quarter of, where -me_parent may start the search from it.
// Where a block's whole-block searches go (own, as quarter own_quarter of
// its parent's) and where those of its own quarters are (see
// quarter_searches_t); either may be null.
struct block_searches_t {
  quarter_searches_t* own;
  int own_quarter;
  const quarter_searches_t* quarters;
};
// searches, when given, is where the block keeps its whole-block searches.
uint32_t process_block(encoder_info_t* encoder_info, int size, int ypos, int xpos, int qp,
                       const mv_t* parent_mv = nullptr, const block_searches_t* searches = nullptr);

// Best whole-block coding of block_info: leaves pred_data, tb_param and mvp
// of the winner in block_info; writes nothing to the stream. mvcand holds the
// block's four search candidates (taken with its predictor in mvp).
// found_mv, when given, receives the whole-block vector of each reference.
// With kept, the trials code into its two halves in turn, the best kept,
// so that the winner need not be coded again (best -1: none won).
struct block_trials_t {
  yuv_block_t rec[2];
  block_coding_t coding[2];
  int best;
};
// searches, when given, keeps the block's whole-block searches and offers
// those of its quarters.
uint32_t mode_decision_rdo(encoder_info_t* encoder_info, block_info_t* block_info,
                           const mv_t* mvcand, const mv_t* parent_mv = nullptr,
                           mv_t* found_mv = nullptr, block_trials_t* kept = nullptr,
                           const block_searches_t* searches = nullptr);

}  // namespace vuro

#endif
