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
[[noreturn]] void quote_vlc_error(int n);
inline int log2_u64(uint64_t x) { return 63 - __builtin_clzll(x); }
}  // namespace detail

// The length put_vlc(n, cn) would write, computed without writing.
inline int quote_vlc(int n, uint32_t cn) {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      if (cn < (6u << n)) return n + 1 + (int)(cn >> n);
      return 7 - n + 2 * detail::log2_u64(cn - (5u << n));
    case 6:
    case 7:
      return n - 3 + (int)(cn >> (n - 4));
    case 8:
      if (cn > 2) detail::quote_vlc_error(8);
      return cn == 0 ? 1 : 2;
    case 9:
      if (cn == 0) return 3;
      if (cn <= 2) return 4;
      if (cn <= 10) return 5;
      return (int)(((uint64_t)cn + 5) >> 4) + 5;
    case 10:
      return 2 * detail::log2_u64((uint64_t)cn + 1) + 1;
    case 11:
      if (cn > 0xfffffff9u) detail::quote_vlc_error(11);
      return cn == 0 ? 1 : (cn == 1 ? 2 : (int)(cn >> 1) + 3);
    case 12:
      return cn < 4 ? (int)cn + 1 : 4;
    case 13:
      return cn < 6 ? (int)cn + 1 : 6;
    default:
      detail::quote_vlc_error(n);
  }
}

}  // namespace vuro

#endif
