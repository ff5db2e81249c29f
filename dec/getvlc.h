// Variable-length code families 0 to 13 and the truncated unary code,
// reading side.
#ifndef VURO_GETVLC_H
#define VURO_GETVLC_H

#include <cstdint>

#include "dec/getbits.h"

namespace vuro {

// Reads one code number of family n. A code longer than any code of the
// family can be (for instance a zero run in a damaged stream) stops
// through fatalerror. An unknown family prints a note and returns 0.
uint32_t get_vlc(int n, stream_dec_t* stream);

// Reads a truncated unary code: the number of zeros before a 1, at most
// maxbit; reads nothing and returns maxbit when maxbit <= 0.
int get_vlc0_limit(int maxbit, stream_dec_t* stream);

}  // namespace vuro

#endif
