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

// get_vlc of families 0 to 5 (k) and 10, with the common short codes read
// straight from the look-ahead; the others, and every error, take get_vlc.
inline uint32_t get_vlc_k(int k, stream_dec_t* stream) {
  // The longest code before the escape: 5 zeros, the 1 and 5 bits.
  need_bits(stream, 11);
  const uint64_t c = stream->cache;
  if (!(c >> 58)) return get_vlc(k, stream);
  const int z = __builtin_clzll(c);
  const int len = z + 1 + k;
  // The top len bits are 1 followed by the k value bits.
  const uint32_t v = (uint32_t)(c >> (64 - len)) - (1u << k) + ((uint32_t)z << k);
  skip_bits(stream, len);
  return v;
}

inline uint32_t get_vlc_10(stream_dec_t* stream) {
  need_bits(stream, 29);
  const uint64_t c = stream->cache;
  // Up to 14 zeros: the code then has 2z + 1 <= 29 bits.
  if (!(c >> 49)) return get_vlc(10, stream);
  const int len = 2 * __builtin_clzll(c) + 1;
  const uint32_t v = (uint32_t)(c >> (64 - len)) - 1;
  skip_bits(stream, len);
  return v;
}

}  // namespace vuro

#endif
