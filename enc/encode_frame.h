// Frame encoding.
#ifndef VURO_ENC_ENCODE_FRAME_H
#define VURO_ENC_ENCODE_FRAME_H

#include <cstdint>

#include "enc/enc_state.h"

namespace vuro {

// Codes the picture in encoder_info->orig as described by frame_info
// into the stream, leaves its reconstruction in rec and makes it the
// newest reference. lambda is set here.
void encode_frame(encoder_info_t* encoder_info);

// Superblock QP: trial(q) for q from max(0, qp - max_delta_qp) up to qp;
// the first q of lowest cost wins, and qp when no cost is below 2^30.
template <typename Trial>
int search_superblock_qp(int qp, int max_delta_qp, Trial trial) {
  uint32_t min_cost = 1u << 30;
  int chosen = qp;
  for (int q = qp - max_delta_qp < 0 ? 0 : qp - max_delta_qp; q <= qp; q++) {
    uint32_t cost = trial(q);
    if (cost < min_cost) {
      min_cost = cost;
      chosen = q;
    }
  }
  return chosen;
}

}  // namespace vuro

#endif
