// Frame order of dyadic groups: coding position against display position.
#ifndef VURO_FRAME_ORDER_H
#define VURO_FRAME_ORDER_H

namespace vuro {

// Indexed by log2(S) for group sizes S = 1, 2, 4, 8, 16; the first S
// entries are used.
// Display offset of coding position i: the group's anchor S - 1 first,
// then the odd multiples of S/2, S/4, ... minus one.
extern const int dyadic_reorder_code_to_display[5][16];
// Entry d (1..S): the coding position showing display position d - 1;
// entry 0 is -S, the previous group's anchor.
extern const int dyadic_reorder_display_to_code[5][17];

// True for the group sizes that have tables.
bool valid_sub_gop(int sub_gop);

// Display number of coding slot k for group size S (a valid size);
// negative for the slots of group 0 that carry no frame.
int dyadic_display_num(int k, int sub_gop);

}  // namespace vuro

#endif
