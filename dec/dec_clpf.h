// Decoder side of the constrained low-pass filter.
#ifndef VURO_DEC_CLPF_H
#define VURO_DEC_CLPF_H

#include <cstdint>
#include <vector>

#include "dec/dec_state.h"

namespace vuro {

// For a frame that takes part (filter on in the sequence, display number
// a multiple of 4): reads one flag per eligible whole superblock, counts
// them in bit_count.clpf and filters rec. Other frames are left alone.
// Runs after deblocking, before the reference copy.
void clpf_frame(decoder_info_t* decoder_info);

// The same flags and counters without filtering: flags gets one entry per
// whole superblock in raster order (1 filter, 0 not, -1 no flag), or none
// when the frame does not take part.
void clpf_read_flags(decoder_info_t* decoder_info, std::vector<int8_t>* flags);

}  // namespace vuro

#endif
