// The decoder context behind the public calls, for tests that replace the
// frame decoder.
#ifndef VURO_DEC_DECODER_CONTEXT_H
#define VURO_DEC_DECODER_CONTEXT_H

#include "dec/dec_state.h"
#include "vuro/decoder.h"

namespace vuro {

using frame_decoder_fn = void (*)(decoder_info_t* decoder_info);

// Replaces decode_frame for the frames still to come.
void set_frame_decoder(vuro_decoder* decoder, frame_decoder_fn decode);

// The check that opening a decoder makes of its settings (NULL: defaults).
bool decoder_settings_valid(const vuro_decoder_settings* settings);

}  // namespace vuro

#endif
