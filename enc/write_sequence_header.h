#ifndef VURO_WRITE_SEQUENCE_HEADER_H
#define VURO_WRITE_SEQUENCE_HEADER_H

#include "common/sequence_header.h"
#include "enc/putbits.h"

namespace vuro {

// Writes the 46 header bits. Fields that do not fit their bit widths stop
// through fatalerror rather than being cut to a different value.
void write_sequence_header(stream_t* stream, const sequence_header_t& sh);

}  // namespace vuro

#endif
