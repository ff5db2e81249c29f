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

}  // namespace vuro

#endif
