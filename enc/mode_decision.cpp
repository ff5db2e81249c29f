#include "enc/mode_decision.h"

#include <cmath>
#include <cstring>

#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/mvpred.h"
#include "enc/analysis.h"
#include "enc/early_skip.h"
#include "enc/encode_block.h"
#include "enc/intra_search.h"
#include "enc/motion_estimate.h"
#include "enc/search_planes.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/write_bits.h"

namespace vuro {

namespace {

constexpr uint32_t COST_MISSING = 1u << 28;
constexpr uint32_t COST_START = 1u << 31;
constexpr uint32_t BIPRED_START = 1u << 30;

void set_inter(pred_data_t* pd, const mv_t* mv, int part, int r) {
  std::memset(pd, 0, sizeof(*pd));
  pd->mode = MODE_INTER;
  pd->PBpart = part;
  for (int i = 0; i < 4; i++) pd->mv_arr0[i] = pd->mv_arr1[i] = mv[i];
  pd->ref_idx0 = pd->ref_idx1 = r;
  pd->dir = 0;
}

void set_intra(pred_data_t* pd, intra_mode_t mode) {
  std::memset(pd, 0, sizeof(*pd));
  pd->mode = MODE_INTRA;
  pd->intra_mode = mode;
  pd->dir = -1;
}

// Bi-prediction target: the sample that, averaged with p, gives the input.
void bipred_target(const uint8_t* org, const uint8_t* p, uint8_t* t, int n) {
  for (int i = 0; i < n; i++) t[i] = (uint8_t)clip255(2 * org[i] - p[i]);
}

}  // namespace

tb_range_t inter_tb_range(int encoder_speed, int part, int max_num_tb_part) {
  return tb_range_t{encoder_speed == 0 ? -1 : 0, part == PART_NONE ? max_num_tb_part - 1 : 0};
}

uint32_t mode_decision_rdo(encoder_info_t* encoder_info, block_info_t* block_info,
                           const mv_t* mvcand, block_trials_t* kept) {
  stream_t* stream = encoder_info->stream;
  const frame_info_t& fi = encoder_info->frame_info;
  const enc_params* params = encoder_info->params;
  const block_pos_t& bp = block_info->block_pos;
  const int size = bp.size;
  const bool inter_frame = fi.frame_type != I_FRAME;
  const bool fits = bp.bwidth == size && bp.bheight == size;
  const double lambda = fi.lambda;
  const double sqrt_lambda = std::sqrt(lambda);
  const int speed = params->encoder_speed;
  const mv_t mvp = block_info->mvp;

  stream_pos_t pos;
  read_stream_pos(&pos, stream);

  uint32_t best_cost = COST_START;
  pred_data_t best;
  std::memset(&best, 0, sizeof(best));
  if (inter_frame) pred_from_candidate(&best, block_info->mvb_skip[0], 0, MODE_SKIP);
  int best_tb = 0;

  // Every trial starts from the saved position, so only the last one's bits
  // are in the buffer; all are discarded at the end.
  // With kept, a trial codes into the half that does not hold the best.
  yuv_block_t* const own_rec = block_info->rec_block;
  int cur = 0;
  if (kept) kept->best = -1;
  auto trial = [&](pred_data_t* pd, int tb, int w, int h) {
    write_stream_pos(stream, &pos);
    if (kept) block_info->rec_block = &kept->rec[cur];
    int nbits = encode_block(encoder_info, stream, block_info, pd, pd->mode, tb, kept ? &kept->coding[cur] : nullptr);
    // A whole block's coding may have measured its distortion already.
    return cost_calc(block_info->org_block, block_info->rec_block, size, w, h, nbits, lambda,
                     w == size && h == size ? block_info->dist : nullptr);
  };
  auto consider = [&](pred_data_t* pd, int tb, int w, int h) {
    uint32_t cost = trial(pd, tb, w, h);
    if (cost < best_cost) {
      best_cost = cost;
      best = *pd;
      best_tb = tb;
      if (kept) {
        kept->best = cur;
        cur ^= 1;
      }
    }
  };

  pred_data_t pd;
  if (inter_frame) {
    for (int i = 0; i < block_info->num_skip_vec; i++) {
      pred_from_candidate(&pd, block_info->mvb_skip[i], i, MODE_SKIP);
      consider(&pd, 0, bp.bwidth, bp.bheight);
    }
  }

  if (fits) {
    if (inter_frame) {
      for (int i = 0; i < block_info->num_merge_vec; i++) {
        pred_from_candidate(&pd, block_info->mvb_merge[i], i, MODE_MERGE);
        consider(&pd, 0, size, size);
      }
    }

    intra_mode_t searched_mode = MODE_DC;
    bool searched = false;
    uint32_t sad_intra = 0;
    if (speed > 1) {
      int sad = search_intra_prediction_params(block_info->org_block->y, encoder_info->rec, &bp,
                                               encoder_info->width, encoder_info->height,
                                               fi.num_intra_modes, &searched_mode);
      searched = true;
      sad_intra = (uint32_t)sad + (uint32_t)(2 * sqrt_lambda + 0.5);
    }
    bool do_inter = true, do_intra = true;

    if (inter_frame) {
      mv_t cand[6] = {mvcand[0], mvcand[1], mvcand[2], mvcand[3], {0, 0}, {0, 0}};
      uint32_t sad_inter = 0;
      bool have_sad_inter = false;
      mv_t mv_arr[4][4];
      for (int r = 0; r < fi.num_ref; r++) {
        const yuv_frame_t* ref = ref_frame(encoder_info, r);
        const int sign = ref_sign(encoder_info, ref);
        mv_t hint;
        const mv_t* hp = motion_hint(encoder_info, &bp, r, &hint) ? &hint : nullptr;
        for (int part = 0; part < block_info->max_num_pb_part; part++) {
          uint32_t c = search_inter_prediction_cached(encoder_info->search_cache, block_info->org_block->y, ref,
                                                      &bp, mvp, cand, mv_arr[part], (part_t)part, sqrt_lambda,
                                                      speed, sign,
                                                      find_search_planes(encoder_info->search_planes, ref), hp,
                                                      nullptr, mv_t{0, 0});
          if (!have_sad_inter || c < sad_inter) sad_inter = c;
          have_sad_inter = true;
        }
        if (speed > 1) {
          if (sad_intra < sad_inter) {
            do_inter = false;
            continue;
          }
          do_intra = false;
        }
        if (!do_inter) continue;
        for (int part = 0; part < block_info->max_num_pb_part; part++) {
          set_inter(&pd, mv_arr[part], part, r);
          const tb_range_t tr = inter_tb_range(speed, part, block_info->max_num_tb_part);
          for (int tb = tr.lo; tb <= tr.hi; tb++) consider(&pd, tb, size, size);
        }
      }

      if (fi.num_ref > 1 && do_inter && params->enable_bipred) {
        mv_t mv[2] = {mvp, mvp};
        int ref_idx[2] = {0, 0};
        uint32_t min_cost = BIPRED_START;
        const int passes = speed == 0 ? 2 : 1;
        aligned_buf<uint8_t, 64 * 64> pred, target;
        for (int pass = 0; pass < passes; pass++) {
          for (int half = 0; half < 2; half++) {
            const int fixed = half, moved = 1 - half;
            const yuv_frame_t* fref = ref_frame(encoder_info, ref_idx[fixed]);
            const mc_area_t area{bp.ypos, bp.xpos, fref->width, fref->height};
            get_inter_prediction_luma(pred.get(), fref->y + fref->offset_y + bp.ypos * fref->stride_y + bp.xpos,
                                      size, size, fref->stride_y, size, &mv[fixed],
                                      ref_sign(encoder_info, fref), area);
            bipred_target(block_info->org_block->y, pred.get(), target.get(), size * size);
            for (int i = 0; i < fi.num_ref; i++) {
              const yuv_frame_t* ref = ref_frame(encoder_info, i);
              mv_t found[4], hint;
              const mv_t* hp = motion_hint(encoder_info, &bp, i, &hint) ? &hint : nullptr;
              uint32_t c = search_inter_prediction_cached(encoder_info->search_cache, target.get(), ref, &bp, mvp,
                                                          cand, found, PART_NONE, sqrt_lambda, speed,
                                                          ref_sign(encoder_info, ref),
                                                          find_search_planes(encoder_info->search_planes, ref), hp,
                                                          fref, mv[fixed]);
              if ((int32_t)c < (int32_t)min_cost) {
                min_cost = c;
                mv[moved] = found[0];
                ref_idx[moved] = i;
              }
            }
          }
        }
        std::memset(&pd, 0, sizeof(pd));
        pd.mode = MODE_BIPRED;
        pd.PBpart = PART_NONE;
        for (int i = 0; i < 4; i++) {
          pd.mv_arr0[i] = mv[0];
          pd.mv_arr1[i] = mv[1];
        }
        pd.ref_idx0 = ref_idx[0];
        pd.ref_idx1 = ref_idx[1];
        pd.dir = 2;
        consider(&pd, 0, size, size);
      }
    }

    if (do_intra) {
      intra_mode_t chosen = MODE_DC;
      // The chosen mode's trial costs, when known: a trial repeated with the
      // same inputs costs the same, so one that cannot win is not coded again.
      uint32_t own_cost[2];
      bool own_known = false;
      if (params->intra_rdo) {
        uint32_t own_min = COST_START;
        for (int m = 0; m < fi.num_intra_modes; m++) {
          if (m == MODE_PLANAR || m == MODE_UPRIGHT) continue;
          set_intra(&pd, (intra_mode_t)m);
          uint32_t mode_cost[2];
          bool chose = false;
          for (int tb = 0; tb < block_info->max_num_tb_part; tb++) {
            uint32_t c = mode_cost[tb] = trial(&pd, tb, size, size);
            if (c < own_min) {
              own_min = c;
              chosen = (intra_mode_t)m;
              chose = true;
            }
          }
          if (chose) {
            for (int tb = 0; tb < block_info->max_num_tb_part; tb++) own_cost[tb] = mode_cost[tb];
            own_known = true;
          }
        }
      } else {
        if (!searched)
          search_intra_prediction_params(block_info->org_block->y, encoder_info->rec, &bp,
                                         encoder_info->width, encoder_info->height,
                                         fi.num_intra_modes, &searched_mode);
        chosen = searched_mode;
      }
      set_intra(&pd, chosen);
      for (int tb = 0; tb < block_info->max_num_tb_part; tb++)
        if (!own_known || own_cost[tb] < best_cost) consider(&pd, tb, size, size);
    }
  }

  write_stream_pos(stream, &pos);
  block_info->rec_block = own_rec;
  block_info->pred_data = best;
  block_info->tb_param = (best.mode == MODE_SKIP || best.mode == MODE_MERGE) ? 0 : best_tb;
  return best_cost;
}

uint32_t process_block(encoder_info_t* encoder_info, int size, int ypos, int xpos, int qp) {
  const int width = encoder_info->width, height = encoder_info->height;
  if (ypos >= height || xpos >= width) return 0;
  stream_t* stream = encoder_info->stream;
  const frame_info_t& fi = encoder_info->frame_info;
  const enc_params* params = encoder_info->params;
  const deblock_data_t* dd = encoder_info->deblock_data;
  const bool inter_frame = fi.frame_type != I_FRAME;
  const bool encode_this_size = ypos + size <= height && xpos + size <= width;
  const bool encode_smaller_size = size > 8;
  const bool encode_rectangular_size = !encode_this_size && inter_frame;

  stream_pos_t pos;
  read_stream_pos(&pos, stream);
  alignas(32) yuv_block_t org_block;
  alignas(32) yuv_block_t rec_block;
  block_context_t context;
  block_info_t bi;
  std::memset(&bi, 0, sizeof(bi));
  bi.block_pos.ypos = (uint16_t)ypos;
  bi.block_pos.xpos = (uint16_t)xpos;
  bi.block_pos.size = (uint8_t)size;
  bi.block_pos.bwidth = (uint8_t)(size < width - xpos ? size : width - xpos);
  bi.block_pos.bheight = (uint8_t)(size < height - ypos ? size : height - ypos);
  bi.rec_block = &rec_block;
  bi.org_block = &org_block;
  bi.max_num_tb_part = params->enable_tb_split == 1 ? 2 : 1;
  bi.max_num_pb_part = params->enable_pb_split ? 4 : 1;
  bi.delta_qp = qp - fi.qp;
  find_block_contexts(ypos, xpos, height, width, size, dd, &context, params->use_block_contexts);
  bi.block_context = &context;
  copy_frame_to_block(&org_block, encoder_info->orig, &bi.block_pos);

  // Everything derived from neighbours is taken now, before the split
  // branch writes this block's area, so it matches what the decoder sees.
  mv_t mvcand[4] = {};
  if (inter_frame) {
    bi.num_skip_vec = get_mv_skip(ypos, xpos, width, height, size, dd, bi.mvb_skip);
    bi.num_merge_vec = get_mv_merge(ypos, xpos, width, height, size, dd, bi.mvb_merge);
    if (encode_this_size) {
      bi.mvp = get_mv_pred(ypos, xpos, width, height, size, dd);
      get_mv_cand(ypos, xpos, width, height, size, 0, dd, mvcand);
    }
  }

  if (encode_this_size && inter_frame && params->early_skip_thr > 0) {
    int found = search_early_skip_candidates(encoder_info, &bi);
    write_stream_pos(stream, &pos);
    if (found) {
      int nbits = encode_block(encoder_info, stream, &bi, &bi.pred_data, MODE_SKIP, 0);
      uint32_t cost = cost_calc(&org_block, &rec_block, size, size, size, nbits, fi.lambda);
      copy_block_to_frame(encoder_info->rec, &rec_block, &bi.block_pos);
      copy_deblock_data(encoder_info, &bi);
      return cost;
    }
  }

  uint32_t cost_small = COST_MISSING;
  if (encode_smaller_size) {
    write_split_code(stream, fi.frame_type, encode_this_size, size, &context);
    if (size == 64 && params->max_delta_qp) write_delta_qp(stream, bi.delta_qp);
    const int h = size / 2;
    cost_small = process_block(encoder_info, h, ypos, xpos, qp);
    cost_small += process_block(encoder_info, h, ypos + h, xpos, qp);
    cost_small += process_block(encoder_info, h, ypos, xpos + h, qp);
    cost_small += process_block(encoder_info, h, ypos + h, xpos + h, qp);
  }

  uint32_t cost = COST_MISSING;
  if (encode_this_size || encode_rectangular_size) {
    block_trials_t trials;
    cost = mode_decision_rdo(encoder_info, &bi, mvcand, &trials);
    if (cost <= cost_small) {
      write_stream_pos(stream, &pos);
      if (trials.best >= 0) {
        // The winner's trial coded exactly this: nothing it read has changed since.
        write_coded_block(stream, &bi, &trials.coding[trials.best]);
        copy_block_to_frame(encoder_info->rec, &trials.rec[trials.best], &bi.block_pos);
      } else {
        // A partial block has tried skip only.
        block_mode_t mode = encode_this_size ? bi.pred_data.mode : MODE_SKIP;
        int tb = encode_this_size ? bi.tb_param : 0;
        encode_block(encoder_info, stream, &bi, &bi.pred_data, mode, tb);
        copy_block_to_frame(encoder_info->rec, &rec_block, &bi.block_pos);
      }
      copy_deblock_data(encoder_info, &bi);
    }
  }
  return cost < cost_small ? cost : cost_small;
}

}  // namespace vuro
