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

// get_vlc0_limit a bit at a time, for any maxbit.
int get_vlc0_limit_bits(int maxbit, stream_dec_t* stream);

// Reads a truncated unary code: the number of zeros before a 1, at most
// maxbit; reads nothing and returns maxbit when maxbit <= 0.
inline int get_vlc0_limit(int maxbit, stream_dec_t* stream) {
  if (maxbit <= 0 || maxbit > 32) return get_vlc0_limit_bits(maxbit, stream);
  // The code has at most maxbit bits; counting the zeros of the look-ahead
  // avoids a branch per bit.
  need_bits(stream, maxbit);
  const uint64_t c = stream->cache;
  const int z = c ? __builtin_clzll(c) : 64;
  if (z >= maxbit) {
    skip_bits(stream, maxbit);
    return maxbit;
  }
  skip_bits(stream, z + 1);
  return z;
}

// Family k (0 to 5) code at the top of a look-ahead word c holding avail
// bits: its length, with the code number in *v; 0 when the word does not
// settle it (a long escape, or an error), which get_vlc then reads.
inline int vlc_k_code(uint64_t c, int avail, int k, uint32_t* v) {
  if (c >> 58) {
    // Up to 5 zeros, the 1 and k value bits: 1 and the value are the top
    // of the code.
    const int z = __builtin_clzll(c);
    const int len = z + 1 + k;
    *v = (uint32_t)(c >> (64 - len)) - (1u << k) + ((uint32_t)z << k);
    return len;
  }
  if (!c) return 0;
  // Escape: 6 zeros, then z2 zeros and k + z2 + 1 bits from the 1 on.
  const int z2 = __builtin_clzll(c) - 6;
  const int len = 7 + k + 2 * z2;
  if (z2 > 20 || len > avail) return 0;
  *v = (uint32_t)((c << (6 + z2)) >> (64 - (k + z2 + 1))) + (5u << k);
  return len;
}

// Family 10 the same way.
inline int vlc_10_code(uint64_t c, int avail, uint32_t* v) {
  if (!c) return 0;
  const int len = 2 * __builtin_clzll(c) + 1;
  if (len > avail || len > 57) return 0;
  *v = (uint32_t)(c >> (64 - len)) - 1;
  return len;
}

// get_vlc of families 0 to 5 (k) and 10 over a reader R, read from the
// look-ahead when it holds the code. R has cache and incnt as the stream
// reader has them, need(n) and skip(n) on them, and vlc_slow(n): get_vlc
// at its position.
template <typename R>
inline uint32_t read_vlc_k(R& r, int k) {
  // The longest code before the escape: 5 zeros, the 1 and 5 bits.
  r.need(11);
  if (!(r.cache >> 58)) r.need(52);
  uint32_t v;
  const int len = vlc_k_code(r.cache, r.incnt, k, &v);
  if (!len) return r.vlc_slow(k);
  r.skip(len);
  return v;
}

template <typename R>
inline uint32_t read_vlc_10(R& r) {
  r.need(29);
  uint32_t v;
  const int len = vlc_10_code(r.cache, r.incnt, &v);
  if (!len) return r.vlc_slow(10);
  r.skip(len);
  return v;
}

// The stream reader as such an R.
struct stream_regs {
  stream_dec_t* s;
  uint64_t& cache;
  int& incnt;
  explicit stream_regs(stream_dec_t* st) : s(st), cache(st->cache), incnt(st->incnt) {}
  void need(int n) { need_bits(s, n); }
  void skip(int n) { skip_bits(s, n); }
  uint32_t vlc_slow(int n) { return get_vlc(n, s); }
};

inline uint32_t get_vlc_k(int k, stream_dec_t* stream) {
  stream_regs r(stream);
  return read_vlc_k(r, k);
}

inline uint32_t get_vlc_10(stream_dec_t* stream) {
  stream_regs r(stream);
  return read_vlc_10(r);
}

}  // namespace vuro

#endif
