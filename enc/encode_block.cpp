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
#include "enc/quant_kernels.h"
#include "enc/quantize.h"
#include "enc/write_bits.h"

namespace vuro {

namespace {

// One motion-compensated prediction of a w x h luma rectangle at (ypos, xpos)
// and its chroma, into buffers of luma pitch pstride (chroma pstride/2).
void predict_inter(const encoder_info_t* ei, int ref_idx, mv_t mv, int ypos, int xpos, int w,
                   int h, uint8_t* py, uint8_t* pu, uint8_t* pv, int pstride) {
  const yuv_frame_t* ref = ref_frame(ei, ref_idx);
  wait_reference(ei, ref, ypos, h, mv.y);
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
    // Quarters run top-left, top-right, bottom-left, bottom-right. For size 16 and i = 3, oy = ox
    // = 8, so luma goes to 8 * 16 + 8 = 136 and chroma to 4 * 8 + 4 = 36. The pitch stays that of
    // the whole block, so the four pieces join into one prediction.
    int oy = (i >> 1) * h, ox = (i & 1) * h;
    predict_inter(ei, ref_idx, mv[i], ypos + oy, xpos + ox, h, h, py + oy * size + ox,
                  pu + (oy / 2) * (size / 2) + ox / 2, pv + (oy / 2) * (size / 2) + ox / 2, size);
  }
}

// a = (a + b) >> 1 over a w x h rectangle of pitch stride.
void average_into(uint8_t* a, const uint8_t* b, int w, int h, int stride) {
  average_predictions(a, stride, a, b, stride, w, h);
}

// Out of line, so that the whole-block copies below pay no frame for it.
__attribute__((noinline)) void copy_strided(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w,
                                            int h) {
  copy_rows(dst, dstride, src, sstride, w, h);
}

inline void copy_plane(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w, int h) {
  if (dstride == w && sstride == w) {
    // Whole small blocks in one fixed-length move.
    if (w == h && w <= 16) {
      if (w == 4) return (void)std::memcpy(dst, src, 16);
      if (w == 8) return (void)std::memcpy(dst, src, 64);
      if (w == 16) return (void)std::memcpy(dst, src, 256);
    }
    std::memcpy(dst, src, (size_t)(w * h));
    return;
  }
  copy_strided(dst, dstride, src, sstride, w, h);
}

// Compares only what can change the prediction. The second reference and its vectors count only
// for a bi prediction, so leftovers in an unused list do not spoil a match.
bool same_key(const inter_pred_cache_t::key_t& a, const inter_pred_cache_t::key_t& b) {
  if (a.ypos != b.ypos || a.xpos != b.xpos || a.size != b.size || a.quarters != b.quarters || a.bi != b.bi ||
      a.ref0 != b.ref0 || (a.bi && a.ref1 != b.ref1))
    return false;
  // Without quarters the prediction uses vector 0 alone, so differences in vectors 1 to 3 are
  // ignored.
  const int n = a.quarters ? 4 : 1;
  for (int i = 0; i < n; i++) {
    if (a.mv0[i].x != b.mv0[i].x || a.mv0[i].y != b.mv0[i].y) return false;
    if (a.bi && (a.mv1[i].x != b.mv1[i].x || a.mv1[i].y != b.mv1[i].y)) return false;
  }
  return true;
}

// The planes of one prediction: y at pitch size, u and v at size / 2.
struct pred_planes_t {
  // These point into a cache entry, the caller's buffers or an intra record and own nothing.
  // Planes in a cache entry hold only until later misses of the same block size come round to that
  // entry, so they must be used before then.
  const uint8_t *y, *u, *v;
  inter_pred_cache_t::entry_t* entry;  // that holds them, null without a cache
};

// The inter prediction of a whole block (quarters: each quarter with its
// own vector; bi: the average of both lists), from the frame's cache when
// the same was made before. With a cache it lies in the cache's entry
// (y, u, v are not written), else in y, u, v.
pred_planes_t predict_block(encoder_info_t* ei, const pred_data_t* pd, int ypos, int xpos, int size,
                            bool quarters, bool bi, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int csize = size / 2;
  inter_pred_cache_t* cache = ei->pred_cache;
  inter_pred_cache_t::entry_t* e = nullptr;
  if (cache) {
    inter_pred_cache_t::key_t key;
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
    // Each block size has its own set of entries: 8 gives level 0, 16 gives 1, 32 gives 2 and 64
    // gives 3. Trials of one size therefore never push out predictions of another.
    const int level = (int)log2i((uint32_t)size) - 3;
    for (inter_pred_cache_t::entry_t& old : cache->entry[level])
      if (old.valid && same_key(old.key, key)) return {old.y.get(), old.u.get(), old.v.get(), &old};
    // On a miss the entries of this size are replaced in turn, 0, 1, 2, 3 and then 0 again. A hit
    // does not move the turn, so a much used entry is still replaced when its time comes.
    e = &cache->entry[level][cache->next[level]];
    cache->next[level] = (cache->next[level] + 1) % inter_pred_cache_t::WAYS;
    e->valid = true;
    e->key = key;
    // The entry's residual codings and SSDs were made from the prediction about to be overwritten.
    // They must be dropped with it, or a later hit on the new key would return the levels and
    // distortion of another prediction.
    e->coded.valid = false;
    e->chroma.valid = false;
    for (uint32_t& d : e->ssd) d = UINT32_MAX;
    y = e->y.get();
    u = e->u.get();
    v = e->v.get();
  }
  // Both lists go through the same choice of whole block or quarters, so a partitioned bi
  // prediction is split alike in each.
  auto predict_list = [&](int ref_idx, const mv_t* mv, uint8_t* py, uint8_t* pu, uint8_t* pv) {
    if (quarters)
      predict_inter_quarters(ei, ref_idx, mv, ypos, xpos, size, py, pu, pv);
    else
      predict_inter(ei, ref_idx, mv[0], ypos, xpos, size, size, py, pu, pv, size);
  };
  predict_list(pd->ref_idx0, pd->mv_arr0, y, u, v);
  if (bi) {
    // The second list needs buffers of its own because the average reads both predictions. The
    // result ends in y, u and v, which are the entry's planes when there is a cache, so an entry
    // holds the finished average.
    aligned_buf<uint8_t, 64 * 64> y1;
    aligned_buf<uint8_t, 32 * 32> u1, v1;
    predict_list(pd->ref_idx1, pd->mv_arr1, y1.get(), u1.get(), v1.get());
    average_into(y, y1.get(), size, size, size);
    average_into(u, u1.get(), csize, csize, csize);
    average_into(v, v1.get(), csize, csize, csize);
  }
  return {y, u, v, e};
}

// Only the top-left min(size, 16) square of a block's levels is coded and
// read; the rest of a large block's array is left as it was.
// Fixed lengths by size, so that the compiler moves them as plain stores.
void clear_coded(int16_t* coeffq, int size) {
  switch (size) {
    case 4: return (void)std::memset(coeffq, 0, 16 * sizeof(int16_t));
    case 8: return (void)std::memset(coeffq, 0, 64 * sizeof(int16_t));
    case 16: return (void)std::memset(coeffq, 0, 256 * sizeof(int16_t));
    default:
      for (int r = 0; r < 16; r++) std::memset(coeffq + r * size, 0, 16 * sizeof(int16_t));
  }
}
void copy_coded(int16_t* dst, const int16_t* src, int size) {
  switch (size) {
    case 4: return (void)std::memcpy(dst, src, 16 * sizeof(int16_t));
    case 8: return (void)std::memcpy(dst, src, 64 * sizeof(int16_t));
    case 16: return (void)std::memcpy(dst, src, 256 * sizeof(int16_t));
    default:
      for (int r = 0; r < 16; r++) std::memcpy(dst + r * size, src + r * size, 16 * sizeof(int16_t));
  }
}

// The coded squares of a block's three planes (luma split into four
// quarters with tb_split, chroma with csplit).
void copy_coded_planes(int16_t* y, int16_t* u, int16_t* v, const int16_t* sy, const int16_t* su,
                       const int16_t* sv, int size, int tb_split, int csplit) {
  // A split plane keeps its quarters one after another, each packed at its own pitch h, not
  // interleaved as in the picture. With size 64, luma quarter k starts at k * 1024, and each
  // quarter has its own coded 16x16 corner, so one copy from the start of the plane would miss
  // three of them.
  const int csize = size / 2;
  if (tb_split) {
    const int h = size / 2;
    for (int k = 0; k < 4; k++) copy_coded(y + k * h * h, sy + k * h * h, h);
  } else {
    copy_coded(y, sy, size);
  }
  // Chroma has its own flag because an 8x8 block may split luma while its 4x4 chroma stays whole.
  if (csplit) {
    const int h = csize / 2;
    for (int k = 0; k < 4; k++) {
      copy_coded(u + k * h * h, su + k * h * h, h);
      copy_coded(v + k * h * h, sv + k * h * h, h);
    }
  } else {
    copy_coded(u, su, csize);
    copy_coded(v, sv, csize);
  }
}

// A block reconstructed as its prediction: the SSD of each plane, measured
// once for the cache entry that holds the prediction.
void prediction_ssd(inter_pred_cache_t::entry_t* e, const yuv_block_t* org, int size, uint32_t* dist) {
  const int cs = size / 2;
  // Each plane is tested by itself, since a residual trial may already have measured some of them:
  // an unsplit coding fills in its plane's SSD, a split one does not.
  if (e->ssd[0] == UINT32_MAX) e->ssd[0] = (uint32_t)ssd_calc(org->y, e->y.get(), size, size, size, size);
  if (e->ssd[1] == UINT32_MAX) e->ssd[1] = (uint32_t)ssd_calc(org->u, e->u.get(), cs, cs, cs, cs);
  if (e->ssd[2] == UINT32_MAX) e->ssd[2] = (uint32_t)ssd_calc(org->v, e->v.get(), cs, cs, cs, cs);
  for (int p = 0; p < 3; p++) dist[p] = e->ssd[p];
}

// The chroma coding of an 8x8 block from its record, and into it (out of
// line: most codings take neither).
__attribute__((noinline)) void chroma_from(const chroma_coded_t& c, cbp_t* cbp, uint32_t* dist, int16_t* cq_u,
                                           int16_t* cq_v, yuv_block_t* rec) {
  cbp->u = c.cbp_u;
  cbp->v = c.cbp_v;
  // The record holds chroma only, so its dist[0] and dist[1] belong to entries 1 and 2 of the
  // block's array. Entry 0 is luma and is left to the luma coding.
  dist[1] = c.dist[0];
  dist[2] = c.dist[1];
  std::memcpy(cq_u, c.cq_u, sizeof c.cq_u);
  std::memcpy(cq_v, c.cq_v, sizeof c.cq_v);
  std::memcpy(rec->u, c.u, sizeof c.u);
  std::memcpy(rec->v, c.v, sizeof c.v);
}
// The counterpart of chroma_from. The QP stored is the chroma QP, and the fixed 16-element arrays
// fit just the 4x4 chroma of an 8x8 block.
__attribute__((noinline)) void chroma_into(chroma_coded_t* c, int qp, const cbp_t& cbp, const uint32_t* dist,
                                           const int16_t* cq_u, const int16_t* cq_v, const yuv_block_t* rec) {
  c->valid = true;
  c->qp = qp;
  c->cbp_u = cbp.u;
  c->cbp_v = cbp.v;
  c->dist[0] = dist[1];
  c->dist[1] = dist[2];
  std::memcpy(c->cq_u, cq_u, sizeof c->cq_u);
  std::memcpy(c->cq_v, cq_v, sizeof c->cq_v);
  std::memcpy(c->u, rec->u, sizeof c->u);
  std::memcpy(c->v, rec->v, sizeof c->v);
}

}  // namespace

