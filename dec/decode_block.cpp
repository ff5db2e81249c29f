#include "dec/decode_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/deblock.h"
#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "common/quant.h"
#include "common/transform.h"
#include "dec/block_recorder.h"
#include "dec/frame_threads.h"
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
int ref_entry(const decoder_info_t* di, int ref_idx) {
  const frame_info_dec_t& fi = di->frame_info;
  if (ref_idx < 0 || ref_idx >= fi.num_ref) fatalerror("Reference index out of range in block.");
  int e = fi.ref_array[ref_idx];
  // An entry beyond the frames decoded so far names a buffer that holds
  // no picture.
  if (e < 0 || e >= fi.decode_order_frame_num || e >= 17)
    fatalerror("Reference list entry names a frame not yet decoded.");
  return e;
}

const yuv_frame_t* pick_ref(const decoder_info_t* di, int ref_idx, int* sign) {
  const frame_info_dec_t& fi = di->frame_info;
  const yuv_frame_t* ref = di->ref[ref_entry(di, ref_idx)];
  *sign = ref->frame_num > fi.display_frame_num;
  return ref;
}

// Predicts a w x h luma area (and its chroma halves) at (ypos, xpos) with
// one vector into the given buffers (luma pitch pstride, chroma cstride).
void predict_area(decoder_info_t* di, int ref_idx, mv_t mv, int ypos, int xpos, int w, int h,
                  uint8_t* py, uint8_t* pu, uint8_t* pv, int pstride, int cstride) {
  int sign;
  const yuv_frame_t* ref = pick_ref(di, ref_idx, &sign);
  const mc_area_t luma{ypos, xpos, di->width, di->height};
  const mc_area_t chroma{ypos / 2, xpos / 2, di->width / 2, di->height / 2};
  get_inter_prediction_luma(py, ref->y + ref->offset_y + ypos * ref->stride_y + xpos, w, h,
                            ref->stride_y, pstride, &mv, sign, luma);
  int coff = ref->offset_c + (ypos / 2) * ref->stride_c + xpos / 2;
  get_inter_prediction_chroma(pu, ref->u + coff, w / 2, h / 2, ref->stride_c, cstride, &mv, sign,
                              chroma);
  get_inter_prediction_chroma(pv, ref->v + coff, w / 2, h / 2, ref->stride_c, cstride, &mv, sign,
                              chroma);
}

// Where a block's prediction goes: three planes and their pitches.
struct pred_dst {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int sy, sc;
};

// Whole-block prediction from mv_arr0[0], averaged with the one from
// mv_arr1[0] when both vectors are used (bi-prediction, or a skip or merge
// candidate that carries two).
void predict_candidate(decoder_info_t* di, const pred_data_t& pd, int ypos, int xpos, int size,
                       const pred_dst& d) {
  if (pd.dir != 2) {
    predict_area(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size, d.y, d.u, d.v, d.sy, d.sc);
    return;
  }
  plane_set p, q;
  const int c = size / 2;
  predict_area(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size, p.y.get(), p.u.get(), p.v.get(),
               size, c);
  predict_area(di, pd.ref_idx1, pd.mv_arr1[0], ypos, xpos, size, size, q.y.get(), q.u.get(), q.v.get(),
               size, c);
  average_predictions(d.y, d.sy, p.y.get(), q.y.get(), size, size, size);
  average_predictions(d.u, d.sc, p.u.get(), q.u.get(), c, c, c);
  average_predictions(d.v, d.sc, p.v.get(), q.v.get(), c, c, c);
}

// One plane's reconstruction; with split the four quarters carry their own
// transforms, coefficients at quarter k * (size/2)^2.
void reconstruct_plane(uint8_t* dst, int ds, const uint8_t* pred, int ps, const int16_t* coeffq,
                       const uint8_t nz[4], int size, int qp, int split) {
  if (!split) return add_transform_block(dst, ds, pred, ps, coeffq, size, qp, nz[0]);
  const int h = size / 2;
  for (int k = 0; k < 4; k++) {
    const int r0 = (k >> 1) * h, c0 = (k & 1) * h;
    add_transform_block(dst + r0 * ds + c0, ds, pred + r0 * ps + c0, ps, coeffq + k * h * h, h, qp, nz[k]);
  }
}

