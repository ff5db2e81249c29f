// The decoder context behind the public calls, for tests that replace the
// frame decoder.
#ifndef VURO_DEC_DECODER_CONTEXT_H
#define VURO_DEC_DECODER_CONTEXT_H

#include <new>

#include "dec/dec_state.h"
#include "vuro/decoder.h"

namespace vuro {

using frame_decoder_fn = void (*)(decoder_info_t* decoder_info);

// Replaces decode_frame for the frames still to come.
void set_frame_decoder(vuro_decoder* decoder, frame_decoder_fn decode);

// The check that opening a decoder makes of its settings (NULL: defaults).
bool decoder_settings_valid(const vuro_decoder_settings* settings);

// What opening a decoder or a segment decoder does: check the settings,
// allocate, keep the settings (NULL: defaults).
template <typename Context>
int open_decoder_context(Context** out, const vuro_decoder_settings* settings) {
  if (!out) return VURO_ERROR_INVALID_ARG;
  *out = nullptr;
  if (!decoder_settings_valid(settings)) return VURO_ERROR_INVALID_ARG;
  Context* d = new (std::nothrow) Context;
  if (!d) return VURO_ERROR_NOMEM;
  if (settings)
    d->settings = *settings;
  else
    vuro_decoder_default_settings(&d->settings);
  *out = d;
  return VURO_OK;
}

}  // namespace vuro

#endif
