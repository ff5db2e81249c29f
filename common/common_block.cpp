/*
 * Defines the block layer's shared chroma QP table and its one throwing error exit.
 */
#include "common/common_block.h"

#include <cstdio>

namespace vuro {

// Identity up to 29, then flatter: 30 gives 29, 43 gives 37, 51 gives 45.
const uint8_t chroma_qp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 33, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 38, 39, 40, 41, 42, 43, 44, 45};


// Null becomes empty text, since a std::string must not be built from null.
void fatalerror(const char* error_text) { throw fatal_error(error_text ? error_text : ""); }

}  // namespace vuro
