#include "enc/mode_decision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/mvpred.h"
#include "enc/analysis.h"
#include "enc/early_skip.h"
#include "enc/enc_kernels.h"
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

// Luma SAD of the whole-block inter prediction of pd (first vector of
// each list, as merge blocks take it).
// Before a search of ref from mvp, the candidates and the hint: each of
// the shape's rectangles starts at the best of these or of the rectangle
// before, and its levels reach 126 quarter samples beyond its start.
void wait_search(const encoder_info_t* ei, const yuv_frame_t* ref, const block_pos_t& bp, mv_t mvp,
                 const mv_t* cand, const mv_t* hint, int part) {
  if (!ei->pending_ref) return;
  int reach = std::abs(mvp.y);
  for (int i = 0; i < 4; i++) reach = std::max(reach, std::abs((int)cand[i].y));
  if (hint) reach = std::max(reach, std::abs((int)hint->y));
  const int rects = part == PART_NONE ? 1 : part == PART_QUAD ? 4 : 2;
  wait_reference(ei, ref, bp.ypos, bp.size, reach + 130 * rects);
}

uint32_t prediction_sad(encoder_info_t* ei, const block_info_t* bi, const pred_data_t* pd) {
  const block_pos_t& bp = bi->block_pos;
  const int size = bp.size;
  aligned_buf<uint8_t, 64 * 64> p0, p1;
  auto predict = [&](int ref_idx, mv_t mv, uint8_t* out) {
    const yuv_frame_t* ref = ref_frame(ei, ref_idx);
    wait_reference(ei, ref, bp.ypos, size, mv.y);
    const mc_area_t area{bp.ypos, bp.xpos, ref->width, ref->height};
    get_inter_prediction_luma(out, ref->y + ref->offset_y + bp.ypos * ref->stride_y + bp.xpos, size, size,
                              ref->stride_y, size, &mv, ref_sign(ei, ref), area);
  };
  predict(pd->ref_idx0, pd->mv_arr0[0], p0.get());
  if (pd->dir == 2) {
    predict(pd->ref_idx1, pd->mv_arr1[0], p1.get());
    average_predictions(p0.get(), size, p0.get(), p1.get(), size, size, size);
  }
  return (uint32_t)sad_calc(bi->org_block->y, p0.get(), size, size, size, size);
}

// How the search prices quarter-sample points that have no plane.
int qpel_mode(const enc_params* params) {
  return params->me_interpolate == 3 ? QPEL_APPROX : params->me_interpolate == 4 ? QPEL_RANKED : QPEL_EXACT;
}