// Only the original has a stride parameter; the prediction is taken as packed at pitch size.
void get_residual(int16_t* block, const uint8_t* pblock, const uint8_t* orig, int size,
                  int orig_stride) {
  enc_dsp().residual(block, pblock, orig, size, orig_stride);
}

namespace {
// The transform paths, out of line: their buffers make a large frame that
// the blocks without levels (most of them) need not set up.
__attribute__((noinline)) int code_whole(const uint8_t* orig, int orig_stride, int size, int qp, const uint8_t* pblock,
                                         int16_t* coeffq, uint8_t* rec, int frame_type, int chroma_flag, int rdoq,
                                         int fast, uint32_t ssd, uint32_t* d, int* bits) {
  aligned_buf<int16_t, 64 * 64> residual, coeff;
  enc_dsp().residual(residual.get(), pblock, orig, size, orig_stride);
  transform(residual.get(), coeff.get(), size, fast);
  int side;
  int cbp = quantize(coeff.get(), coeffq, qp, size, frame_type, chroma_flag, rdoq, &side, bits);
  if (!cbp) *d = ssd;
  // The decoder's reconstruction, over the coded area only.
  add_transform_block(rec, size, pblock, size, coeffq, size, qp, side);
  return cbp;
}

// The residual of an h x h quarter (orig of pitch os, pred of pitch ps)
// into dst of pitch h; fixed lengths, which the compiler vectorises.
template <int H>
void quarter_residual_of(int16_t* dst, const uint8_t* orig, int os, const uint8_t* pred, int ps) {
  for (int i = 0; i < H; i++)
    for (int j = 0; j < H; j++) dst[i * H + j] = (int16_t)(orig[i * os + j] - pred[i * ps + j]);
}
void quarter_residual(int16_t* dst, const uint8_t* orig, int os, const uint8_t* pred, int ps, int h) {
  switch (h) {
    case 4: return quarter_residual_of<4>(dst, orig, os, pred, ps);
    case 8: return quarter_residual_of<8>(dst, orig, os, pred, ps);
    case 16: return quarter_residual_of<16>(dst, orig, os, pred, ps);
    default: return quarter_residual_of<32>(dst, orig, os, pred, ps);
  }
}

__attribute__((noinline)) int code_split(const uint8_t* orig, int orig_stride, int size, int qp, const uint8_t* pblock,
                                         int16_t* coeffq, uint8_t* rec, int frame_type, int chroma_flag, int rdoq,
                                         int fast, uint32_t* d, int* bits) {
  int h = size / 2;
  int cbp = 0;
  uint32_t zero_ssd = 0;  // of the quarters so far, while none has levels
  bool all_zero = true;
  aligned_buf<int16_t, 32 * 32> qres, qcoeff;
  const int64_t zero_limit = zero_ssd_limit(h, fast, qp, frame_type);  // as quantizes_to_zero
  uint32_t quarter_ssd[4];
  quant_dsp().quarter_ssd(orig, orig_stride, pblock, size, quarter_ssd);
  // The prediction in one contiguous move: quarters without levels keep it,
  // the others add their residual to it in place.
  copy_plane(rec, size, pblock, size, size, size);
  for (int k = 0; k < 4; k++) {
    int oy = (k >> 1) * h, ox = (k & 1) * h;
    int16_t* cq = coeffq + k * h * h;
    uint8_t* qrec = rec + oy * size + ox;
    const uint32_t ssd = quarter_ssd[k];
    if ((int64_t)ssd <= zero_limit) {
      zero_ssd += ssd;
      clear_coded(cq, h);
      cbp = 2 * cbp;
      continue;
    }
    // Only the quarters that need it: most have none.
    quarter_residual(qres.get(), orig + oy * orig_stride + ox, orig_stride, pblock + oy * size + ox, size, h);
    transform(qres.get(), qcoeff.get(), h, fast);
    int side;
    int b = quantize(qcoeff.get(), cq, qp, h, frame_type, chroma_flag, rdoq, &side, bits ? &bits[k] : nullptr);
    cbp = 2 * cbp + b;
    if (b)
      all_zero = false;
    else
      zero_ssd += ssd;
    add_transform_block(qrec, size, qrec, size, cq, h, qp, side);
  }
  if (all_zero) *d = zero_ssd;
  return cbp;
}
}  // namespace

