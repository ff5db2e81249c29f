#include "dec/getvlc.h"

#include <cstdio>

#include "common/common_block.h"

namespace vuro {

namespace {
[[noreturn]] void too_long() { fatalerror("Invalid variable-length code: too many leading zeros."); }

// Consumes a run of zeros up to (not including) the next 1 and returns
// its length; a run longer than limit stops. Counts 32 bits a step so that
// a long zero tail costs little.
uint32_t count_zeros(stream_dec_t* s, uint32_t limit) {
  uint32_t z = 0;
  for (;;) {
    uint32_t w = showbits(s, 32);
    if (w == 0) {
      if (limit - z < 32) too_long();
      getbits(s, 32);
      z += 32;
      continue;
    }
    int lz = __builtin_clz(w);
    if ((uint32_t)lz > limit - z) too_long();
    getbits(s, lz);
    return z + (uint32_t)lz;
  }
}

// Reads n bits, 0 <= n <= 64.
uint64_t getbits64(stream_dec_t* s, int n) {
  if (n <= 32) return getbits(s, n);
  uint64_t hi = getbits(s, n - 32);
  return (hi << 32) | getbits(s, 32);
}

uint32_t checked(uint64_t v) {
  if (v > 0xffffffffu) fatalerror("Invalid variable-length code: code number too large.");
  return (uint32_t)v;
}
}  // namespace

uint32_t get_vlc(int n, stream_dec_t* s) {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      for (uint32_t zeros = 0; zeros < 6; zeros++) {
        if (getbits1(s)) return (zeros << n) + getbits(s, n);
      }
      // Escape: EGk with k + z + 1 value bits, which fit in 32.
      uint32_t z = count_zeros(s, 31 - n);
      uint64_t c = getbits(s, n + (int)z + 1);
      return checked(((uint64_t)6 << n) + c - ((uint64_t)1 << n));
    }
    case 6:
    case 7: {
      int k = n - 4;
      uint32_t z = count_zeros(s, 0xffffffffu >> k);
      getbits1(s);
      return checked(((uint64_t)z << k) + getbits(s, k));
    }
    case 8:
      if (getbits1(s)) return 0;
      return getbits1(s) ? 1 : 2;
    case 9:
      if (getbits1(s)) {
        if (getbits1(s)) return 3 + getbits(s, 3);
        if (getbits1(s)) return 1 + getbits1(s);
        return 0;
      } else {
        uint32_t z = count_zeros(s, (1u << 28) - 1);
        getbits1(s);
        return checked(11 + ((uint64_t)z << 4) + getbits(s, 4));
      }
    case 10: {
      uint32_t z = count_zeros(s, 32);
      return checked(getbits64(s, (int)z + 1) - 1);
    }
    case 11: {
      uint32_t z = count_zeros(s, 0x7ffffffdu);
      getbits1(s);
      if (z == 0) return 0;
      if (z == 1) return 1;
      return checked(((uint64_t)(z - 1) << 1) | getbits1(s));
    }
    case 12:
    case 13:
      return (uint32_t)get_vlc0_limit(n == 12 ? 4 : 6, s);
    default:
      // Callers pass table numbers of the code families only.
      return 0;
  }
}

int get_vlc0_limit_bits(int maxbit, stream_dec_t* s) {
  int zeros = 0;
  while (zeros < maxbit && !getbits1(s)) zeros++;
  return maxbit <= 0 ? maxbit : zeros;
}

}  // namespace vuro