// Levels the motion search leaves out; more where it starts from the
// vector of the block it is a quarter of.
int search_skip_levels(const enc_params* params, bool from_parent) {
  const int n = params->me_skip_levels + (from_parent ? params->me_parent : 0);
  return n < 5 ? n : 5;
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
                           const mv_t* mvcand, const mv_t* parent_mv, mv_t* found_mv,
                           block_trials_t* kept, const block_searches_t* searches) {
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

  uint32_t best_cost = COST_START;
  pred_data_t best;
  std::memset(&best, 0, sizeof(best));
  if (inter_frame) pred_from_candidate(&best, block_info->mvb_skip[0], 0, MODE_SKIP);
  int best_tb = 0;
  cbp_t best_cbp = {0, 0, 0};

  // The trials count their bits and write nothing; the winner is written
  // later. With kept, a trial codes into the half that does not hold the best.
  yuv_block_t* const own_rec = block_info->rec_block;
  intra_pred_t intra_pred;
  block_info->intra_pred = &intra_pred;
  int cur = 0;
  if (kept) kept->best = -1;
  auto trial = [&](pred_data_t* pd, int tb, int w, int h) {
    if (kept) block_info->rec_block = &kept->rec[cur];
    int nbits = encode_block(encoder_info, nullptr, block_info, pd, pd->mode, tb, kept ? &kept->coding[cur] : nullptr);
    // A whole block's coding may have measured its distortion already.
    return cost_calc(block_info->org_block, block_info->rec_block, size, w, h, nbits, lambda,
                     w == size && h == size ? block_info->dist : nullptr);
  };
  // The trial just made, of cost cost, becomes the best if it is cheaper.
  auto take = [&](const pred_data_t* pd, int tb, uint32_t cost) {
    if (cost < best_cost) {
      best_cost = cost;
      best = *pd;
      best_tb = tb;
      best_cbp = block_info->cbp;
      if (kept) {
        kept->best = cur;
        cur ^= 1;
      }
    }
  };
  auto consider = [&](pred_data_t* pd, int tb, int w, int h) { take(pd, tb, trial(pd, tb, w, h)); };

  // With mode_trials, candidates other than skip wait with an estimate
  // (luma SAD plus the search's rate) and only the best few are tried.
  struct deferred_t {
    uint32_t estimate;
    pred_data_t pd;
    int tb_lo, tb_hi;
  };
  deferred_t deferred[24];
  int num_deferred = 0;
  const int mode_trials = params->mode_trials;
  auto offer = [&](pred_data_t* pd, int tb_lo, int tb_hi, uint32_t estimate) {
    if (mode_trials <= 0 || num_deferred == 24) {
      for (int tb = tb_lo; tb <= tb_hi; tb++) consider(pd, tb, size, size);
      return;
    }
    deferred[num_deferred++] = deferred_t{estimate, *pd, tb_lo, tb_hi};
  };
  const uint32_t small_rate = (uint32_t)(2 * sqrt_lambda + 0.5);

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
        offer(&pd, 0, 0, mode_trials > 0 ? prediction_sad(encoder_info, block_info, &pd) + small_rate : 0);
      }
    }

    intra_mode_t searched_mode = MODE_DC;
    bool searched = false;
    uint32_t sad_intra = 0;
    // With intra_trials, the modes intra_rdo tries are ranked by their SADs
    // (in I frames the modes of the SAD search, which the ranking replaces),
    // and an inter frame's ranking of candidates (mode_trials) takes the
    // intra mode of least SAD without trials of its own.
    const bool intra_by_trials = params->intra_rdo && !(params->intra_trials > 0 && inter_frame && mode_trials > 0);
    int intra_order[MAX_NUM_INTRA_MODES];
    int num_intra_order = 0;
    if (intra_by_trials) {
      for (int m = 0; m < fi.num_intra_modes; m++)
        if (m != MODE_PLANAR && m != MODE_UPRIGHT) intra_order[num_intra_order++] = m;
      if (params->intra_trials > 0 && num_intra_order > params->intra_trials) {
        intra_mode_t least_mode;
        const int least = rank_intra_modes(block_info->org_block->y, encoder_info->rec, &bp, encoder_info->width,
                                           intra_order, &num_intra_order, params->intra_trials, &least_mode);
        if (fi.num_intra_modes == MAX_NUM_INTRA_MODES) {
          searched_mode = least_mode;
          sad_intra = (uint32_t)least + small_rate;
          searched = true;
        }
      }
    }
    if (speed > 1 && !searched) {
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
      // The searches of every reference come first (they do not depend on
      // the trials), so that the trials can be limited to the best ones.
      mv_t mv_all[4][4][4];
      uint32_t ref_cost[4], part_cost[4][4];
      // With ref_search, references after the first are searched only where
      // the analysis finds the block matching them clearly better; the
      // quarters then start from the analysis vector.
      bool searched_ref[4] = {true, true, true, true};
      mv_t analysis_mv[4];
      uint32_t analysis_sad[4];
      if (params->ref_search > 0 && motion_hint(encoder_info, &bp, 0, &analysis_mv[0], &analysis_sad[0])) {
        for (int r = 1; r < fi.num_ref; r++)
          searched_ref[r] = !motion_hint(encoder_info, &bp, r, &analysis_mv[r], &analysis_sad[r]) ||
                            (uint64_t)analysis_sad[r] * 100 < (uint64_t)analysis_sad[0] * (uint64_t)params->ref_search;
      }
      for (int r = 0; r < fi.num_ref; r++) {
        if (!searched_ref[r]) {
          ref_cost[r] = ~0u;
          if (found_mv) found_mv[r] = analysis_mv[r];
          continue;
        }
        const yuv_frame_t* ref = ref_frame(encoder_info, r);
        const int sign = ref_sign(encoder_info, ref);
        mv_t hint;
        const mv_t* hp = motion_hint(encoder_info, &bp, r, &hint) ? &hint : nullptr;
        const bool from_parent = parent_mv && params->me_parent > 0;
        if (from_parent) hp = &parent_mv[r];
        for (int part = 0; part < block_info->max_num_pb_part; part++) {
          wait_search(encoder_info, ref, bp, mvp, cand, hp, part);
          uint32_t c = search_inter_prediction_cached(encoder_info->search_cache, block_info->org_block->y, ref,
                                                      &bp, mvp, cand, mv_all[r][part], (part_t)part, sqrt_lambda,
                                                      speed, sign,
                                                      find_search_planes(encoder_info->search_planes, ref), hp,
                                                      search_skip_levels(params, from_parent),
                                                      qpel_mode(params), nullptr, mv_t{0, 0},
                                                      searches && searches->own ? &searches->own->s[r][searches->own_quarter] : nullptr,
                                                      searches && searches->quarters ? searches->quarters->s[r] : nullptr);
          part_cost[r][part] = c;
          if (part == 0 || c < ref_cost[r]) ref_cost[r] = c;
        }
        if (found_mv) found_mv[r] = mv_all[r][0][0];
      }
      for (int r = 0; r < fi.num_ref; r++) {
        if (!searched_ref[r]) continue;
        mv_t(*mv_arr)[4] = mv_all[r];
        if (!have_sad_inter || ref_cost[r] < sad_inter) sad_inter = ref_cost[r];
        have_sad_inter = true;
        if (params->ref_trials > 0) {
          // Rank by search cost, ties to the lower index.
          int better = 0;
          for (int i = 0; i < fi.num_ref; i++)
            better += ref_cost[i] < ref_cost[r] || (ref_cost[i] == ref_cost[r] && i < r);
          if (better >= params->ref_trials) continue;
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
          offer(&pd, tr.lo, tr.hi, part_cost[r][part]);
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
            wait_reference(encoder_info, fref, bp.ypos, size, mv[fixed].y);
            const mc_area_t area{bp.ypos, bp.xpos, fref->width, fref->height};
            get_inter_prediction_luma(pred.get(), fref->y + fref->offset_y + bp.ypos * fref->stride_y + bp.xpos,
                                      size, size, fref->stride_y, size, &mv[fixed],
                                      ref_sign(encoder_info, fref), area);
            bipred_target(block_info->org_block->y, pred.get(), target.get(), size * size);
            for (int i = 0; i < fi.num_ref; i++) {
              const yuv_frame_t* ref = ref_frame(encoder_info, i);
              mv_t found[4], hint;
              const mv_t* hp = motion_hint(encoder_info, &bp, i, &hint) ? &hint : nullptr;
              wait_search(encoder_info, ref, bp, mvp, cand, hp, PART_NONE);
              uint32_t c = search_inter_prediction_cached(encoder_info->search_cache, target.get(), ref, &bp, mvp,
                                                          cand, found, PART_NONE, sqrt_lambda, speed,
                                                          ref_sign(encoder_info, ref),
                                                          find_search_planes(encoder_info->search_planes, ref), hp,
                                                          search_skip_levels(params, false), qpel_mode(params),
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
        // The search matched the target, whose error is twice the average's.
        offer(&pd, 0, 0, min_cost / 2);
      }
    }

    if (do_intra) {
      intra_mode_t chosen = MODE_DC;
      // Without mode_trials each trial competes as it is made: the first
      // cheapest of them is the one the chosen mode's trials would give.
      const bool intra_taken = intra_by_trials && mode_trials <= 0;
      if (intra_by_trials) {
        uint32_t own_min = COST_START;
        for (int oi = 0; oi < num_intra_order; oi++) {
          const int m = intra_order[oi];
          set_intra(&pd, (intra_mode_t)m);
          for (int tb = 0; tb < block_info->max_num_tb_part; tb++) {
            uint32_t c = trial(&pd, tb, size, size);
            if (intra_taken) take(&pd, tb, c);
            if (c < own_min) {
              own_min = c;
              chosen = (intra_mode_t)m;
            }
          }
        }
      }
      // The SAD search gives the mode without intra_rdo and the estimate
      // for mode_trials.
      if (!searched && (!params->intra_rdo || mode_trials > 0)) {
        sad_intra = (uint32_t)search_intra_prediction_params(block_info->org_block->y, encoder_info->rec, &bp,
                                                             encoder_info->width, encoder_info->height,
                                                             fi.num_intra_modes, &searched_mode) +
                    small_rate;
        searched = true;
      }
      if (!intra_by_trials) chosen = searched_mode;
      set_intra(&pd, chosen);
      if (mode_trials > 0) {
        offer(&pd, 0, block_info->max_num_tb_part - 1, sad_intra);
      } else if (!intra_taken) {
        for (int tb = 0; tb < block_info->max_num_tb_part; tb++) consider(&pd, tb, size, size);
      }
    }
  }

  if (num_deferred > 0) {
    // Stable: equal estimates keep the order of the full search.
    for (int i = 1; i < num_deferred; i++)
      for (int j = i; j > 0 && deferred[j].estimate < deferred[j - 1].estimate; j--) {
        const deferred_t t = deferred[j];
        deferred[j] = deferred[j - 1];
        deferred[j - 1] = t;
      }
    // With trial_gap, a candidate whose estimate lies too far above the
    // best one's is not tried, nor are those after it.
    const uint64_t bound = (uint64_t)deferred[0].estimate * (uint64_t)(100 + params->trial_gap);
    for (int i = 0; i < num_deferred && i < mode_trials; i++) {
      if (i > 0 && params->trial_gap > 0 && (uint64_t)deferred[i].estimate * 100 > bound) break;
      for (int tb = deferred[i].tb_lo; tb <= deferred[i].tb_hi; tb++) consider(&deferred[i].pd, tb, size, size);
    }
  }

  block_info->rec_block = own_rec;
  block_info->intra_pred = nullptr;
  block_info->pred_data = best;
  block_info->tb_param = (best.mode == MODE_SKIP || best.mode == MODE_MERGE) ? 0 : best_tb;
  block_info->cbp = best_cbp;
  return best_cost;
}

uint32_t process_block(encoder_info_t* encoder_info, int size, int ypos, int xpos, int qp,
                       const mv_t* parent_mv, const block_searches_t* searches) {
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
    if (search_early_skip_candidates(encoder_info, &bi)) {
      int nbits = encode_block(encoder_info, stream, &bi, &bi.pred_data, MODE_SKIP, 0);
      uint32_t cost = cost_calc(&org_block, &rec_block, size, size, size, nbits, fi.lambda);
      copy_block_to_frame(encoder_info->rec, &rec_block, &bi.block_pos);
      copy_deblock_data(encoder_info, &bi);
      return cost;
    }
  }

  // A whole block decided first (its decision reads nothing inside it)
  // ends the search when it is skipped or, at 2, has no residual.
  uint32_t cost = COST_MISSING;
  bool decided = false;
  // The whole block's vectors, for its quarters to start from (-me_parent).
  mv_t found[4];
  const mv_t* quarter_start = nullptr;
  // The winner of the block's trials, written again instead of coded again:
  // nothing a trial reads (outside the block) changes before it is written.
  block_trials_t trials;
  trials.best = -1;
  auto write_whole = [&](block_mode_t mode, int tb) {
    write_stream_pos(stream, &pos);
    if (trials.best >= 0) {
      write_coded_block(stream, &bi, &trials.coding[trials.best]);
      copy_block_to_frame(encoder_info->rec, &trials.rec[trials.best], &bi.block_pos);
    } else {
      encode_block(encoder_info, stream, &bi, &bi.pred_data, mode, tb);
      copy_block_to_frame(encoder_info->rec, &rec_block, &bi.block_pos);
    }
    copy_deblock_data(encoder_info, &bi);
  };
  if (params->split_exit > 0 && encode_this_size && encode_smaller_size) {
    for (mv_t& m : found) m = mv_t{0, 0};
    cost = mode_decision_rdo(encoder_info, &bi, mvcand, parent_mv, inter_frame ? found : nullptr, &trials, searches);
    decided = true;
    if (inter_frame) quarter_start = found;
    const cbp_t& c = bi.cbp;
    const bool no_residual = c.y == 0 && c.u == 0 && c.v == 0 && bi.pred_data.mode != MODE_INTRA;
    if (bi.pred_data.mode == MODE_SKIP || (params->split_exit > 1 && no_residual)) {
      write_whole(bi.pred_data.mode, bi.tb_param);
      return cost;
    }
  }

  uint32_t cost_small = COST_MISSING;
  quarter_searches_t own_quarters;
  const quarter_searches_t* quarter_searches = nullptr;
  if (encode_smaller_size) {
    write_split_code(stream, fi.frame_type, encode_this_size, size, &context);
    if (size == 64 && params->max_delta_qp) write_delta_qp(stream, bi.delta_qp);
    const int h = size / 2;
    // The quarters' whole-block searches, which this block's four-way
    // partition repeats where their inputs match (with pb split only).
    const bool keep_quarters = inter_frame && !decided && encode_this_size && bi.max_num_pb_part == 4;
    if (keep_quarters) {
      own_quarters.reset();
      quarter_searches = &own_quarters;
    }
    // By quarter: top left, bottom left, top right, bottom right.
    block_searches_t in_quarter[4];
    const block_searches_t* qs = nullptr;
    if (keep_quarters) {
      for (int q = 0; q < 4; q++) in_quarter[q] = block_searches_t{&own_quarters, q, nullptr};
      qs = in_quarter;
    }
    cost_small = process_block(encoder_info, h, ypos, xpos, qp, quarter_start, qs ? &qs[0] : nullptr);
    cost_small += process_block(encoder_info, h, ypos + h, xpos, qp, quarter_start, qs ? &qs[2] : nullptr);
    cost_small += process_block(encoder_info, h, ypos, xpos + h, qp, quarter_start, qs ? &qs[1] : nullptr);
    cost_small += process_block(encoder_info, h, ypos + h, xpos + h, qp, quarter_start, qs ? &qs[3] : nullptr);
  }

  if (encode_this_size || encode_rectangular_size) {
    if (!decided) {
      // The block's own searches where its parent keeps them, and its
      // quarters' where this block kept them.
      block_searches_t mine{searches ? searches->own : nullptr, searches ? searches->own_quarter : 0, quarter_searches};
      cost = mode_decision_rdo(encoder_info, &bi, mvcand, parent_mv, nullptr, &trials,
                               mine.own || mine.quarters ? &mine : nullptr);
    }
    // A partial block has tried skip only.
    if (cost <= cost_small) write_whole(encode_this_size ? bi.pred_data.mode : MODE_SKIP, encode_this_size ? bi.tb_param : 0);
  }
  return cost < cost_small ? cost : cost_small;
}

}  // namespace vuro
