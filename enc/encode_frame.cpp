#include "enc/encode_frame.h"

namespace vuro {

// Placeholder until frame encoding exists: writes no bits and leaves rec
// and the references untouched.
void encode_frame(encoder_info_t* encoder_info) { (void)encoder_info; }

}  // namespace vuro
