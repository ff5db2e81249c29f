#include "enc/encode_block.h"

#include <algorithm>
#include <cstring>

#include "common/deblock.h"
#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/quant.h"
#include "common/transform.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/quantize.h"
#include "enc/write_bits.h"

namespace vuro {

namespace {

// One motion-compensated prediction of a w x h luma rectangle at (ypos, xpos)
// and its chroma, into buffers of luma pitch pstride (chroma pstride/2).
void predict_inter(const encoder_info_t* ei, int ref_idx, mv_t mv, int ypos, int xpos, int w,
                   int h, uint8_t* py, uint8_t* pu, uint8_t* pv, int pstride) {
  const yuv_frame_t* ref = ref_frame(ei, ref_idx);
  int sign = ref_sign(ei, ref);
  const mc_area_t la{ypos, xpos, ref->width, ref->height};
  const mc_area_t ca{ypos / 2, xpos / 2, ref->width / 2, ref->height / 2};
  get_inter_prediction_luma(py, ref->y + ref->offset_y + ypos * ref->stride_y + xpos, w, h,
                            ref->stride_y, pstride, &mv, sign, la);
  int co = ref->offset_c + (ypos / 2) * ref->stride_c + xpos / 2;
  get_inter_prediction_chroma(pu, ref->u + co, w / 2, h / 2, ref->stride_c, pstride / 2, &mv, sign, ca);
  get_inter_prediction_chroma(pv, ref->v + co, w / 2, h / 2, ref->stride_c, pstride / 2, &mv, sign, ca);
}

// The same over four quarters, quarter i with mv[i].
void predict_inter_quarters(const encoder_info_t* ei, int ref_idx, const mv_t* mv, int ypos,
                            int xpos, int size, uint8_t* py, uint8_t* pu, uint8_t* pv) {
  int h = size / 2;
  for (int i = 0; i < 4; i++) {
    int oy = (i >> 1) * h, ox = (i & 1) * h;
    predict_inter(ei, ref_idx, mv[i], ypos + oy, xpos + ox, h, h, py + oy * size + ox,
                  pu + (oy / 2) * (size / 2) + ox / 2, pv + (oy / 2) * (size / 2) + ox / 2, size);
  }
}

// a = (a + b) >> 1 over a w x h rectangle of pitch stride.
void average_into(uint8_t* a, const uint8_t* b, int w, int h, int stride) {
  average_predictions(a, stride, a, b, stride, w, h);
}

void copy_plane(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w, int h) {
  if (dstride == w && sstride == w) {
    std::memcpy(dst, src, (size_t)(w * h));
    return;
  }
  copy_rows(dst, dstride, src, sstride, w, h);
}

bool same_key(const inter_pred_cache_t::key_t& a, const inter_pred_cache_t::key_t& b) {
  if (a.ypos != b.ypos || a.xpos != b.xpos || a.size != b.size || a.quarters != b.quarters || a.bi != b.bi ||
      a.ref0 != b.ref0 || (a.bi && a.ref1 != b.ref1))
    return false;
  const int n = a.quarters ? 4 : 1;
  for (int i = 0; i < n; i++) {
    if (a.mv0[i].x != b.mv0[i].x || a.mv0[i].y != b.mv0[i].y) return false;
    if (a.bi && (a.mv1[i].x != b.mv1[i].x || a.mv1[i].y != b.mv1[i].y)) return false;
  }
  return true;
}

// The inter prediction of a whole block (quarters: each quarter with its
// own vector; bi: the average of both lists) into y, u, v of pitch size
// and size / 2, from the frame's cache when the same was made before.
// Returns the cache entry that holds it (null without a cache).
inter_pred_cache_t::entry_t* predict_block(encoder_info_t* ei, const pred_data_t* pd, int ypos, int xpos, int size, bool quarters,
                   bool bi, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int csize = size / 2;
  inter_pred_cache_t* cache = ei->pred_cache;
  inter_pred_cache_t::key_t key;
  int level = 0;
  if (cache) {
    std::memset(&key, 0, sizeof key);
    key.ypos = ypos;
    key.xpos = xpos;
    key.size = size;
    key.quarters = quarters;
    key.bi = bi;
    key.ref0 = pd->ref_idx0;
    key.ref1 = pd->ref_idx1;
    for (int i = 0; i < 4; i++) {
      key.mv0[i] = pd->mv_arr0[i];
      key.mv1[i] = pd->mv_arr1[i];
    }
    level = (int)log2i((uint32_t)size) - 3;
    for (inter_pred_cache_t::entry_t& e : cache->entry[level])
      if (e.valid && same_key(e.key, key)) {
        std::memcpy(y, e.y.get(), (size_t)(size * size));
        std::memcpy(u, e.u.get(), (size_t)(csize * csize));
        std::memcpy(v, e.v.get(), (size_t)(csize * csize));
        return &e;
      }
  }
  auto predict_list = [&](int ref_idx, const mv_t* mv, uint8_t* py, uint8_t* pu, uint8_t* pv) {
    if (quarters)
      predict_inter_quarters(ei, ref_idx, mv, ypos, xpos, size, py, pu, pv);
    else
      predict_inter(ei, ref_idx, mv[0], ypos, xpos, size, size, py, pu, pv, size);
  };
  predict_list(pd->ref_idx0, pd->mv_arr0, y, u, v);
  if (bi) {
    aligned_buf<uint8_t, 64 * 64> y1;
    aligned_buf<uint8_t, 32 * 32> u1, v1;
    predict_list(pd->ref_idx1, pd->mv_arr1, y1.get(), u1.get(), v1.get());
    average_into(y, y1.get(), size, size, size);
    average_into(u, u1.get(), csize, csize, csize);
    average_into(v, v1.get(), csize, csize, csize);
  }
  if (cache) {
    inter_pred_cache_t::entry_t& e = cache->entry[level][cache->next[level]];
    cache->next[level] = (cache->next[level] + 1) % inter_pred_cache_t::WAYS;
    e.valid = true;
    e.key = key;
    e.coded.valid = false;
    std::memcpy(e.y.get(), y, (size_t)(size * size));
    std::memcpy(e.u.get(), u, (size_t)(csize * csize));
    std::memcpy(e.v.get(), v, (size_t)(csize * csize));
    return &e;
  }
  return nullptr;
}

// Side of the smallest top-left square holding every nonzero level (levels
// lie in the top-left 16 x 16).
// The largest max(r, c) + 1 over the nonzero levels is one more than the
// larger of the last row and the last column that hold one.
template <int Q>
int nonzero_side_of(const int16_t* coeffq, int size) {
  // Four levels a word: the ORs of each column's words, and of each row's.
  constexpr int W = Q / 4;
  uint64_t cols[W] = {};
  int rows = 0;
  for (int r = 0; r < Q; r++) {
    uint64_t w[W], any = 0;
    std::memcpy(w, coeffq + r * size, sizeof w);
    for (int k = 0; k < W; k++) {
      cols[k] |= w[k];
      any |= w[k];
    }
    if (any) rows = r + 1;
  }
  int last_col = 0;
  for (int k = W - 1; k >= 0 && !last_col; k--)
    for (int j = 3; j >= 0 && !last_col; j--)
      if ((cols[k] >> (16 * j)) & 0xffff) last_col = 4 * k + j + 1;
  return rows > last_col ? rows : last_col;
}

int nonzero_side(const int16_t* coeffq, int size) {
  if (size >= 16) return nonzero_side_of<16>(coeffq, size);
  if (size == 8) return nonzero_side_of<8>(coeffq, size);
  if (size == 4) return nonzero_side_of<4>(coeffq, size);
  int n = 0;
  for (int r = 0; r < size; r++)
    for (int c = 0; c < size; c++)
      if (coeffq[r * size + c]) n = std::max(n, std::max(r, c) + 1);
  return n;
}

}  // namespace

void get_residual(int16_t* block, const uint8_t* pblock, const uint8_t* orig, int size,
                  int orig_stride) {
  enc_dsp().residual(block, pblock, orig, size, orig_stride);
}

int encode_and_reconstruct_block(const uint8_t* orig, int orig_stride, int size, int qp,
                                 const uint8_t* pblock, int16_t* coeffq, uint8_t* rec,
                                 int frame_type, int chroma_flag, int tb_split, int rdoq,
                                 int fast, uint32_t* dist) {
  aligned_buf<int16_t, 64 * 64> residual, coeff;
  const enc_dsp_t& dsp = enc_dsp();  // taken once for the block and its quarters
  uint32_t unused;
  uint32_t& d = dist ? *dist : unused;
  d = UINT32_MAX;
  if (!tb_split) {
    // Only the low 16x16 of the large sizes is coded; the rest must read as zero.
    if (size > 16) std::memset(coeffq, 0, sizeof(int16_t) * (size_t)(size * size));
    // A residual too small to leave a level is not transformed.
    const uint32_t ssd = (uint32_t)dsp.ssd(orig, pblock, orig_stride, size, size, size);
    if ((int64_t)ssd <= zero_ssd_limit(size, fast, qp, frame_type)) {
      d = ssd;  // the reconstruction is the prediction
      if (size <= 16) std::memset(coeffq, 0, sizeof(int16_t) * (size_t)(size * size));
      copy_plane(rec, size, pblock, size, size, size);
      return 0;
    }
    dsp.residual(residual.get(), pblock, orig, size, orig_stride);
    transform(residual.get(), coeff.get(), size, fast);
    int cbp = quantize(coeff.get(), coeffq, qp, size, frame_type, chroma_flag, rdoq);
    if (!cbp) d = ssd;
    // The decoder's reconstruction, over the coded area only.
    add_transform_block(rec, size, pblock, size, coeffq, size, qp, cbp ? nonzero_side(coeffq, size) : 0);
    return cbp;
  }
  dsp.residual(residual.get(), pblock, orig, size, orig_stride);
  int h = size / 2;
  int cbp = 0;
  uint32_t zero_ssd = 0;  // of the quarters so far, while none has levels
  bool all_zero = true;
  aligned_buf<int16_t, 32 * 32> qres, qcoeff;
  const int64_t zero_limit = zero_ssd_limit(h, fast, qp, frame_type);  // as quantizes_to_zero
  for (int k = 0; k < 4; k++) {
    int oy = (k >> 1) * h, ox = (k & 1) * h;
    int16_t* cq = coeffq + k * h * h;
    uint8_t* qrec = rec + oy * size + ox;
    const uint8_t* qpred = pblock + oy * size + ox;
    const uint32_t ssd = (uint32_t)dsp.ssd(orig + oy * orig_stride + ox, qpred, orig_stride, size, h, h);
    if ((int64_t)ssd <= zero_limit) {
      zero_ssd += ssd;
      std::memset(cq, 0, sizeof(int16_t) * (size_t)(h * h));
      cbp = 2 * cbp;
      add_transform_block(qrec, size, qpred, size, cq, h, qp, 0);
      continue;
    }
    for (int i = 0; i < h; i++) std::memcpy(&qres[i * h], &residual[(oy + i) * size + ox], sizeof(int16_t) * (size_t)h);
    if (h > 16) std::memset(cq, 0, sizeof(int16_t) * (size_t)(h * h));
    transform(qres.get(), qcoeff.get(), h, fast);
    int b = quantize(qcoeff.get(), cq, qp, h, frame_type, chroma_flag, rdoq);
    cbp = 2 * cbp + b;
    if (b)
      all_zero = false;
    else
      zero_ssd += ssd;
    add_transform_block(qrec, size, qpred, size, cq, h, qp, b ? nonzero_side(cq, h) : 0);
  }
  if (all_zero) d = zero_ssd;
  return cbp;
}

int encode_block(encoder_info_t* encoder_info, stream_t* stream, block_info_t* block_info,
                 pred_data_t* pred_data, block_mode_t mode, int tb_param, block_coding_t* coding) {
  const enc_params* params = encoder_info->params;
  const frame_info_t* fi = &encoder_info->frame_info;
  const block_pos_t& bp = block_info->block_pos;
  const int size = bp.size, ypos = bp.ypos, xpos = bp.xpos;
  const int csize = size / 2;
  const int qpY = fi->qp + block_info->delta_qp;
  const int qpC = chroma_qp[qpY];
  const int tb_split = tb_param > 0 ? tb_param : 0;
  const int fast = params->encoder_speed > 1;
  yuv_block_t* rec = block_info->rec_block;
  const yuv_block_t* org = block_info->org_block;
  for (uint32_t& d : block_info->dist) d = UINT32_MAX;

  aligned_buf<uint8_t, 64 * 64> py, py1;
  aligned_buf<uint8_t, 32 * 32> pu, pv, pu1, pv1;
  block_coding_t local;
  block_coding_t& bc = coding ? *coding : local;
  int16_t* const cq_y = bc.cq_y.get();
  int16_t* const cq_u = bc.cq_u.get();
  int16_t* const cq_v = bc.cq_v.get();
  cbp_t& cbp = bc.cbp;
  cbp = {0, 0, 0};

  write_data_t& wd = bc.wd;
  std::memset(&wd, 0, sizeof(wd));
  wd.mode = mode;
  wd.size = (uint8_t)size;
  wd.max_num_pb_part = block_info->max_num_pb_part;
  // The split is signalled exactly when the sequence header's flag says so,
  // which is the case for enable_tb_split 1 alone (as in block_info).
  const int tb_signalled = block_info->max_num_tb_part > 1 ? 2 : 1;
  wd.max_num_tb_part = tb_signalled;
  wd.tb_part = tb_split;
  wd.frame_type = fi->frame_type;
  wd.ref_idx = pred_data->ref_idx0;
  wd.enable_bipred = params->enable_bipred;
  wd.max_delta_qp = params->max_delta_qp;
  wd.num_ref = fi->num_ref;
  wd.cbp = &cbp;
  wd.coeffq_y = cq_y;
  wd.coeffq_u = cq_u;
  wd.coeffq_v = cq_v;
  wd.delta_qp = block_info->delta_qp;
  wd.block_context = block_info->block_context;
  wd.encode_rectangular_size =
      (ypos + size > encoder_info->height) || (xpos + size > encoder_info->width);

  switch (mode) {
    case MODE_SKIP:
      wd.skip_idx = pred_data->skip_idx;
      wd.num_skip_vec = block_info->num_skip_vec;
      break;
    case MODE_MERGE:
      wd.skip_idx = pred_data->skip_idx;
      wd.num_skip_vec = block_info->num_merge_vec;
      wd.max_num_tb_part = 1;
      break;
    case MODE_INTER:
      wd.mvp = block_info->mvp;
      for (int i = 0; i < 4; i++) wd.mv_arr[i] = pred_data->mv_arr0[i];
      wd.pb_part = pred_data->PBpart;
      wd.max_num_tb_part = pred_data->PBpart == PART_NONE ? tb_signalled : 1;
      break;
    case MODE_INTRA:
      wd.intra_mode = pred_data->intra_mode;
      wd.num_intra_modes = fi->num_intra_modes;
      break;
    case MODE_BIPRED:
      wd.mvp = block_info->mvp;
      for (int i = 0; i < 4; i++) {
        wd.mv_arr0[i] = pred_data->mv_arr0[i];
        wd.mv_arr1[i] = pred_data->mv_arr1[i];
      }
      wd.ref_idx0 = pred_data->ref_idx0;
      wd.ref_idx1 = pred_data->ref_idx1;
      wd.pb_part = pred_data->PBpart;
      wd.max_num_tb_part = 1;
      break;
    default:
      fatalerror("Unknown block mode.");
  }

  if (mode == MODE_SKIP && (bp.bwidth != size || bp.bheight != size)) {
    // Straight into the reconstruction, visible part only.
    const int w = bp.bwidth, h = bp.bheight;
    predict_inter(encoder_info, pred_data->ref_idx0, pred_data->mv_arr0[0], ypos, xpos, w, h,
                  rec->y, rec->u, rec->v, size);
    if (pred_data->dir == 2) {
      predict_inter(encoder_info, pred_data->ref_idx1, pred_data->mv_arr1[0], ypos, xpos, w, h,
                    py1.get(), pu1.get(), pv1.get(), size);
      average_into(rec->y, py1.get(), w, h, size);
      average_into(rec->u, pu1.get(), w / 2, h / 2, csize);
      average_into(rec->v, pv1.get(), w / 2, h / 2, csize);
    }
  } else if (mode == MODE_SKIP) {
    // The whole block: its prediction is the reconstruction.
    predict_block(encoder_info, pred_data, ypos, xpos, size, false, pred_data->dir == 2, rec->y, rec->u, rec->v);
  } else {
    inter_pred_cache_t::entry_t* entry = nullptr;
    if (mode == MODE_INTRA) {
      const yuv_frame_t* f = encoder_info->rec;
      int upright = get_upright_available(ypos, xpos, size, encoder_info->width);
      get_intra_prediction(f->y, ypos, xpos, f->stride_y, size, py.get(), pred_data->intra_mode, upright);
      get_intra_prediction(f->u, ypos / 2, xpos / 2, f->stride_c, csize, pu.get(), pred_data->intra_mode, upright);
      get_intra_prediction(f->v, ypos / 2, xpos / 2, f->stride_c, csize, pv.get(), pred_data->intra_mode, upright);
    } else {
      // Merge blocks take the first vector of each list whatever PBpart says.
      const bool quarters = mode != MODE_MERGE && pred_data->PBpart != PART_NONE;
      const bool bi = mode == MODE_BIPRED || (mode == MODE_MERGE && pred_data->dir == 2);
      entry = predict_block(encoder_info, pred_data, ypos, xpos, size, quarters, bi, py.get(), pu.get(), pv.get());
    }
    inter_pred_cache_t::coded_t* coded = entry ? &entry->coded : nullptr;
    const size_t n = (size_t)(size * size), cn = (size_t)(csize * csize);
    if (tb_param >= 0 && coded && coded->valid && coded->qp == qpY && coded->tb_split == tb_split) {
      // Coded before from the same prediction: the same levels and reconstruction.
      std::memcpy(cq_y, coded->cq_y.get(), n * sizeof(int16_t));
      std::memcpy(cq_u, coded->cq_u.get(), cn * sizeof(int16_t));
      std::memcpy(cq_v, coded->cq_v.get(), cn * sizeof(int16_t));
      std::memcpy(rec->y, coded->y.get(), n);
      std::memcpy(rec->u, coded->u.get(), cn);
      std::memcpy(rec->v, coded->v.get(), cn);
      cbp = coded->cbp;
      for (int p = 0; p < 3; p++) block_info->dist[p] = coded->dist[p];
    } else if (tb_param < 0) {
      copy_plane(rec->y, size, py.get(), size, size, size);
      copy_plane(rec->u, csize, pu.get(), csize, csize, csize);
      copy_plane(rec->v, csize, pv.get(), csize, csize, csize);
    } else {
      const int rdoq = params->rdoq;
      const int ftype = fi->frame_type;
      const int csplit = tb_split && size > 8;
      uint32_t* dist = block_info->dist;
      cbp.y = encode_and_reconstruct_block(org->y, size, size, qpY, py.get(), cq_y, rec->y,
                                           ftype, 0, tb_split, rdoq, fast, &dist[0]);
      cbp.u = encode_and_reconstruct_block(org->u, csize, csize, qpC, pu.get(), cq_u, rec->u,
                                           ftype, 1, csplit, rdoq, fast, &dist[1]);
      cbp.v = encode_and_reconstruct_block(org->v, csize, csize, qpC, pv.get(), cq_v, rec->v,
                                           ftype, 1, csplit, rdoq, fast, &dist[2]);
      if (coded) {
        coded->valid = true;
        coded->qp = qpY;
        coded->tb_split = tb_split;
        coded->cbp = cbp;
        for (int p = 0; p < 3; p++) coded->dist[p] = dist[p];
        std::memcpy(coded->cq_y.get(), cq_y, n * sizeof(int16_t));
        std::memcpy(coded->cq_u.get(), cq_u, cn * sizeof(int16_t));
        std::memcpy(coded->cq_v.get(), cq_v, cn * sizeof(int16_t));
        std::memcpy(coded->y.get(), rec->y, n);
        std::memcpy(coded->u.get(), rec->u, cn);
        std::memcpy(coded->v.get(), rec->v, cn);
      }
    }
  }

  int nbits = write_block(stream, &wd);
  block_info->cbp = tb_split ? cbp_t{1, 1, 1} : cbp;
  return nbits;
}

int write_coded_block(stream_t* stream, block_info_t* block_info, const block_coding_t* coding) {
  int nbits = write_block(stream, &coding->wd);
  block_info->cbp = coding->wd.tb_part ? cbp_t{1, 1, 1} : coding->cbp;
  return nbits;
}

uint32_t cost_calc(const yuv_block_t* org_block, const yuv_block_t* rec_block, int stride,
                   int width, int height, int nbits, double lambda, const uint32_t* known) {
  int cs = stride / 2, cw = width / 2, ch = height / 2;
  const ssd_fn ssd_kernel = enc_dsp().ssd;
  auto ssd = [&](int plane, const uint8_t* o, const uint8_t* r, int s, int w, int h) {
    if (known && known[plane] != UINT32_MAX) return known[plane];
    return (uint32_t)ssd_kernel(o, r, s, s, w, h);
  };
  uint32_t ssd_y = ssd(0, org_block->y, rec_block->y, stride, width, height);
  uint32_t ssd_u = ssd(1, org_block->u, rec_block->u, cs, cw, ch);
  uint32_t ssd_v = ssd(2, org_block->v, rec_block->v, cs, cw, ch);
  // Through 64 bits: costs wrap as unsigned 32-bit values, defined for any rate.
  uint32_t rate = (uint32_t)(int64_t)(lambda * nbits + 0.5);
  return ssd_y + ssd_u + ssd_v + rate;
}

void copy_frame_to_block(yuv_block_t* block, const yuv_frame_t* frame, const block_pos_t* bp) {
  const int size = bp->size, cs = size / 2;
  copy_plane(block->y, size, frame->y + frame->offset_y + bp->ypos * frame->stride_y + bp->xpos,
             frame->stride_y, bp->bwidth, bp->bheight);
  int co = frame->offset_c + (bp->ypos / 2) * frame->stride_c + bp->xpos / 2;
  copy_plane(block->u, cs, frame->u + co, frame->stride_c, bp->bwidth / 2, bp->bheight / 2);
  copy_plane(block->v, cs, frame->v + co, frame->stride_c, bp->bwidth / 2, bp->bheight / 2);
}

void copy_block_to_frame(yuv_frame_t* frame, const yuv_block_t* block, const block_pos_t* bp) {
  const int size = bp->size, cs = size / 2;
  copy_plane(frame->y + frame->offset_y + bp->ypos * frame->stride_y + bp->xpos, frame->stride_y,
             block->y, size, bp->bwidth, bp->bheight);
  int co = frame->offset_c + (bp->ypos / 2) * frame->stride_c + bp->xpos / 2;
  copy_plane(frame->u + co, frame->stride_c, block->u, cs, bp->bwidth / 2, bp->bheight / 2);
  copy_plane(frame->v + co, frame->stride_c, block->v, cs, bp->bwidth / 2, bp->bheight / 2);
}

void copy_deblock_data(encoder_info_t* encoder_info, const block_info_t* block_info) {
  record_deblock_data(encoder_info->deblock_data, encoder_info->width, block_info->block_pos,
                      block_info->pred_data, block_info->cbp, block_info->tb_param > 0);
}

}  // namespace vuro