namespace {
// Inline in the block coder, which codes three planes a trial: their calls
// passed fourteen arguments each.
__attribute__((always_inline)) inline int code_plane(const uint8_t* orig, int orig_stride, int size, int qp,
                                                     const uint8_t* pblock, int16_t* coeffq, uint8_t* rec,
                                                     int frame_type, int chroma_flag, int tb_split, int rdoq,
                                                     int fast, uint32_t* dist, uint32_t* pred_ssd, int* coeff_bits) {
  uint32_t unused;
  uint32_t& d = dist ? *dist : unused;
  d = UINT32_MAX;
  if (tb_split)
    return code_split(orig, orig_stride, size, qp, pblock, coeffq, rec, frame_type, chroma_flag, rdoq, fast, &d,
                      coeff_bits);
  // A residual too small to leave a level is not transformed.
  uint32_t ssd = pred_ssd ? *pred_ssd : UINT32_MAX;
  if (ssd == UINT32_MAX) {
    ssd = (uint32_t)enc_dsp().ssd(orig, pblock, orig_stride, size, size, size);
    if (pred_ssd) *pred_ssd = ssd;
  }
  if ((int64_t)ssd <= zero_ssd_limit(size, fast, qp, frame_type)) {
    d = ssd;  // the reconstruction is the prediction
    clear_coded(coeffq, size);
    copy_plane(rec, size, pblock, size, size, size);
    return 0;
  }
  return code_whole(orig, orig_stride, size, qp, pblock, coeffq, rec, frame_type, chroma_flag, rdoq, fast, ssd, &d,
                    coeff_bits);
}
}  // namespace

