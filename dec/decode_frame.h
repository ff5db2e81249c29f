// Frame and block decoding.
#ifndef VURO_DECODE_FRAME_H
#define VURO_DECODE_FRAME_H

#include "dec/dec_state.h"

namespace vuro {

// Decodes the frame that starts at the reader's position into
// decoder_info->rec; rec, num_ref, display_frame_num and
// decode_order_frame_num are set by the caller. The filtered frame then
// goes, padded, into ref[16], which becomes ref[0]; the decoder context
// makes rec the picture area of ref[16], so nothing is copied.
void decode_frame(decoder_info_t* decoder_info);

// One quadtree node of side size at luma (ypos, xpos): its first code, the
// superblock QP delta, then its four children or its block.
// Stops a frame that has read past the end of the stream.
void check_within_stream(const decoder_info_t* decoder_info);

void process_block_dec(decoder_info_t* decoder_info, int size, int ypos, int xpos);

}  // namespace vuro

#endif
