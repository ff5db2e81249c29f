// The frame schedule: which input frame is coded next, as which type, with
// which QP and which reference frames. Pure functions of the parameters
// and the position in the run.
#ifndef VURO_ENC_SCHEDULE_H
#define VURO_ENC_SCHEDULE_H

#include <cstdint>
#include <vector>

#include "enc/enc_state.h"

namespace vuro {

struct enc_params;

// Largest reference index a frame header can carry (4 bits).
constexpr int MAX_REF_INDEX = 15;

// Entry of a "-qp_cascade"-style list (count in element 0) for a frame of
// this type and B level: I, P, then B by level; missing when the list is empty.
int cascade_entry(const int* list, frame_type_t type, int b_level, int missing);

// num_reorder_pics + 1, at least 1.
int sub_gop_size(const enc_params* params);

// Display offset of coding position k within a group, minus the group size.
int reorder_frame_offset(int k, int sub_gop);

constexpr int MAX_SUB_GOP = 16;

// The frames coded in the group whose anchor is frame_num0 (display
// numbers from the first picture), in coding order, those before the first
// picture left out; returns their count. The group is coded once its
// anchor has arrived.
int group_coding_order(const enc_params* params, int64_t frame_num0, int order[MAX_SUB_GOP]);

// Type, QP (clamped into 0 to 51), num_ref, ref_array (every entry at most
// MAX_REF_INDEX), num_intra_modes and frame_num (the display number) of
// picture frame_num coded after n other frames. lambda is
// left alone.
void schedule_frame(const enc_params* params, int frame_num, int n, frame_info_t* frame_info);

}  // namespace vuro

#endif
