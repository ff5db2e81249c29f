#include "common/block_syntax.h"

namespace vuro {

const uint8_t cbp_table[8] = {1, 0, 5, 2, 6, 3, 7, 4};
const uint8_t cbp_index_of_code[8] = {1, 0, 3, 5, 7, 2, 4, 6};

int super_mode_maxbit(int size, int num_ref, int enable_bipred) {
  return num_ref + 2 + (size > 8) + (num_ref > 1 && enable_bipred);
}

// Values per size (r = reference index, n = num_ref):
//   64x64:        skip 0, split 1, inter r0 2, merge 3, intra 4, inter r 4+r, bipred 4+n
//   32x32, 16x16: skip 0, split 1, merge 2, inter r0 3, intra 4, inter r 4+r, bipred 4+n
//   8x8:          skip 0, merge 1, inter r0 2, intra 3, inter r 3+r, bipred 3+n
int super_mode_value(block_mode_t mode, int ref_idx, int size, int num_ref) {
  int big = size > 8;
  switch (mode) {
    case MODE_SKIP: return 0;
    case MODE_MERGE: return size == 64 ? 3 : (big ? 2 : 1);
    case MODE_INTRA: return big ? 4 : 3;
    case MODE_BIPRED: return num_ref + (big ? 4 : 3);
    case MODE_INTER:
      if (ref_idx == 0) return size == 64 ? 2 : (big ? 3 : 2);
      return ref_idx + (big ? 4 : 3);
    default: break;
  }
  fatalerror("Block mode has no super-mode code.");
}

int super_mode_meaning(int c, int size, int num_ref, block_mode_t* mode, int* ref_idx) {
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

}  // namespace vuro
