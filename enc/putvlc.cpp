#include "enc/putvlc.h"

#include "common/common_block.h"

namespace vuro {

namespace {
// Writes zeros zero bits, then the low nbits (<= 64) of value; returns
// the total length.
int put_code(uint32_t zeros, unsigned nbits, uint64_t value, stream_t* stream) {
  for (uint32_t z = zeros; z > 0;) {
    unsigned chunk = z > 32 ? 32 : z;
    putbits(chunk, 0, stream);
    z -= chunk;
  }
  unsigned low = nbits;
  if (nbits > 32) {
    putbits(nbits - 32, (uint32_t)(value >> 32), stream);
    low = 32;
  }
  putbits(low, (uint32_t)value & low_mask(low), stream);
  return (int)(zeros + nbits);
}
}  // namespace

namespace detail {
void quote_vlc_error(int n) {
  if (n == 8) fatalerror("Code number too large for VLC8.");
  if (n == 11) fatalerror("Code number too large for VLC11.");
  fatalerror("No such VLC table, only 0-10 allowed.");
}
}  // namespace detail

int put_vlc(int n, uint32_t cn, stream_t* stream) {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      unsigned k = (unsigned)n;
      if (cn < (6u << k)) return put_code(cn >> k, k + 1, (1u << k) | (cn & low_mask(k)), stream);
      // Escape: six zeros, then EGk(cn - 6 x 2^k), whose value part is
      // cn - 6 x 2^k + 2^k.
      uint32_t t = cn - (5u << k);
      unsigned m = (unsigned)detail::log2_u64(t);
      return put_code(6 + m - k, m + 1, t, stream);
    }
    case 6:
    case 7: {
      unsigned k = (unsigned)n - 4;
      return put_code(cn >> k, k + 1, (1u << k) | (cn & low_mask(k)), stream);
    }
    case 8:
      if (cn > 2) fatalerror("Code number too large for VLC8.");
      return cn == 0 ? put_code(0, 1, 1, stream) : put_code(1, 1, cn == 1, stream);
    case 9:
      if (cn == 0) return put_code(0, 3, 4, stream);
      if (cn <= 2) return put_code(0, 4, 9 + cn, stream);
      if (cn <= 10) return put_code(0, 5, 24 + (cn - 3), stream);
      {
        uint64_t t = (uint64_t)cn + 5;
        return put_code((uint32_t)(t >> 4), 5, 16 | (t & 15), stream);
      }
    case 10: {
      uint64_t t = (uint64_t)cn + 1;
      unsigned m = (unsigned)detail::log2_u64(t);
      return put_code(m, m + 1, t, stream);
    }
    case 11:
      if (cn > 0xfffffff9u) fatalerror("Code number too large for VLC11.");
      if (cn <= 1) return put_code(cn, 1, 1, stream);
      return put_code((cn >> 1) + 1, 2, 2 | (cn & 1), stream);
    case 12:
    case 13: {
      uint32_t maxc = n == 12 ? 4 : 6;
      return cn < maxc ? put_code(cn, 1, 1, stream) : put_code(maxc, 0, 0, stream);
    }
    default:
      fatalerror("No such VLC table, only 0-13 allowed.");
  }
}

int put_vlc0_limit(int maxbit, int c, stream_t* stream) {
  if (maxbit <= 0) return 0;
  if (c < 0 || c > maxbit) fatalerror("Code number out of range for truncated unary code.");
  if (c < maxbit) return put_code((uint32_t)c, 1, 1, stream);
  return put_code((uint32_t)maxbit, 0, 0, stream);
}

}  // namespace vuro