// Without a margin (pitch = plane width w) the edge of the upright modes
// continues past the right edge into the block's own first row, or takes
// the last sample above where that row is not reconstructed yet. In a
// padded frame the edge reads the margin beside the row above instead, so
// the same samples are put there first; the margin is padded later.
void wrap_upright_edge(uint8_t* plane, int stride, int w, int ypos, int xpos, int size) {
  if (stride == w || xpos + 2 * size <= w) return;
  uint8_t* above = plane + (ptrdiff_t)(ypos - 1) * stride;
  const uint8_t* row = above + stride;
  for (int c = w; c < xpos + 2 * size; c++) above[c] = c - w < xpos ? row[c - w] : above[w - 1];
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
  // With the codes kept, the filter reads nothing else.
  if (di->deblock_codes) {
    record_deblock_edges(di->deblock_data, di->width, bi->block_pos, bi->pred_data, bi->cbp, bi->tb_split > 0);
    record_deblock_codes(di->deblock_codes, di->width, bi->block_pos, bi->pred_data, bi->cbp, bi->tb_split > 0);
    return;
  }
  record_deblock_data(di->deblock_data, di->width, bi->block_pos, bi->pred_data, bi->cbp,
                      bi->tb_split > 0, di->deblock_codes);
}

namespace {

// Coefficient buffers of one block; only the coded corners are written
// and read (nz of block_info).
struct coeff_set {
  aligned_buf<int16_t, 64 * 64> y;
  aligned_buf<int16_t, 32 * 32> u;
  aligned_buf<int16_t, 32 * 32> v;
};

// Reads the block at (ypos, xpos) into *bi, its coefficients into c, and
// records it when block records are kept.
void read_block_at(decoder_info_t* di, int size, int ypos, int xpos, coeff_set& c, block_info_dec_t* bi) {
  // read_block sets the rest.
  std::memset(bi->mvr_skip, 0, sizeof(bi->mvr_skip));
  bi->delta_qp = 0;
  bi->block_pos.ypos = (uint16_t)ypos;
  bi->block_pos.xpos = (uint16_t)xpos;
  bi->block_pos.size = (uint8_t)size;
  bi->block_pos.bwidth = (uint8_t)(size < di->width - xpos ? size : di->width - xpos);
  bi->block_pos.bheight = (uint8_t)(size < di->height - ypos ? size : di->height - ypos);
  bi->coeffq_y = c.y.get();
  bi->coeffq_u = c.u.get();
  bi->coeffq_v = c.v.get();
  read_block(di, di->stream, bi, di->frame_info.frame_type);
  if (di->recorder) record_block(di, *bi);
}

// Visits the coded corner of every transform block of a block, plane by
// plane as reconstruct_plane reads them: f(corner, pitch, side).
template <typename F>
void for_each_corner(const block_info_dec_t& bi, F&& f) {
  const int size = bi.block_pos.size, split = bi.tb_split;
  int16_t* const planes[3] = {bi.coeffq_y, bi.coeffq_u, bi.coeffq_v};
  for (int p = 0; p < 3; p++) {
    const int full = p ? size / 2 : size;
    const bool quarters = p ? split && size > 8 : split;
    const int t = quarters ? full / 2 : full;
    for (int q = 0; q < (quarters ? 4 : 1); q++) {
      const int n = bi.nz[p][q];
      if (n == 0) continue;
      const int k = n == 1 ? 1 : n <= 4 ? 4 : n <= 8 ? 8 : 16;
      f(planes[p] + q * t * t, t, k < t ? k : t);
    }
  }
}

// The side x side corner at pitch into to, rows packed; the sides that
// occur get copies of a fixed length.
void copy_corner(int16_t* to, const int16_t* corner, int pitch, int side) {
  auto rows = [&](auto len) {
    for (int r = 0; r < side; r++) std::memcpy(to + r * side, corner + r * pitch, sizeof(int16_t) * len);
  };
  switch (side) {
    case 1: *to = *corner; break;
    case 4: rows(std::integral_constant<size_t, 4>{}); break;
    case 8: rows(std::integral_constant<size_t, 8>{}); break;
    case 16: rows(std::integral_constant<size_t, 16>{}); break;
    default: rows((size_t)side); break;
  }
}

}  // namespace