int encode_and_reconstruct_block(const uint8_t* orig, int orig_stride, int size, int qp,
                                 const uint8_t* pblock, int16_t* coeffq, uint8_t* rec,
                                 int frame_type, int chroma_flag, int tb_split, int rdoq,
                                 int fast, uint32_t* dist, uint32_t* pred_ssd, int* coeff_bits) {
  return code_plane(orig, orig_stride, size, qp, pblock, coeffq, rec, frame_type, chroma_flag, tb_split, rdoq, fast,
                    dist, pred_ssd, coeff_bits);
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
  wd = write_data_t{};
  coeff_bits_t known_bits;  // set where the planes are coded here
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
    const pred_planes_t pred = predict_block(encoder_info, pred_data, ypos, xpos, size, false, pred_data->dir == 2,
                                          rec->y, rec->u, rec->v);
    if (pred.y != rec->y) {
      copy_plane(rec->y, size, pred.y, size, size, size);
      copy_plane(rec->u, csize, pred.u, csize, csize, csize);
      copy_plane(rec->v, csize, pred.v, csize, csize, csize);
    }
    if (pred.entry) prediction_ssd(pred.entry, org, size, block_info->dist);
  } else {
    pred_planes_t pred{py.get(), pu.get(), pv.get(), nullptr};
    // Of the prediction, for an 8x8 block that may be tried with both splits.
    chroma_coded_t* chroma = nullptr;
    if (mode == MODE_INTRA) {
      intra_pred_t* ip = block_info->intra_pred;
      const intra_mode_t im = pred_data->intra_mode;
      uint8_t *y = py.get(), *u = pu.get(), *v = pv.get();
      if (ip) y = ip->y.get(), u = ip->u.get(), v = ip->v.get();
      pred = {y, u, v, nullptr};
      if (!ip || !ip->valid) {
        // The block's first mode: predicted straight from the frame.
        const yuv_frame_t* f = encoder_info->rec;
        int upright = get_upright_available(ypos, xpos, size, encoder_info->width);
        get_intra_prediction(f->y, ypos, xpos, f->stride_y, size, y, im, upright);
        get_intra_prediction(f->u, ypos / 2, xpos / 2, f->stride_c, csize, u, im, upright);
        get_intra_prediction(f->v, ypos / 2, xpos / 2, f->stride_c, csize, v, im, upright);
        if (ip) {
          ip->valid = true;
          ip->mode = im;
          ip->chroma.valid = false;
        }
      } else if (ip->mode != im) {
        // Further modes read the same edges: taken once for the block.
        if (!ip->edges_valid) {
          const yuv_frame_t* f = encoder_info->rec;
          int upright = get_upright_available(ypos, xpos, size, encoder_info->width);
          get_intra_edges(f->y, ypos, xpos, f->stride_y, size, upright, &ip->edges[0]);
          get_intra_edges(f->u, ypos / 2, xpos / 2, f->stride_c, csize, upright, &ip->edges[1]);
          get_intra_edges(f->v, ypos / 2, xpos / 2, f->stride_c, csize, upright, &ip->edges[2]);
          ip->edges_valid = true;
        }
        predict_intra_from_edges(&ip->edges[0], im, y);
        predict_intra_from_edges(&ip->edges[1], im, u);
        predict_intra_from_edges(&ip->edges[2], im, v);
        ip->valid = true;
        ip->mode = im;
        ip->chroma.valid = false;
      }
      if (ip && size == 8 && block_info->max_num_tb_part > 1) chroma = &ip->chroma;
    } else {
      // Merge blocks take the first vector of each list whatever PBpart says.
      const bool quarters = mode != MODE_MERGE && pred_data->PBpart != PART_NONE;
      const bool bi = mode == MODE_BIPRED || (mode == MODE_MERGE && pred_data->dir == 2);
      pred = predict_block(encoder_info, pred_data, ypos, xpos, size, quarters, bi, py.get(), pu.get(), pv.get());
    }
    inter_pred_cache_t::coded_t* coded = pred.entry ? &pred.entry->coded : nullptr;
    if (pred.entry && size == 8 && block_info->max_num_tb_part > 1) chroma = &pred.entry->chroma;
    const size_t n = (size_t)(size * size), cn = (size_t)(csize * csize);
    if (tb_param >= 0 && coded && coded->valid && coded->qp == qpY && coded->tb_split == tb_split) {
      // Coded before from the same prediction: the same levels and reconstruction.
      copy_coded_planes(cq_y, cq_u, cq_v, coded->cq_y.get(), coded->cq_u.get(), coded->cq_v.get(), size, tb_split,
                        tb_split && size > 8);
      std::memcpy(rec->y, coded->y.get(), n);
      std::memcpy(rec->u, coded->u.get(), cn);
      std::memcpy(rec->v, coded->v.get(), cn);
      cbp = coded->cbp;
      for (int p = 0; p < 3; p++) block_info->dist[p] = coded->dist[p];
    } else if (tb_param < 0) {
      copy_plane(rec->y, size, pred.y, size, size, size);
      copy_plane(rec->u, csize, pred.u, csize, csize, csize);
      copy_plane(rec->v, csize, pred.v, csize, csize, csize);
      if (pred.entry) prediction_ssd(pred.entry, org, size, block_info->dist);
    } else {
      const int rdoq = params->rdoq;
      const int ftype = fi->frame_type;
      const int csplit = tb_split && size > 8;
      uint32_t* dist = block_info->dist;
      uint32_t* known = pred.entry ? pred.entry->ssd : nullptr;
      // A trial's count takes the lengths the quantiser found.
      known_bits = coeff_bits_t{};
      coeff_bits_t* kb = stream ? nullptr : &known_bits;
      if (kb) wd.known_bits = kb;
      cbp.y = code_plane(org->y, size, size, qpY, pred.y, cq_y, rec->y, ftype, 0, tb_split,
                                           rdoq, fast, &dist[0], known ? &known[0] : nullptr, kb ? kb->y : nullptr);
      if (chroma && chroma->valid && chroma->qp == qpC) {
        chroma_from(*chroma, &cbp, dist, cq_u, cq_v, rec);
      } else {
        cbp.u = code_plane(org->u, csize, csize, qpC, pred.u, cq_u, rec->u, ftype, 1, csplit,
                                             rdoq, fast, &dist[1], known ? &known[1] : nullptr,
                                             kb ? kb->u : nullptr);
        cbp.v = code_plane(org->v, csize, csize, qpC, pred.v, cq_v, rec->v, ftype, 1, csplit,
                                             rdoq, fast, &dist[2], known ? &known[2] : nullptr,
                                             kb ? kb->v : nullptr);
        if (chroma) chroma_into(chroma, qpC, cbp, dist, cq_u, cq_v, rec);
      }
      if (coded) {
        coded->valid = true;
        coded->qp = qpY;
        coded->tb_split = tb_split;
        coded->cbp = cbp;
        for (int p = 0; p < 3; p++) coded->dist[p] = dist[p];
        copy_coded_planes(coded->cq_y.get(), coded->cq_u.get(), coded->cq_v.get(), cq_y, cq_u, cq_v, size, tb_split,
                          csplit);
        std::memcpy(coded->y.get(), rec->y, n);
        std::memcpy(coded->u.get(), rec->u, cn);
        std::memcpy(coded->v.get(), rec->v, cn);
      }
    }
  }

  int nbits;
  if (stream) {
    nbits = write_block(stream, &wd);
  } else {
    bit_counter_t count;
    nbits = write_block(&count, &wd);
    wd.known_bits = nullptr;  // local to this call
  }
  block_info->cbp = tb_split ? cbp_t{1, 1, 1} : cbp;
  return nbits;
}

