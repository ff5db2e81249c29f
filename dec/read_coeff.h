// Coefficient layer, reading side: the mirror of enc/write_coeff.
#ifndef VURO_DEC_READ_COEFF_H
#define VURO_DEC_READ_COEFF_H

#include <cstdint>

namespace vuro {

struct stream_dec_t;

// Symbol index of run-mode code number `code` (the inverse of find_code),
// or -1 for end of block. maxrun below 4 is raised to 4.
int find_index(int code, int maxrun, int type);

// Zeroes all size x size entries of coeff, then reads the top-left
// min(size, 16) square. Levels are stored as their low 16 bits. A run that
// would place a coefficient outside the coded area is a fatal error.
void read_coeff(stream_dec_t* stream, int16_t* coeff, int size, int type);

// The decoder's form: writes only the top-left min(size, 16) square (row
// pitch size) and returns the side of the smallest top-left square that
// holds every nonzero entry (0 when none is).
int read_coeff_area(stream_dec_t* stream, int16_t* coeff, int size, int type);

}  // namespace vuro

#endif