void reconstruct_decoded_block(decoder_info_t* di, const block_info_dec_t& bi, int qpy) {
  const int size = bi.block_pos.size, ypos = bi.block_pos.ypos, xpos = bi.block_pos.xpos;
  int qpc = chroma_qp[qpy];
  yuv_frame_t* rec = di->rec;
  int sy = rec->stride_y, sc = rec->stride_c;
  uint8_t* ry = rec->y + ypos * sy + xpos;
  uint8_t* ru = rec->u + (ypos / 2) * sc + xpos / 2;
  uint8_t* rv = rec->v + (ypos / 2) * sc + xpos / 2;
  const pred_dst frame{ry, ru, rv, sy, sc};

  const pred_data_t& pd = bi.pred_data;
  const int bw = bi.block_pos.bwidth, bh = bi.block_pos.bheight;
  const int c = size / 2;

  if (pd.mode == MODE_SKIP) {
    // No residual: the prediction goes straight into the frame; of a border
    // block only the visible part is written.
    if (bw == size && bh == size) {
      predict_candidate(di, pd, ypos, xpos, size, frame);
    } else {
      plane_set p;
      predict_candidate(di, pd, ypos, xpos, size, pred_dst{p.y.get(), p.u.get(), p.v.get(), size, c});
      copy_rows(ry, sy, p.y.get(), size, bw, bh);
      copy_rows(ru, sc, p.u.get(), c, bw / 2, bh / 2);
      copy_rows(rv, sc, p.v.get(), c, bw / 2, bh / 2);
    }
  } else {
    const int split = bi.tb_split;
    if (pd.mode == MODE_INTRA) {
      plane_set p;
      int upright = get_upright_available(ypos, xpos, size, di->width);
      if (upright && (pd.intra_mode == MODE_UPRIGHT || pd.intra_mode == MODE_UPUPRIGHT)) {
        wrap_upright_edge(rec->y, sy, di->width, ypos, xpos, size);
        wrap_upright_edge(rec->u, sc, di->width / 2, ypos / 2, xpos / 2, c);
        wrap_upright_edge(rec->v, sc, di->width / 2, ypos / 2, xpos / 2, c);
      }
      get_intra_prediction(rec->y, ypos, xpos, sy, size, p.y.get(), pd.intra_mode, upright);
      get_intra_prediction(rec->u, ypos / 2, xpos / 2, sc, c, p.u.get(), pd.intra_mode, upright);
      get_intra_prediction(rec->v, ypos / 2, xpos / 2, sc, c, p.v.get(), pd.intra_mode, upright);
      reconstruct_plane(ry, sy, p.y.get(), size, bi.coeffq_y, bi.nz[0], size, qpy, split);
      reconstruct_plane(ru, sc, p.u.get(), c, bi.coeffq_u, bi.nz[1], c, qpc, split && size > 8);
      reconstruct_plane(rv, sc, p.v.get(), c, bi.coeffq_v, bi.nz[2], c, qpc, split && size > 8);
    } else {
      // Inter predictions go into the frame, the residual is added there.
      if (pd.mode == MODE_MERGE || pd.mode == MODE_BIPRED) {
        predict_candidate(di, pd, ypos, xpos, size, frame);
      } else if (pd.PBpart == PART_NONE) {  // MODE_INTER, one vector
        predict_area(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size, ry, ru, rv, sy, sc);
      } else {  // MODE_INTER: one prediction per quarter
        const int h = size / 2;
        for (int q = 0; q < 4; q++) {
          const int r0 = (q >> 1) * h, c0 = (q & 1) * h;
          predict_area(di, pd.ref_idx0, pd.mv_arr0[q], ypos + r0, xpos + c0, h, h, ry + r0 * sy + c0,
                       ru + (r0 / 2) * sc + c0 / 2, rv + (r0 / 2) * sc + c0 / 2, sy, sc);
        }
      }
      reconstruct_plane(ry, sy, ry, sy, bi.coeffq_y, bi.nz[0], size, qpy, split);
      reconstruct_plane(ru, sc, ru, sc, bi.coeffq_u, bi.nz[1], c, qpc, split && size > 8);
      reconstruct_plane(rv, sc, rv, sc, bi.coeffq_v, bi.nz[2], c, qpc, split && size > 8);
    }
  }
}

void decode_block(decoder_info_t* di, int size, int ypos, int xpos) {
  coeff_set c;
  block_info_dec_t bi;
  read_block_at(di, size, ypos, xpos, c, &bi);
  reconstruct_decoded_block(di, bi, di->frame_info.qpb);
  copy_deblock_data(di, &bi);
}

