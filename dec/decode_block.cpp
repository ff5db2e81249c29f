#include "dec/decode_block.h"

#include <cstring>

#include "common/deblock.h"
#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/quant.h"
#include "common/transform.h"
#include "dec/block_recorder.h"
#include "dec/read_bits.h"

namespace vuro {

namespace {

struct plane_set {
  aligned_buf<uint8_t, 64 * 64> y;
  aligned_buf<uint8_t, 32 * 32> u;
  aligned_buf<uint8_t, 32 * 32> v;
};

// A vector with reference index r predicts from ref[ref_array[r]], the frame
// decoded ref_array[r] + 1 frames earlier; a reference shown later than the
// current frame takes the mirrored vector.
const yuv_frame_t* pick_ref(decoder_info_t* di, int ref_idx, int* sign) {
  const frame_info_dec_t& fi = di->frame_info;
  if (ref_idx < 0 || ref_idx >= fi.num_ref) fatalerror("Reference index out of range in block.");
  int e = fi.ref_array[ref_idx];
  // An entry beyond the frames decoded so far names a buffer that holds
  // no picture.
  if (e < 0 || e >= fi.decode_order_frame_num || e >= 17)
    fatalerror("Reference list entry names a frame not yet decoded.");
  const yuv_frame_t* ref = di->ref[e];
  *sign = ref->frame_num > fi.display_frame_num;
  return ref;
}

// Predicts a w x h luma area (and its chroma halves) at (ypos, xpos) with
// one vector into the given buffers.
void predict_area(decoder_info_t* di, int ref_idx, mv_t mv, int ypos, int xpos, int w, int h,
                  uint8_t* py, uint8_t* pu, uint8_t* pv, int pstride) {
  int sign;
  const yuv_frame_t* ref = pick_ref(di, ref_idx, &sign);
  int pstride_c = pstride / 2;
  const mc_area_t luma{ypos, xpos, di->width, di->height};
  const mc_area_t chroma{ypos / 2, xpos / 2, di->width / 2, di->height / 2};
  get_inter_prediction_luma(py, ref->y + ref->offset_y + ypos * ref->stride_y + xpos, w, h,
                            ref->stride_y, pstride, &mv, sign, luma);
  int coff = ref->offset_c + (ypos / 2) * ref->stride_c + xpos / 2;
  get_inter_prediction_chroma(pu, ref->u + coff, w / 2, h / 2, ref->stride_c, pstride_c, &mv, sign,
                              chroma);
  get_inter_prediction_chroma(pv, ref->v + coff, w / 2, h / 2, ref->stride_c, pstride_c, &mv, sign,
                              chroma);
}

// Whole-block prediction from mv_arr0[0], averaged with the one from
// mv_arr1[0] when both vectors are used (bi-prediction, or a skip or merge
// candidate that carries two).
void predict_candidate(decoder_info_t* di, const pred_data_t& pd, int ypos, int xpos, int size,
                       plane_set& p) {
  predict_area(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size, p.y.get(), p.u.get(), p.v.get(),
               size);
  if (pd.dir == 2) {
    plane_set q;
    predict_area(di, pd.ref_idx1, pd.mv_arr1[0], ypos, xpos, size, size, q.y.get(), q.u.get(),
                 q.v.get(), size);
    average_predictions(p.y.get(), size, p.y.get(), q.y.get(), size, size, size);
    average_predictions(p.u.get(), size / 2, p.u.get(), q.u.get(), size / 2, size / 2, size / 2);
    average_predictions(p.v.get(), size / 2, p.v.get(), q.v.get(), size / 2, size / 2, size / 2);
  }
}

void copy_rows(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w, int h) {
  for (int r = 0; r < h; r++) std::memcpy(dst + r * dstride, src + r * sstride, w);
}

}  // namespace

void decode_and_reconstruct_block(uint8_t* rec, int stride, int size, int qp, uint8_t* pblock,
                                  int16_t* coeffq, int tb_split) {
  aligned_buf<int16_t, 64 * 64> rcoeff;
  aligned_buf<int16_t, 64 * 64> rblock;
  if (tb_split) {
    int h = size / 2;
    aligned_buf<int16_t, 32 * 32> qblock;
    for (int k = 0; k < 4; k++) {
      dequantize(coeffq + k * h * h, rcoeff.get(), qp, h);
      inverse_transform(rcoeff.get(), qblock.get(), h);
      int r0 = (k >> 1) * h, c0 = (k & 1) * h;
      for (int r = 0; r < h; r++)
        std::memcpy(rblock.get() + (r0 + r) * size + c0, qblock.get() + r * h, h * sizeof(int16_t));
    }
  } else {
    dequantize(coeffq, rcoeff.get(), qp, size);
    inverse_transform(rcoeff.get(), rblock.get(), size);
  }
  reconstruct_block(rblock.get(), pblock, rec, size, stride);
}

void copy_deblock_data(decoder_info_t* di, block_info_dec_t* bi) {
  record_deblock_data(di->deblock_data, di->width, bi->block_pos, bi->pred_data, bi->cbp,
                      bi->tb_split > 0);
}

void decode_block(decoder_info_t* di, int size, int ypos, int xpos) {
  aligned_buf<int16_t, 64 * 64> cy;
  aligned_buf<int16_t, 32 * 32> cu;
  aligned_buf<int16_t, 32 * 32> cv;
  block_info_dec_t bi;
  std::memset(&bi, 0, sizeof(bi));
  bi.block_pos.ypos = (uint16_t)ypos;
  bi.block_pos.xpos = (uint16_t)xpos;
  bi.block_pos.size = (uint8_t)size;
  bi.block_pos.bwidth = (uint8_t)(size < di->width - xpos ? size : di->width - xpos);
  bi.block_pos.bheight = (uint8_t)(size < di->height - ypos ? size : di->height - ypos);
  // Planes without coefficients and the frequencies above 16x16 read as zero.
  std::memset(cy.get(), 0, size * size * sizeof(int16_t));
  std::memset(cu.get(), 0, size * size / 4 * sizeof(int16_t));
  std::memset(cv.get(), 0, size * size / 4 * sizeof(int16_t));
  bi.coeffq_y = cy.get();
  bi.coeffq_u = cu.get();
  bi.coeffq_v = cv.get();

  int qpy = di->frame_info.qpb;
  int qpc = chroma_qp[qpy];
  yuv_frame_t* rec = di->rec;
  int sy = rec->stride_y, sc = rec->stride_c;
  uint8_t* ry = rec->y + ypos * sy + xpos;
  uint8_t* ru = rec->u + (ypos / 2) * sc + xpos / 2;
  uint8_t* rv = rec->v + (ypos / 2) * sc + xpos / 2;

  read_block(di, di->stream, &bi, di->frame_info.frame_type);
  if (di->recorder) record_block(di, bi);
  const pred_data_t& pd = bi.pred_data;

  plane_set p;
  if (pd.mode == MODE_SKIP) {
    // No residual; only the visible part of a border block is written.
    predict_candidate(di, pd, ypos, xpos, size, p);
    int bw = bi.block_pos.bwidth, bh = bi.block_pos.bheight;
    copy_rows(ry, sy, p.y.get(), size, bw, bh);
    copy_rows(ru, sc, p.u.get(), size / 2, bw / 2, bh / 2);
    copy_rows(rv, sc, p.v.get(), size / 2, bw / 2, bh / 2);
  } else {
    if (pd.mode == MODE_MERGE || pd.mode == MODE_BIPRED) {
      predict_candidate(di, pd, ypos, xpos, size, p);
    } else if (pd.mode == MODE_INTRA) {
      int upright = get_upright_available(ypos, xpos, size, di->width);
      get_intra_prediction(rec->y, ypos, xpos, sy, size, p.y.get(), pd.intra_mode, upright);
      get_intra_prediction(rec->u, ypos / 2, xpos / 2, sc, size / 2, p.u.get(), pd.intra_mode, upright);
      get_intra_prediction(rec->v, ypos / 2, xpos / 2, sc, size / 2, p.v.get(), pd.intra_mode, upright);
    } else if (pd.PBpart == PART_NONE) {  // MODE_INTER, one vector
      predict_area(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size, p.y.get(), p.u.get(),
                   p.v.get(), size);
    } else {  // MODE_INTER: one prediction per quarter
      int h = size / 2;
      for (int q = 0; q < 4; q++) {
        int r0 = (q >> 1) * h, c0 = (q & 1) * h;
        predict_area(di, pd.ref_idx0, pd.mv_arr0[q], ypos + r0, xpos + c0, h, h,
                     p.y.get() + r0 * size + c0, p.u.get() + (r0 / 2) * (size / 2) + c0 / 2,
                     p.v.get() + (r0 / 2) * (size / 2) + c0 / 2, size);
      }
    }
    int split = bi.tb_split;
    decode_and_reconstruct_block(ry, sy, size, qpy, p.y.get(), bi.coeffq_y, split);
    decode_and_reconstruct_block(ru, sc, size / 2, qpc, p.u.get(), bi.coeffq_u, split && size > 8);
    decode_and_reconstruct_block(rv, sc, size / 2, qpc, p.v.get(), bi.coeffq_v, split && size > 8);
  }
  copy_deblock_data(di, &bi);
}

}  // namespace vuro
