/*
 * Turns code numbers into bits on a stream: vlc_code in the header builds the code word, and
 * put_code sends its zeros and value through putbits. Range checks come before the first write, so
 * a rejected number leaves no partial code.
 */
#include "enc/putvlc.h"

#include "common/common_block.h"

namespace vuro {

namespace {
// Writes zeros zero bits, then the low nbits (<= 64) of value; returns
// the total length.
int put_code(uint32_t zeros, unsigned nbits, uint64_t value, stream_t* stream) {
  if (zeros + nbits <= 32) {
    // The zeros as the high bits of one word.
    putbits(zeros + nbits, (uint32_t)value & low_mask(nbits), stream);
    return (int)(zeros + nbits);
  }
  // Longer runs go out in pieces of at most 32 bits: 70 zeros become 32, 32 and 6.
  for (uint32_t z = zeros; z > 0;) {
    unsigned chunk = z > 32 ? 32 : z;
    putbits(chunk, 0, stream);
    z -= chunk;
  }
  unsigned low = nbits;
  // Family 10 gets here with code number 0xffffffff, whose value 2^32 takes 33 bits: one here, 32
  // below.
  if (nbits > 32) {
    putbits(nbits - 32, (uint32_t)(value >> 32), stream);
    low = 32;
  }
  putbits(low, (uint32_t)value & low_mask(low), stream);
  return (int)(zeros + nbits);
}
}  // namespace

namespace detail {
void vlc_error(int n) {
  if (n == 8) fatalerror("Code number too large for VLC8.");
  if (n == 11) fatalerror("Code number too large for VLC11.");
  fatalerror("No such VLC table, only 0-10 allowed.");
}
void vlc_table_error() { fatalerror("No such VLC table, only 0-13 allowed."); }
void unary_range_error() { fatalerror("Code number out of range for truncated unary code."); }
}  // namespace detail

int put_vlc(int n, uint32_t cn, stream_t* stream) {
  // Tested first, since vlc_code reports an unknown family with a different message.
  if (n < 0 || n > 13) detail::vlc_table_error();
  const vlc_code_t c = vlc_code(n, cn);
  return put_code(c.zeros, c.nbits, c.value, stream);
}

int put_vlc0_limit(int maxbit, int c, stream_t* stream) {
  if (maxbit <= 0) return 0;
  if (c < 0 || c > maxbit) detail::unary_range_error();
  if (c < maxbit) return put_code((uint32_t)c, 1, 1, stream);
  return put_code((uint32_t)maxbit, 0, 0, stream);
}

}  // namespace vuro
