#include "dec/decode_frame.h"

namespace vuro {

// Frame decoding arrives with the block layer; until then a stream with
// frames cannot be decoded.
void decode_frame(decoder_info_t* decoder_info) { fatalerror("Frame decoding is not available."); }

}  // namespace vuro
