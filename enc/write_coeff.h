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
int find_code(int run, int level, int maxrun, int type, int eob);

// Writes the top-left min(size, 16) square of coeff (row stride size).
// size is 4, 8, 16, 32 or 64; type 0 luma, 1 chroma. The coded area must
// hold a nonzero level (the caller's coded-block-pattern bit is set).
void write_coeff(stream_t* stream, const int16_t* coeff, int size, int type);
// Counts the bits write_coeff writes.
void write_coeff(bit_counter_t* count, const int16_t* coeff, int size, int type);

}  // namespace vuro

#endif
