/*
 * Holds the tables that map coding order to display order and back, and turns a running coding
 * slot into a display number.
 */
#include "common/frame_order.h"

#include "common/common_block.h"

namespace vuro {

const int dyadic_reorder_code_to_display[5][16] = {
    {0},
    {1, 0},
    {3, 1, 0, 2},
    {7, 3, 1, 5, 0, 2, 4, 6},
    {15, 7, 3, 11, 1, 5, 9, 13, 0, 2, 4, 6, 8, 10, 12, 14},
};

const int dyadic_reorder_display_to_code[5][17] = {
    {-1, 0},
    {-2, 1, 0},
    {-4, 2, 1, 3, 0},
    {-8, 4, 2, 5, 1, 6, 3, 7, 0},
    {-16, 8, 4, 9, 2, 10, 5, 11, 1, 12, 6, 13, 3, 14, 7, 15, 0},
};

bool valid_sub_gop(int sub_gop) {
  return sub_gop == 1 || sub_gop == 2 || sub_gop == 4 || sub_gop == 8 || sub_gop == 16;
}

int dyadic_display_num(int k, int sub_gop) {
  if (!valid_sub_gop(sub_gop)) fatalerror("Group size must be 1, 2, 4, 8 or 16.");
  const int* cd = dyadic_reorder_code_to_display[log2i((uint32_t)sub_gop)];
  // For groups of 4, slot 5 gives 4 * 1 + 1 - 4 + 1 = 2; slot 0 gives 0, and slot 1 gives -2.
  return sub_gop * (k / sub_gop) + cd[k % sub_gop] - sub_gop + 1;
}

}  // namespace vuro
