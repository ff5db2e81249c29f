// Coding of one picture: header, superblocks, in-loop filters, reference update.
#ifndef VURO_ENCODE_FRAME_H
#define VURO_ENCODE_FRAME_H

#include "enc/enc_state.h"

namespace vuro {

void encode_frame(encoder_info_t* encoder_info);

}  // namespace vuro

#endif
