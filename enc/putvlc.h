// Variable-length code families 0 to 13 and the truncated unary code,
// writing side.
#ifndef VURO_PUTVLC_H
#define VURO_PUTVLC_H

#include <cstdint>

#include "enc/putbits.h"

namespace vuro {

// Writes code number cn with family n (0..13); returns the bits written.
int put_vlc(int n, uint32_t cn, stream_t* stream);

// Truncated unary: c zeros and a 1 when c < maxbit, maxbit zeros when
// c == maxbit; nothing when maxbit <= 0. Returns the bits written.
int put_vlc0_limit(int maxbit, int c, stream_t* stream);

namespace detail {
[[noreturn]] void vlc_error(int n);
[[noreturn]] void vlc_table_error();
[[noreturn]] void unary_range_error();
inline int log2_u64(uint64_t x) { return 63 - __builtin_clzll(x); }
}  // namespace detail

// One code word: zeros zero bits, then the low nbits (<= 64) of value.
struct vlc_code_t {
  uint32_t zeros;
  unsigned nbits;
  uint64_t value;
};

// The code word of cn in family n (0..13); stops through fatalerror for a
// code number the family cannot carry or an unknown family.
inline vlc_code_t vlc_code(int n, uint32_t cn) {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      const unsigned k = (unsigned)n;
      if (cn < (6u << k)) return {cn >> k, k + 1, (1u << k) | (cn & low_mask(k))};
      // Escape: six zeros, then EGk(cn - 6 x 2^k), whose value part is
      // cn - 6 x 2^k + 2^k.
      const uint32_t t = cn - (5u << k);
      const unsigned m = (unsigned)detail::log2_u64(t);
      return {6 + m - k, m + 1, t};
    }
    case 6:
    case 7: {
      const unsigned k = (unsigned)n - 4;
      return {cn >> k, k + 1, (1u << k) | (cn & low_mask(k))};
    }
    case 8:
      if (cn > 2) detail::vlc_error(8);
      return cn == 0 ? vlc_code_t{0, 1, 1} : vlc_code_t{1, 1, cn == 1};
    case 9: {
      if (cn == 0) return {0, 3, 4};
      if (cn <= 2) return {0, 4, 9 + cn};
      if (cn <= 10) return {0, 5, 24 + (cn - 3)};
      const uint64_t t = (uint64_t)cn + 5;
      return {(uint32_t)(t >> 4), 5, 16 | (t & 15)};
    }
    case 10: {
      const uint64_t t = (uint64_t)cn + 1;
      const unsigned m = (unsigned)detail::log2_u64(t);
      return {m, m + 1, t};
    }
    case 11:
      if (cn > 0xfffffff9u) detail::vlc_error(11);
      if (cn <= 1) return {cn, 1, 1};
      return {(cn >> 1) + 1, 2, 2 | (cn & 1)};
    case 12:
    case 13: {
      const uint32_t maxc = n == 12 ? 4 : 6;
      return cn < maxc ? vlc_code_t{cn, 1, 1} : vlc_code_t{maxc, 0, 0};
    }
    default:
      detail::vlc_error(n);
  }
}

// The length of cn in family k (0..5), as quote_vlc(k, cn) without the
// choice of family: the coefficient layer's levels and code numbers.
inline int vlc_length_k(unsigned k, uint32_t cn) {
  if (cn < (6u << k)) return (int)((cn >> k) + k + 1);
  const unsigned m = (unsigned)detail::log2_u64(cn - (5u << k));
  return (int)(2 * m + 7 - k);
}

// The length put_vlc(n, cn) would write, computed without writing.
inline int quote_vlc(int n, uint32_t cn) {
  const vlc_code_t c = vlc_code(n, cn);
  return (int)(c.zeros + c.nbits);
}

// The same as put_vlc and put_vlc0_limit, counting instead of writing
// (with the same checks).
inline int put_vlc(int n, uint32_t cn, bit_counter_t* count) {
  if (n < 0 || n > 13) detail::vlc_table_error();
  const int len = quote_vlc(n, cn);
  count->bits += len;
  return len;
}
inline int put_vlc0_limit(int maxbit, int c, bit_counter_t* count) {
  if (maxbit <= 0) return 0;
  if (c < 0 || c > maxbit) detail::unary_range_error();
  const int len = c < maxbit ? c + 1 : maxbit;
  count->bits += len;
  return len;
}

}  // namespace vuro

#endif
