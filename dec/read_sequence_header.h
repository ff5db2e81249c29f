#ifndef VURO_READ_SEQUENCE_HEADER_H
#define VURO_READ_SEQUENCE_HEADER_H

#include "common/sequence_header.h"
#include "dec/getbits.h"

namespace vuro {

// Reads the 46 header bits, fields in stream order, without judging them.
void read_sequence_header(stream_dec_t* stream, sequence_header_t* sh);

// Stops through fatalerror when the header cannot describe a stream this
// decoder can set up: a picture size of 0 or not a multiple of 8, a
// picture whose decoder buffers would pass 3 GiB (more than 8K needs), or a group size without
// a frame order.
void check_sequence_header(const sequence_header_t& sh);

// Bytes of frame buffers and side information the decoder holds for a
// picture of this size.

}  // namespace vuro

#endif
