// Frame encoding.
#ifndef VURO_ENC_ENCODE_FRAME_H
#define VURO_ENC_ENCODE_FRAME_H

#include "enc/enc_state.h"

namespace vuro {

// Codes the picture in encoder_info->orig as described by frame_info
// into the stream, leaves its reconstruction in rec and makes it the
// newest reference. lambda is set here.
void encode_frame(encoder_info_t* encoder_info);

}  // namespace vuro

#endif