// Only the syntax and the pattern are renewed. The reconstruction and distortions in block_info
// are not touched, so the caller must still have the pixels of this coding.
int write_coded_block(stream_t* stream, block_info_t* block_info, const block_coding_t* coding) {
  int nbits = write_block(stream, &coding->wd);
  block_info->cbp = coding->wd.tb_part ? cbp_t{1, 1, 1} : coding->cbp;
  return nbits;
}

uint32_t cost_calc(const yuv_block_t* org_block, const yuv_block_t* rec_block, int stride,
                   int width, int height, int nbits, double lambda, const uint32_t* known) {
  int cs = stride / 2, cw = width / 2, ch = height / 2;
  // The kernel table only for a plane not measured yet: most trials know all three.
  auto ssd = [&](int plane, const uint8_t* o, const uint8_t* r, int s, int w, int h) {
    if (known && known[plane] != UINT32_MAX) return known[plane];
    return (uint32_t)enc_dsp().ssd(o, r, s, s, w, h);
  };
  uint32_t ssd_y = ssd(0, org_block->y, rec_block->y, stride, width, height);
  uint32_t ssd_u = ssd(1, org_block->u, rec_block->u, cs, cw, ch);
  uint32_t ssd_v = ssd(2, org_block->v, rec_block->v, cs, cw, ch);
  // Through 64 bits: costs wrap as unsigned 32-bit values, defined for any rate.
  uint32_t rate = (uint32_t)(int64_t)(lambda * nbits + 0.5);
  return ssd_y + ssd_u + ssd_v + rate;
}

