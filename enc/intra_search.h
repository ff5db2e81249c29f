// Cheap choice of one intra mode by the SAD of its luma prediction.
#ifndef VURO_INTRA_SEARCH_H
#define VURO_INTRA_SEARCH_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

// org_y has pitch size; rec is the frame being reconstructed. Returns the
// least SAD and writes its mode; an equal SAD keeps the earlier candidate.
int search_intra_prediction_params(const uint8_t* org_y, const yuv_frame_t* rec,
                                   const block_pos_t* block_pos, int width, int height,
                                   int num_intra_modes, intra_mode_t* intra_mode);

// Ranks modes[0..*num_modes) by the luma SAD of their predictions and
// keeps the keep best (ties to the earlier entry) in their first order,
// setting *num_modes; returns the least SAD, its mode in least_mode. The
// modes are those of the caller's order (ascending), DC among them or not.
int rank_intra_modes(const uint8_t* org_y, const yuv_frame_t* rec, const block_pos_t* block_pos, int width,
                     int* modes, int* num_modes, int keep, intra_mode_t* least_mode);

}  // namespace vuro

#endif
