/*
 * Finds a skip candidate whose prediction leaves no significant residual, so that the block can be
 * coded as skipped. The search takes one candidate at a time, and the block test predicts it in
 * 8x8 luma pieces, each with two 4x4 chroma pieces. The first coefficient above the limit rejects
 * the candidate. Those that pass are trial-encoded without a stream and compared by cost, and the
 * cheapest is written back to block_info.
 */
#include "enc/early_skip.h"

#include <cmath>
#include <cstdlib>

#include "common/inter_prediction.h"
#include "common/transform.h"
#include "enc/encode_block.h"
#include "enc/parameters.h"

namespace vuro {

// The step doubles when qp rises by 6: qp 24 gives 2^23 / gquant_table[0] and qp 30 gives 2^24
// over the same entry. ldexp works in double, so no integer shift can overflow.
double early_skip_step(int qp) {
  return std::ldexp(1.0, qp / 6 + 19) / gquant_table[qp % 6];
}

int check_early_skip_transform_coeff(const int16_t* coeff, int qp, int size,
                                     double relative_threshold) {
  const int q = size < 16 ? size : 16;
  // The exponent falls by one for each doubling of size. At size 4 it is qp/6 + 19, so the limit
  // is relative_threshold times early_skip_step(qp); at size 8 it is half that.
  const double limit = (relative_threshold * std::ldexp(1.0, qp / 6 + 21 - (int)log2i((uint32_t)size))) /
                       gquant_table[qp % 6];
  for (int i = 0; i < q; i++)
    for (int j = 0; j < q; j++)
      if (std::abs((double)coeff[i * size + j]) > limit) return 1;
  return 0;
}

int check_early_skip_8x8_block(const encoder_info_t* encoder_info, const uint8_t* orig,
                               int orig_stride, int size, int qp, const uint8_t* pblock,
                               float early_skip_threshold) {
  aligned_buf<int16_t, 64> r, coeff;
  for (int i = 0; i < size; i++)
    for (int j = 0; j < size; j++) r[i * size + j] = (int16_t)(orig[i * orig_stride + j] - pblock[i * size + j]);
  // A luma piece is judged by the rounded averages of its 2x2 squares, so a 4x4 transform is
  // enough: residuals 3, 3, 3, 2 sum to 11, and (11 + 2) >> 2 gives 3.
  if (size == 8) {
    aligned_buf<int16_t, 16> d;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        d[i * 4 + j] = (int16_t)((r[2 * i * 8 + 2 * j] + r[2 * i * 8 + 2 * j + 1] +
                                  r[(2 * i + 1) * 8 + 2 * j] + r[(2 * i + 1) * 8 + 2 * j + 1] + 2) >> 2);
    transform(d.get(), coeff.get(), 4, 0);
    // 0.5 x 2^19 is 2^18, the factor the general limit has at size 8, so the averaged piece is
    // held to the limit of an 8x8 transform.
    const double limit = (0.5 * early_skip_threshold) * early_skip_step(qp);
    for (int k = 0; k < 16; k++)
      if (std::abs((double)coeff[k]) > limit) return 1;
    return 0;
  }
  transform(r.get(), coeff.get(), size, encoder_info->params->encoder_speed > 1);
  return check_early_skip_transform_coeff(coeff.get(), qp, size, early_skip_threshold);
}

int check_early_skip_block(encoder_info_t* encoder_info, block_info_t* block_info,
                           const pred_data_t* pred_data) {
  const block_pos_t& bp = block_info->block_pos;
  const int size = bp.size, cs = size / 2;
  float thr = encoder_info->params->early_skip_thr;
  if (size == 64 && encoder_info->params->encoder_speed > 1) thr = (float)(thr * 1.3);
  const int qpY = encoder_info->frame_info.qp + block_info->delta_qp;
  const int qpC = chroma_qp[qpY];
  const yuv_block_t* org = block_info->org_block;

  const bool two = pred_data->dir == 2;
  const yuv_frame_t* r0 = ref_frame(encoder_info, pred_data->ref_idx0);
  const yuv_frame_t* r1 = two ? ref_frame(encoder_info, pred_data->ref_idx1) : r0;
  const int s0 = ref_sign(encoder_info, r0), s1 = ref_sign(encoder_info, r1);
  mv_t mv0 = pred_data->mv_arr0[0], mv1 = pred_data->mv_arr1[0];

  aligned_buf<uint8_t, 64> py, py1;
  aligned_buf<uint8_t, 16> pu, pv, pu1, pv1;
  for (int k = 0; k < size; k += 8) {
    for (int l = 0; l < size; l += 8) {
      const int y = bp.ypos + k, x = bp.xpos + l;
      auto predict = [&](const yuv_frame_t* ref, mv_t* mv, int sign, uint8_t* oy, uint8_t* ou, uint8_t* ov) {
        // The wait must come before the reads from ref below; it is given this piece's row, its
        // height of 8 and the vertical vector.
        wait_reference(encoder_info, ref, y, 8, mv->y);
        const mc_area_t la{y, x, ref->width, ref->height};
        const mc_area_t ca{y / 2, x / 2, ref->width / 2, ref->height / 2};
        get_inter_prediction_luma(oy, ref->y + ref->offset_y + y * ref->stride_y + x, 8, 8,
                                  ref->stride_y, 8, mv, sign, la);
        int co = ref->offset_c + (y / 2) * ref->stride_c + x / 2;
        get_inter_prediction_chroma(ou, ref->u + co, 4, 4, ref->stride_c, 4, mv, sign, ca);
        get_inter_prediction_chroma(ov, ref->v + co, 4, 4, ref->stride_c, 4, mv, sign, ca);
      };
      predict(r0, &mv0, s0, py.get(), pu.get(), pv.get());
      if (two) {
        predict(r1, &mv1, s1, py1.get(), pu1.get(), pv1.get());
        average_predictions(py.get(), 8, py.get(), py1.get(), 8, 8, 8);
        average_predictions(pu.get(), 4, pu.get(), pu1.get(), 4, 4, 4);
        average_predictions(pv.get(), 4, pv.get(), pv1.get(), 4, 4, 4);
      }
      if (check_early_skip_8x8_block(encoder_info, org->y + k * size + l, size, 8, qpY, py.get(), thr)) return 0;
      // Chroma is halved in both directions: for size 16, k = 8 and l = 8 give 4 x 8 + 4 = 36.
      const int co = (k / 2) * cs + l / 2;
      if (check_early_skip_8x8_block(encoder_info, org->u + co, cs, 4, qpC, pu.get(), thr)) return 0;
      if (check_early_skip_8x8_block(encoder_info, org->v + co, cs, 4, qpC, pv.get(), thr)) return 0;
    }
  }
  return 1;
}

int search_early_skip_candidates(encoder_info_t* encoder_info, block_info_t* block_info) {
  const int size = block_info->block_pos.size;
  uint32_t min_cost = 1u << 31;
  int best = -1;
  for (int i = 0; i < block_info->num_skip_vec; i++) {
    pred_data_t pd = block_info->pred_data;
    pred_from_candidate(&pd, block_info->mvb_skip[i], i, MODE_SKIP);
    if (!check_early_skip_block(encoder_info, block_info, &pd)) continue;
    int nbit = encode_block(encoder_info, nullptr, block_info, &pd, MODE_SKIP, 0);
    uint32_t cost = cost_calc(block_info->org_block, block_info->rec_block, size, size, size, nbit,
                              encoder_info->frame_info.lambda);
    // Strictly less, so the earlier candidate wins a tie. A cost of 2^31 or more is not accepted.
    if (cost < min_cost) {
      min_cost = cost;
      best = i;
    }
  }
  // With no candidate, or none that passed, this returns before pred_data and tb_param are
  // written.
  if (best < 0) return 0;
  pred_from_candidate(&block_info->pred_data, block_info->mvb_skip[best], best, MODE_SKIP);
  block_info->tb_param = 0;
  return 1;
}

}  // namespace vuro