namespace {
// The three planes of a block of w x h luma samples, from luma pitch ss
// (chroma ss / 2) to luma pitch ds (chroma ds / 2): a whole square block
// takes one dispatch on its size.
template <int W>
void copy_yuv_of(uint8_t* const* d, int ds, const uint8_t* const* s, int ss, int h) {
  copy_rows_of<W>(d[0], ds, s[0], ss, h);
  copy_rows_of<W / 2>(d[1], ds / 2, s[1], ss / 2, h / 2);
  copy_rows_of<W / 2>(d[2], ds / 2, s[2], ss / 2, h / 2);
}
void copy_yuv(uint8_t* const* d, int ds, const uint8_t* const* s, int ss, int w, int h) {
  if (w == h) {
    switch (w) {
      case 8: return copy_yuv_of<8>(d, ds, s, ss, h);
      case 16: return copy_yuv_of<16>(d, ds, s, ss, h);
      case 32: return copy_yuv_of<32>(d, ds, s, ss, h);
      case 64: return copy_yuv_of<64>(d, ds, s, ss, h);
      default: break;
    }
  }
  copy_rows(d[0], ds, s[0], ss, w, h);
  copy_rows(d[1], ds / 2, s[1], ss / 2, w / 2, h / 2);
  copy_rows(d[2], ds / 2, s[2], ss / 2, w / 2, h / 2);
}
}  // namespace

