// The encoder context behind the public calls, for tests that replace the
// frame coder.
#ifndef VURO_ENC_ENCODER_CONTEXT_H
#define VURO_ENC_ENCODER_CONTEXT_H

#include "enc/enc_state.h"
#include "vuro/encoder.h"

namespace vuro {

using encode_frame_fn = void (*)(encoder_info_t* encoder_info);

// Replaces encode_frame for the frames still to come.
void set_frame_coder(vuro_encoder* encoder, encode_frame_fn encode);

// Calls check before each superblock of the frames still to come (it may
// throw to make the frame fail).
void set_superblock_check(vuro_encoder* encoder, void (*check)(const encoder_info_t*, int ypos, int xpos));

// Rows of a frame beside another start without waiting for the reference
// lines they may reach: only the waits of the reads hold them.
void set_eager_rows(vuro_encoder* encoder);

}  // namespace vuro

#endif
