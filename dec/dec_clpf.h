// Decoder side of the constrained low-pass filter.
#ifndef VURO_DEC_CLPF_H
#define VURO_DEC_CLPF_H

#include "dec/dec_state.h"

namespace vuro {

// For a frame that takes part (filter on in the sequence, display number
// a multiple of 4): reads one flag per eligible whole superblock, counts
// them in bit_count.clpf and filters rec. Other frames are left alone.
// Runs after deblocking, before the reference copy.
void clpf_frame(decoder_info_t* decoder_info);

}  // namespace vuro

#endif