void parse_block(decoder_info_t* di, int size, int ypos, int xpos) {
  coeff_set c;
  parsed_frame_t& pf = *di->parsed;
  // Read in place; a frame that fails is dropped whole.
  parsed_block_t& b = pf.blocks.emplace_back();
  block_info_dec_t& bi = b.block_info;
  read_block_at(di, size, ypos, xpos, c, &bi);
  const pred_data_t& pd = bi.pred_data;
  b.qp = di->frame_info.qpb;
  if (pd.mode == MODE_INTRA) {
    pf.row_intra[(size_t)(ypos / 64)] = 1;
  } else {
    // The checks the prediction makes, and the reference lines it can
    // reach with either sign of the vector: luma rows -2..+3 around the
    // block, chroma rows -1..+2 (in luma lines, each chroma row is two).
    const bool two = (pd.mode == MODE_SKIP || pd.mode == MODE_MERGE || pd.mode == MODE_BIPRED) && pd.dir == 2;
    uint32_t& refs = pf.row_refs[(size_t)(ypos / 64)];
    refs |= 1u << ref_entry(di, pd.ref_idx0);
    if (two) refs |= 1u << ref_entry(di, pd.ref_idx1);
    int reach = 0;
    for (int q = 0; q < 4; q++) {
      reach = std::max(reach, std::abs((int)pd.mv_arr0[q].y));
      if (two) reach = std::max(reach, std::abs((int)pd.mv_arr1[q].y));
    }
    int& need = pf.row_need[(size_t)(ypos / 64)];
    need = std::max(need, ypos + size + std::max((reach >> 2) + 3, 2 * (reach >> 3) + 4) + 1);
  }
  b.coeff = (uint32_t)pf.coeffs.size();
  size_t total = 0;
  // A block without coded planes has no coded corner.
  if (bi.cbp.y || bi.cbp.u || bi.cbp.v)
    for_each_corner(bi, [&](const int16_t*, int, int side) { total += (size_t)side * (size_t)side; });
  if (total) {
    pf.coeffs.resize(pf.coeffs.size() + total);
    int16_t* to = pf.coeffs.data() + b.coeff;
    for_each_corner(bi, [&](const int16_t* corner, int pitch, int side) {
      copy_corner(to, corner, pitch, side);
      to += side * side;
    });
  }
  // Only what the parse reads back; the codes for the filter are made
  // with the reconstruction.
  record_deblock_edges(di->deblock_data, di->width, bi.block_pos, pd, bi.cbp, bi.tb_split > 0);
  bi.coeffq_y = bi.coeffq_u = bi.coeffq_v = nullptr;
}

namespace {

// The reference lines one vector's prediction of a w x h area reads, clipped
// to the padded planes. The parse has checked the block's references.
void prefetch_prediction(const decoder_info_t* di, int ref_idx, mv_t mv, int ypos, int xpos, int w, int h) {
  int sign;
  const yuv_frame_t* ref = pick_ref(di, ref_idx, &sign);
  if (!ref->y) return;
  if (sign) mv = mv_t{(int16_t)-mv.x, (int16_t)-mv.y};
  auto plane = [](const uint8_t* origin, int stride, int pw, int ph, int pad, int y0, int y1, int x0, int x1) {
    y0 = std::max(y0, -pad), y1 = std::min(y1, ph + pad);
    x0 = std::max(x0, -pad), x1 = std::min(x1, pw + pad);
    if (y0 < y1 && x0 < x1) prefetch_rows(origin + (ptrdiff_t)y0 * stride + x0, stride, x1 - x0, y1 - y0);
  };
  const int ly = ypos + (mv.y >> 2), lx = xpos + (mv.x >> 2);
  plane(ref->y + ref->offset_y, ref->stride_y, di->width, di->height, PADDING_Y, ly - 2, ly + h + 3, lx - 2, lx + w + 3);
  const int cy = ypos / 2 + (mv.y >> 3), cx = xpos / 2 + (mv.x >> 3);
  for (const uint8_t* c : {ref->u, ref->v})
    plane(c + ref->offset_c, ref->stride_c, di->width / 2, di->height / 2, PADDING_UV, cy - 1, cy + h / 2 + 2, cx - 1,
          cx + w / 2 + 2);
}

}  // namespace

void prefetch_references(const decoder_info_t* di, const block_info_dec_t& bi) {
  const pred_data_t& pd = bi.pred_data;
  const int size = bi.block_pos.size, ypos = bi.block_pos.ypos, xpos = bi.block_pos.xpos;
  if (pd.mode == MODE_INTRA) return;
  if (pd.mode == MODE_INTER && pd.PBpart != PART_NONE) {
    const int h = size / 2;
    for (int q = 0; q < 4; q++) prefetch_prediction(di, pd.ref_idx0, pd.mv_arr0[q], ypos + (q >> 1) * h, xpos + (q & 1) * h, h, h);
    return;
  }
  prefetch_prediction(di, pd.ref_idx0, pd.mv_arr0[0], ypos, xpos, size, size);
  if (pd.mode != MODE_INTER && pd.dir == 2) prefetch_prediction(di, pd.ref_idx1, pd.mv_arr1[0], ypos, xpos, size, size);
}

void reconstruct_parsed_block(decoder_info_t* di, const parsed_block_t& b, const int16_t* coeffs) {
  coeff_set c;
  block_info_dec_t bi = b.block_info;
  bi.coeffq_y = c.y.get();
  bi.coeffq_u = c.u.get();
  bi.coeffq_v = c.v.get();
  const int16_t* from = coeffs + b.coeff;
  for_each_corner(bi, [&](int16_t* corner, int pitch, int side) {
    for (int r = 0; r < side; r++, from += side) std::memcpy(corner + r * pitch, from, (size_t)side * sizeof(int16_t));
  });
  reconstruct_decoded_block(di, bi, b.qp);
}

}  // namespace vuro
