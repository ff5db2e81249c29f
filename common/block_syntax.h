// Mappings of the block layer that the writer and the reader share: the
// super-mode code values with their context rotation, and the code numbers
// of coded-block patterns.
#ifndef VURO_BLOCK_SYNTAX_H
#define VURO_BLOCK_SYNTAX_H

#include <cstdint>

#include "common/common_block.h"

namespace vuro {

// Largest super-mode code value of a block; the code is truncated unary
// with this limit.
inline int super_mode_maxbit(int size, int num_ref, int enable_bipred) {
  return num_ref + 2 + (size > 8) + (num_ref > 1 && enable_bipred);
}

// 1 when the block's context swaps the first four values (split gets the
// shortest code, skip the four-bit one).
inline int super_mode_rotated(int size, const block_context_t* ctx) {
  return size > 8 && ctx && (ctx->index == 2 || ctx->index > 3);
}

// Value sent for a received or intended value c (0 .. maxbit).
inline int super_mode_rotate(int c) { return c <= 3 ? (c + 3) % 4 : c; }
inline int super_mode_unrotate(int v) { return v <= 3 ? (v + 1) % 4 : v; }

// Super-mode value of a block (before the rotation); split is value 1 for
// sizes above 8. Blocks of 8x8 have no split value.
int super_mode_value(block_mode_t mode, int ref_idx, int size, int num_ref);
// Split value for sizes above 8.
constexpr int SUPER_MODE_SPLIT = 1;

// Meaning of value c (after the rotation is undone): returns 1 for a split,
// else sets mode and, for MODE_INTER, ref_idx.
// Inline: the reader of every block calls it.
inline int super_mode_meaning(int c, int size, int num_ref, block_mode_t* mode, int* ref_idx) {
  *ref_idx = 0;
  if (size > 8) {
    switch (c) {
      case 0: *mode = MODE_SKIP; return 0;
      case 1: *mode = MODE_SKIP; return 1;
      case 2: *mode = size == 64 ? MODE_INTER : MODE_MERGE; return 0;
      case 3: *mode = size == 64 ? MODE_MERGE : MODE_INTER; return 0;
      case 4: *mode = MODE_INTRA; return 0;
      default: break;
    }
    c -= 4;
  } else {
    switch (c) {
      case 0: *mode = MODE_SKIP; return 0;
      case 1: *mode = MODE_MERGE; return 0;
      case 2: *mode = MODE_INTER; return 0;
      case 3: *mode = MODE_INTRA; return 0;
      default: break;
    }
    c -= 3;
  }
  // c is now 1 .. num_ref - 1 for an inter reference, num_ref for bipred.
  if (c == num_ref) {
    *mode = MODE_BIPRED;
  } else {
    *mode = MODE_INTER;
    *ref_idx = c;
  }
  return 0;
}

// Pattern code number of index j = y + 2u + 4v, and its inverse.
extern const uint8_t cbp_table[8];
extern const uint8_t cbp_index_of_code[8];

// Pattern code number of a (y, u, v) pattern with the exchange of 0 and 1
// when no neighbour has luma coefficients (context cbp exactly 0).
inline int cbp_code(int y, int u, int v, const block_context_t* ctx) {
  int cn = cbp_table[(y != 0) + 2 * (u != 0) + 4 * (v != 0)];
  if (ctx && ctx->cbp == 0 && cn < 2) cn ^= 1;
  return cn;
}

}  // namespace vuro

#endif
