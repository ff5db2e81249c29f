/*
 * Codes one block of levels by switching between two modes: level mode sends one level after
 * another, run mode sends a count of zeros together with the level that ends it. coeff_code finds
 * the last nonzero level and gathers the levels up to it in scan order, then code_scan produces
 * the symbols. The sink type selects writing or counting, and coeff_bits_scan enters at code_scan
 * with levels already in order.
 */
#include "enc/write_coeff.h"

#include <cstdlib>

#include "common/common_block.h"
#include "enc/putbits.h"
#include "enc/putvlc.h"
#include "enc/quant_kernels.h"
#include "enc/quantize.h"

namespace vuro {

namespace {

// Small chroma blocks use VLC 10 directly; everything else uses VLC 2 with
// its two shortest words (both starting 1 0) replaced by the one word 1 0.
void put_code_number(int cn, int size, int type, stream_t* stream) {
  if (type && size <= 8) {
    put_vlc(10, (unsigned)cn, stream);
  } else if (cn == 0) {
    putbits(2, 2, stream);
  } else {
    put_vlc(2, (unsigned)(cn + 1), stream);
  }
}
// Trials only count: the lengths straight from the code number.
void put_code_number(int cn, int size, int type, bit_counter_t* count) {
  // Must match the length of the written VLC 10 word: code number 4 gives 2 * 2 + 1 = 5 bits.
  if (type && size <= 8)
    count->bits += 2 * detail::log2_u64((uint64_t)cn + 1) + 1;
  else
    count->bits += cn == 0 ? 2 : vlc_length_k(2, (unsigned)(cn + 1));
}

// A level or zero in family k (0 or 1).
void put_level(unsigned k, unsigned a, stream_t* stream) { put_vlc((int)k, a, stream); }
void put_level(unsigned k, unsigned a, bit_counter_t* count) { count->bits += vlc_length_k(k, a); }

// The levels in scan order up to last_pos, which holds one.
template <class S, class T>
void code_scan(S* stream, const T* scoeff, int last_pos, int size, int type) {
  const int qsize = size < 16 ? size : 16;
  const int n = qsize * qsize;
  if (type) {
    // A chroma block whose only level is a leading 1 or -1 is finished after two bits, without an
    // end of block.
    if (last_pos == 0 && std::abs(scoeff[0]) == 1) {
      putbits(1, 1, stream);
      putbits(1, scoeff[0] < 0, stream);
      return;
    }
    putbits(1, 0, stream);
  }

  int pos = 0;
  bool level_mode = true;
  unsigned vlc_adaptive = 0;
  // Luma 4x4 levels 5, 0, 0, -1: level mode sends 5 and the first 0, then run mode sends run 1
  // with level 1, and an end of block closes it.
  while (pos <= last_pos) {
    if (level_mode) {
      while (pos <= last_pos) {
        const int v = scoeff[pos++];
        const int a = std::abs(v);
        put_level(type ? 0 : vlc_adaptive, (unsigned)a, stream);
        // The zero is sent as a level and uses up its position; it also tells the reader to go to
        // run mode.
        if (a == 0) {
          vlc_adaptive = 0;
          level_mode = false;
          break;
        }
        putbits(1, v < 0, stream);
        // In luma, a level above 3 makes the next one use family 1.
        if (!type) vlc_adaptive = a > 3;
      }
    }
    if (pos <= last_pos) {
      int run = 0;
      while (scoeff[pos + run] == 0) run++;
      const int v = scoeff[pos + run];
      const int a = std::abs(v);
      // The code number only tells whether the level is 1 or larger. The run loop has no bound of
      // its own and relies on the nonzero level at last_pos.
      put_code_number(find_code(run, a, n - pos - 1, type, 0), size, type, stream);
      if (a == 1)
        putbits(1, v < 0, stream);
      else
        put_level(0, (unsigned)(2 * (a - 2) + (v < 0)), stream);
      pos += run + 1;
      level_mode = a > 1;
    }
  }

  // Level mode has to be left by a zero before an end of block can be sent. If that zero fills the
  // last position, no end of block follows.
  if (level_mode && pos < n) {
    put_level(type ? 0 : vlc_adaptive, 0, stream);
    pos++;
  }
  if (pos < n) put_code_number(find_code(0, 0, 0, type, 1), size, type, stream);
}

template <class S>
void coeff_code(S* stream, const int16_t* coeff, int size, int type) {
  const int qsize = size < 16 ? size : 16;
  const uint16_t* zz = qsize == 4 ? zigzag16 : (qsize == 8 ? zigzag64 : zigzag256);
  // Only the scan up to the last level is read.
  const int last_pos = quant_dsp().last_pos(coeff, size, qsize, zz, 1);
  if (last_pos < 0) fatalerror("No coeffs even if cbp nonzero. Exiting.");
  int own_off[256];
  const int* off = scan_offset_table(qsize, size);
  if (!off) {
    // Only the offsets up to the last level are built, as the copy below reads no further.
    scan_offsets(qsize, size, last_pos + 1, own_off);
    off = own_off;
  }
  aligned_buf<int16_t, 256> scoeff;
  for (int p = 0; p <= last_pos; p++) scoeff[p] = coeff[off[p]];
  code_scan(stream, scoeff.get(), last_pos, size, type);
}

}  // namespace

void write_coeff(stream_t* stream, const int16_t* coeff, int size, int type) { coeff_code(stream, coeff, size, type); }

void write_coeff(bit_counter_t* count, const int16_t* coeff, int size, int type) { coeff_code(count, coeff, size, type); }

int coeff_bits_scan(const int32_t* scoeff, int last_pos, int size, int type) {
  bit_counter_t count;
  code_scan(&count, scoeff, last_pos, size, type);
  return (int)count.bits;
}

}  // namespace vuro
