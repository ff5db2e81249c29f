#include "common/block_syntax.h"

namespace vuro {

const uint8_t cbp_table[8] = {1, 0, 5, 2, 6, 3, 7, 4};
const uint8_t cbp_index_of_code[8] = {1, 0, 3, 5, 7, 2, 4, 6};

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

}  // namespace vuro
