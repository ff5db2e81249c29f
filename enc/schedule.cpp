/*
 * Turns a position in the coding run into everything a frame header needs. group_coding_order
 * lists the display numbers of a group in the order they are coded, and schedule_frame then takes
 * one of them with n, the count of frames coded before it. Display number and n together give the
 * type, then the QP, then the references. Reference entries count back in coding order, 0 being
 * the frame coded last. No state is kept between calls.
 */
#include "enc/schedule.h"

#include <algorithm>

#include "common/common_block.h"
#include "common/frame_order.h"
#include "enc/parameters.h"

namespace vuro {

namespace {

int group_table(int sub_gop) {
  if (!valid_sub_gop(sub_gop)) fatalerror("Group size must be 1, 2, 4, 8 or 16.");
  return (int)log2i((uint32_t)sub_gop);
}

// Positive modulo for the phase formulas, whose dividends can be -1.
int mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

int clamp_ref(int e) { return clip3(0, MAX_REF_INDEX, e); }

// Truncation toward zero of a float QP, kept in a range that cannot
// overflow the conversion.
int trunc_qp(float v) { return (int)clip3(-1000.0f, 1000.0f, v); }

}  // namespace

// B levels start at index 2. With a list of three entries, level 0 reads the third, and level 2
// (index 4) falls back to that same third entry.
int cascade_entry(const int* list, frame_type_t type, int b_level, int missing) {
  const int count = list[0];
  const int index = type == I_FRAME ? 0 : type == P_FRAME ? 1 : 2 + b_level;
  if (count <= 0) return missing;
  // A short list repeats its last entry for the deeper levels.
  return list[1 + std::min(index, count - 1)];
}

int sub_gop_size(const enc_params* params) { return std::max(1, params->num_reorder_pics + 1); }

int reorder_frame_offset(int k, int sub_gop) {
  return dyadic_reorder_code_to_display[group_table(sub_gop)][k] - sub_gop;
}

// Near the start of a run the group reaches back before picture 0, so fewer than sub_gop entries
// of order may be filled and only the returned count is valid.
int group_coding_order(const enc_params* p, int64_t frame_num0, int order[MAX_SUB_GOP]) {
  const int sub_gop = sub_gop_size(p);
  int n = 0;
  for (int k = 0; k < sub_gop; k++) {
    int64_t frame_num = frame_num0 + reorder_frame_offset(k, sub_gop) + 1;
    if (frame_num >= 0) order[n++] = (int)frame_num;
  }
  return n;
}

void schedule_frame(const enc_params* p, int frame_num, int n, frame_info_t* fi) {
  const int sub_gop = sub_gop_size(p);
  const int f = frame_num;
  const int qp = (int)p->qp;

  frame_type_t type;
  if (p->num_reorder_pics == 0) {
    bool intra = p->intra_period > 0 ? n % p->intra_period == 0 : n == 0;
    type = intra ? I_FRAME : P_FRAME;
  } else {
    bool intra = p->intra_period > 0 ? f % p->intra_period == 0 : f == 0;
    type = intra ? I_FRAME : (f % sub_gop == 0 ? P_FRAME : B_FRAME);
  }

  // The anchor is coded first in its group but gets the highest phase. With groups of 8, n = 1 and
  // n = 9 give phase 8, while n = 2 gives phase 1 and level 0.
  const int coded_phase = mod(n + sub_gop - 2, sub_gop) + 1;
  const int b_level = (int)log2i((uint32_t)coded_phase);
  int frame_qp;
  if (p->qp_cascade[0] > 0) {
    frame_qp = qp + cascade_entry(p->qp_cascade, type, b_level, 0);
  } else if (type == I_FRAME) {
    frame_qp = qp + p->dqpI;
  } else if (type == P_FRAME) {
    if (p->num_reorder_pics == 0 && n % p->HQperiod != 0)
      frame_qp = trunc_qp((float)qp * p->mqpP) + p->dqpP;
    else
      frame_qp = qp;
  } else {
    // Level 1 gets the full multiplier, level 0 half of its excess over 1. With mqpB 1.5 and QP
    // 32, levels 0 and 1 give 40 and 48 before dqpB.
    float m = (float)(1 + (p->mqpB - 1) * 0.5 * (b_level + 1));
    frame_qp = trunc_qp(m * (float)qp) + p->dqpB;
  }

  fi->frame_type = type;
  // The clip comes before the narrowing, as a negative QP would wrap in uint8_t.
  fi->qp = (uint8_t)clip3(0, 51, frame_qp);
  fi->num_ref = std::min(p->max_num_ref, n);
  fi->frame_num = f;
  fi->b_level = type == B_FRAME ? b_level : 0;
  int* ref = fi->ref_array;
  std::fill(ref, ref + 17, 0);
  const int num_ref = fi->num_ref;
  if (num_ref > 0 && p->num_reorder_pics == 0) {
    // Index of the latest full-quality frame older than the one just coded. With HQperiod 4, n = 7
    // gives 2, which is frame 4.
    const int t = mod(n + p->HQperiod - 2, p->HQperiod) + 1;
    // The full-quality frame t stands second; then the nearest others.
    const int lists[4][4] = {
        {0, 0, 0, 0},
        {0, t, 0, 0},
        {0, t, t == 1 ? 2 : 1, 0},
        {0, t, t == 1 ? 2 : 1, t <= 2 ? 3 : 2},
    };
    for (int r = 0; r < num_ref; r++) ref[r] = lists[num_ref - 1][r];
  } else if (num_ref > 0 && (n - 1) % sub_gop == 0) {
    // An anchor refers to the anchor one group back, then to the one two groups back or the first
    // frame coded.
    ref[0] = n == 1 ? 0 : sub_gop - 1;
    if (num_ref > 1) ref[1] = std::min(n, 2 * sub_gop) - 1;
    for (int r = 2; r < num_ref; r++) ref[r] = r - 1;
  } else if (num_ref > 0) {
    const int* dc = dyadic_reorder_display_to_code[group_table(sub_gop)];
    const int display_phase = mod(f - 1, sub_gop);
    const int ref_offset = sub_gop >> (b_level + 1);
    const int past = clip3(0, sub_gop, display_phase - ref_offset + 1);
    const int future = clip3(0, sub_gop, display_phase + ref_offset + 1);
    const int d0 = coded_phase - dc[past];
    const int d1 = coded_phase - dc[future];
    // A distance beyond n would point before the first coded frame, so the oldest one is used
    // instead.
    ref[0] = d0 > n ? n - 1 : d0 - 1;
    if (num_ref > 1) ref[1] = d1 > n ? n - 1 : d1 - 1;
    for (int r = 2; r < num_ref; r++) ref[r] = r - 2;
  }
  // Entries are sent in 4 bits.
  for (int r = 0; r < num_ref; r++) ref[r] = clamp_ref(ref[r]);

  const bool all_modes = p->intra_rdo && (type == I_FRAME || p->encoder_speed <= 0);
  fi->num_intra_modes = all_modes ? 10 : 4;
}

}  // namespace vuro