void copy_frame_to_block(yuv_block_t* block, const yuv_frame_t* frame, const block_pos_t* bp) {
  const int co = frame->offset_c + (bp->ypos / 2) * frame->stride_c + bp->xpos / 2;
  uint8_t* const d[3] = {block->y, block->u, block->v};
  const uint8_t* const s[3] = {frame->y + frame->offset_y + bp->ypos * frame->stride_y + bp->xpos, frame->u + co,
                               frame->v + co};
  if (frame->stride_c * 2 == frame->stride_y)
    return copy_yuv(d, bp->size, s, frame->stride_y, bp->bwidth, bp->bheight);
  const int size = bp->size, cs = size / 2;
  copy_plane(d[0], size, s[0], frame->stride_y, bp->bwidth, bp->bheight);
  copy_plane(d[1], cs, s[1], frame->stride_c, bp->bwidth / 2, bp->bheight / 2);
  copy_plane(d[2], cs, s[2], frame->stride_c, bp->bwidth / 2, bp->bheight / 2);
}

void copy_block_to_frame(yuv_frame_t* frame, const yuv_block_t* block, const block_pos_t* bp) {
  const int co = frame->offset_c + (bp->ypos / 2) * frame->stride_c + bp->xpos / 2;
  uint8_t* const d[3] = {frame->y + frame->offset_y + bp->ypos * frame->stride_y + bp->xpos, frame->u + co,
                         frame->v + co};
  const uint8_t* const s[3] = {block->y, block->u, block->v};
  if (frame->stride_c * 2 == frame->stride_y)
    return copy_yuv(d, frame->stride_y, s, bp->size, bp->bwidth, bp->bheight);
  const int size = bp->size, cs = size / 2;
  copy_plane(d[0], frame->stride_y, s[0], size, bp->bwidth, bp->bheight);
  copy_plane(d[1], frame->stride_c, s[1], cs, bp->bwidth / 2, bp->bheight / 2);
  copy_plane(d[2], frame->stride_c, s[2], cs, bp->bwidth / 2, bp->bheight / 2);
}

// Reads the prediction data and tb_param from block_info, where encode_block does not store its
// arguments, so the caller must set them to the final choice first. The pattern is that of the
// last coding or rewriting, so a further trial in between would leave the wrong one.
void copy_deblock_data(encoder_info_t* encoder_info, const block_info_t* block_info) {
  record_deblock_data(encoder_info->deblock_data, encoder_info->width, block_info->block_pos,
                      block_info->pred_data, block_info->cbp, block_info->tb_param > 0);
}

}  // namespace vuro
