// Coefficient layer, writing side: one square block of quantised levels
// as a two-mode run-level code.
#ifndef VURO_ENC_WRITE_COEFF_H
#define VURO_ENC_WRITE_COEFF_H

#include <cstdint>

namespace vuro {

struct stream_t;
struct bit_counter_t;

// Code number of a run-mode symbol (run zeros then absolute level `level`),
// or of end of block when eob is nonzero (run and level are then ignored).
// maxrun is N - pos - 1 for the first uncoded scan position pos; values
// below 4 are raised to 4 here, so callers may pass the raw count.
// type: 0 luma, 1 chroma.
// Inline: the rate-distortion quantiser prices every candidate with it.
inline int find_code(int run, int level, int maxrun, int type, int eob) {
  if (eob) return type ? 0 : 2;
  if (maxrun < 4) maxrun = 4;
  int index = run + (level > 1 ? maxrun + 1 : 0);
  // Luma and chroma differ only in where index 0, 1 and end of block go.
  if (index <= 1) return type ? index + 1 : index;
  if (index <= 4) return index + 1;
  if (index <= maxrun) return index + 3;
  if (index == maxrun + 1) return 6;
  if (index == maxrun + 2) return 7;
  return index + 1;
}

// Writes the top-left min(size, 16) square of coeff (row stride size).
// size is 4, 8, 16, 32 or 64; type 0 luma, 1 chroma. The coded area must
// hold a nonzero level (the caller's coded-block-pattern bit is set).
void write_coeff(stream_t* stream, const int16_t* coeff, int size, int type);
// Counts the bits write_coeff writes.
void write_coeff(bit_counter_t* count, const int16_t* coeff, int size, int type);
// The same count from the block's levels in scan order, scoeff[last_pos]
// being the last nonzero one.
int coeff_bits_scan(const int32_t* scoeff, int last_pos, int size, int type);

}  // namespace vuro

#endif
