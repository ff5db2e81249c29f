// Vector prediction, merge and skip candidates and the neighbour contexts
// of the mode code, all derived from the per-4x4 side information of
// already coded blocks. Encoder and decoder call these at the same points.
#ifndef VURO_MVPRED_H
#define VURO_MVPRED_H

#include "common/common_block.h"

namespace vuro {

// Predicted vector for a block at luma (ypos, xpos): the component-wise
// median of three list-0 neighbour vectors. deblock_data holds one record
// per 4x4 luma unit, width/4 units per row.
mv_t get_mv_pred(int ypos, int xpos, int width, int height, int size,
                 const deblock_data_t* deblock_data);

// Fill mvb_skip[0] and, when the second differs, mvb_skip[1]; return the
// number of candidates (1 or 2). Skip blocks below 64x64 always get the
// single zero candidate (mvb_skip[1] untouched).
int get_mv_merge(int yposY, int xposY, int width, int height, int size,
                 const deblock_data_t* deblock_data, mvb_t* mvb_skip);
int get_mv_skip(int yposY, int xposY, int width, int height, int size,
                const deblock_data_t* deblock_data, mvb_t* mvb_skip);

// Sets split, cbp and index of block_context from the left and upper
// units, or -1 in all three when enable is 0 or the block touches the
// top/left eight rows and columns or reaches the bottom/right edge.
void find_block_contexts(int ypos, int xpos, int height, int width, int size,
                         const deblock_data_t* deblock_data, block_context_t* block_context,
                         int enable);

}  // namespace vuro

#endif
