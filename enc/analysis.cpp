#include "enc/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "enc/encode_block.h"
#include "enc/parameters.h"
#include "enc/schedule.h"

namespace vuro {

void make_lowres(const uint8_t* src, int stride, int width, int height, lowres_t* out) {
  out->w = width / 4;
  out->h = height / 4;
  out->y.assign((size_t)out->w * (size_t)out->h, 0);
  for (int r = 0; r < out->h; r++) {
    for (int c = 0; c < out->w; c++) {
      const uint8_t* p = src + (size_t)(4 * r) * (size_t)stride + 4 * c;
      int sum = 0;
      for (int i = 0; i < 4; i++)
        sum += p[i * stride] + p[i * stride + 1] + p[i * stride + 2] + p[i * stride + 3];
      out->y[(size_t)r * (size_t)out->w + (size_t)c] = (uint8_t)((sum + 8) >> 4);
    }
  }
}

namespace {

// SAD of the analysis block at (by, bx) displaced by (dy, dx); samples
// outside ref repeat its edge, as the padded references do.
uint32_t block_sad(const lowres_t& cur, const lowres_t& ref, int by, int bx, int dy, int dx,
                   uint32_t limit) {
  const int y0 = by * AN_BLOCK, x0 = bx * AN_BLOCK;
  const int h = std::min(AN_BLOCK, cur.h - y0), w = std::min(AN_BLOCK, cur.w - x0);
  uint32_t sad = 0;
  const bool inside = y0 + dy >= 0 && x0 + dx >= 0 && y0 + dy + h <= ref.h && x0 + dx + w <= ref.w;
  for (int i = 0; i < h; i++) {
    const uint8_t* a = &cur.y[(size_t)(y0 + i) * (size_t)cur.w + (size_t)x0];
    if (inside) {
      const uint8_t* b = &ref.y[(size_t)(y0 + i + dy) * (size_t)ref.w + (size_t)(x0 + dx)];
      for (int j = 0; j < w; j++) sad += (uint32_t)std::abs(a[j] - b[j]);
    } else {
      const int ry = clip3(0, ref.h - 1, y0 + i + dy);
      for (int j = 0; j < w; j++) sad += (uint32_t)std::abs(a[j] - ref.at(ry, clip3(0, ref.w - 1, x0 + j + dx)));
    }
    if (sad >= limit) return sad;
  }
  return sad;
}

// A small penalty per low-resolution sample of displacement keeps flat
// areas on the motion of their neighbours.
uint32_t motion_cost(uint32_t sad, int dy, int dx, int py, int px) {
  return sad + 2u * (uint32_t)(std::abs(dy - py) + std::abs(dx - px));
}

}  // namespace

void block_motion_search(const lowres_t& cur, const lowres_t& ref, const block_motion_t* predicted,
                         int radius, int max_steps, std::vector<block_motion_t>* out) {
  const int bw = (cur.w + AN_BLOCK - 1) / AN_BLOCK, bh = (cur.h + AN_BLOCK - 1) / AN_BLOCK;
  out->assign((size_t)bw * (size_t)bh, block_motion_t{});
  const int max_disp = 4 * std::max(cur.w, cur.h);
  for (int by = 0; by < bh; by++) {
    for (int bx = 0; bx < bw; bx++) {
      block_motion_t cand[4];
      int n = 0;
      cand[n++] = block_motion_t{};
      if (predicted) cand[n++] = predicted[by * bw + bx];
      if (bx > 0) cand[n++] = (*out)[(size_t)(by * bw + bx - 1)];
      if (by > 0) cand[n++] = (*out)[(size_t)((by - 1) * bw + bx)];
      int best_y = 0, best_x = 0;
      uint32_t best = UINT32_MAX;
      for (int i = 0; i < n; i++) {
        uint32_t c = block_sad(cur, ref, by, bx, cand[i].y, cand[i].x, best);
        if (c < best) best = c, best_y = cand[i].y, best_x = cand[i].x;
      }
      const int py = best_y, px = best_x;
      uint32_t best_cost = motion_cost(best, best_y, best_x, py, px);
      uint32_t best_sad = best;
      for (int step = 0; step < max_steps; step++) {
        const int cy = best_y, cx = best_x;
        for (int dy = cy - radius; dy <= cy + radius; dy++) {
          for (int dx = cx - radius; dx <= cx + radius; dx++) {
            if (std::abs(dy) > max_disp || std::abs(dx) > max_disp) continue;
            uint32_t s = block_sad(cur, ref, by, bx, dy, dx, best_cost);
            uint32_t c = motion_cost(s, dy, dx, py, px);
            if (c < best_cost) best_cost = c, best_sad = s, best_y = dy, best_x = dx;
          }
        }
        // The window grows only while the motion runs off its edge.
        if (std::abs(best_y - cy) < radius && std::abs(best_x - cx) < radius) break;
      }
      (*out)[(size_t)(by * bw + bx)] = block_motion_t{(int16_t)best_x, (int16_t)best_y, best_sad};
    }
  }
}

void block_intra_cost(const lowres_t& cur, std::vector<uint32_t>* out) {
  const int bw = (cur.w + AN_BLOCK - 1) / AN_BLOCK, bh = (cur.h + AN_BLOCK - 1) / AN_BLOCK;
  out->assign((size_t)bw * (size_t)bh, 0);
  for (int by = 0; by < bh; by++) {
    for (int bx = 0; bx < bw; bx++) {
      const int y0 = by * AN_BLOCK, x0 = bx * AN_BLOCK;
      const int h = std::min(AN_BLOCK, cur.h - y0), w = std::min(AN_BLOCK, cur.w - x0);
      int sum = 0;
      for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) sum += cur.at(y0 + i, x0 + j);
      const int mean = (sum + h * w / 2) / std::max(1, h * w);
      uint32_t sad = 0;
      for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) sad += (uint32_t)std::abs(cur.at(y0 + i, x0 + j) - mean);
      (*out)[(size_t)(by * bw + bx)] = sad;
    }
  }
}

void analyse_frame(encoder_info_t* ei) {
  const enc_params* p = ei->params;
  frame_info_t& fi = ei->frame_info;
  analysis_state_t& st = *ei->analysis;
  frame_analysis_t& fa = st.frame;
  const bool want_motion = p->me_predict > 0 || p->scenecut > 0;
  fa.have_motion = false;
  if (!want_motion || ei->width < 4 * AN_BLOCK || ei->height < 4 * AN_BLOCK) return;
  make_lowres(ei->orig->y + ei->orig->offset_y, ei->orig->stride_y, ei->width, ei->height, &st.cur);
  fa.blocks_w = (st.cur.w + AN_BLOCK - 1) / AN_BLOCK;
  fa.blocks_h = (st.cur.h + AN_BLOCK - 1) / AN_BLOCK;
  const size_t nb = (size_t)fa.blocks_w * (size_t)fa.blocks_h;
  if (fi.frame_type == I_FRAME || fi.num_ref == 0) return;

  std::vector<uint32_t> intra;
  block_intra_cost(st.cur, &intra);
  std::vector<uint32_t> best_inter(nb, UINT32_MAX);
  lowres_t ref_low;
  std::vector<block_motion_t> predicted(nb), found;
  for (int r = 0; r < fi.num_ref && r < 4; r++) {
    const yuv_frame_t* ref = ref_frame(ei, r);
    const int dist = ref->frame_num - fi.frame_num;  // signed, in frames
    make_lowres(ref->y + ref->offset_y, ref->stride_y, ei->width, ei->height, &ref_low);
    const block_motion_t* pred = nullptr;
    if (st.have_velocity && st.velocity.size() == nb && dist != 0) {
      for (size_t i = 0; i < nb; i++) {
        predicted[i].x = (int16_t)clip3(-4096, 4096, (st.velocity[i].x * dist) / 16);
        predicted[i].y = (int16_t)clip3(-4096, 4096, (st.velocity[i].y * dist) / 16);
      }
      pred = predicted.data();
    }
    block_motion_search(st.cur, ref_low, pred, 4, 16, &found);
    const int sign = ref_sign(ei, ref);
    fa.hint[r].resize(nb);
    for (size_t i = 0; i < nb; i++) {
      const int ex = found[i].x * 16, ey = found[i].y * 16;
      fa.hint[r][i] = sign ? mv_t{(int16_t)-ex, (int16_t)-ey} : mv_t{(int16_t)ex, (int16_t)ey};
      best_inter[i] = std::min(best_inter[i], found[i].sad);
    }
    if (r == 0 && dist != 0) {
      st.velocity.resize(nb);
      for (size_t i = 0; i < nb; i++) {
        st.velocity[i].x = (int16_t)clip3(-30000, 30000, found[i].x * 16 / dist);
        st.velocity[i].y = (int16_t)clip3(-30000, 30000, found[i].y * 16 / dist);
      }
      st.have_velocity = true;
    }
  }
  fa.have_motion = p->me_predict > 0;

  if (p->scenecut > 0) {
    uint64_t inter_sum = 0, intra_sum = 0;
    for (size_t i = 0; i < nb; i++) {
      inter_sum += std::min(best_inter[i], intra[i]);
      intra_sum += intra[i];
    }
    // A cut: the references explain little more than the pictures' own means.
    if (intra_sum > 0 && (double)inter_sum > p->scenecut / 100.0 * (double)intra_sum) {
      fi.frame_type = I_FRAME;
      const int qp = (int)p->qp;
      const int q = p->qp_cascade[0] > 0 ? qp + cascade_entry(p->qp_cascade, I_FRAME, 0, 0)
                                         : qp + p->dqpI;
      fi.qp = (uint8_t)clip3(0, 51, q);
      fi.b_level = 0;
      fi.num_intra_modes = p->intra_rdo ? 10 : 4;
      fa.have_motion = false;
      st.have_velocity = false;
    }
  }
}

bool motion_hint(const encoder_info_t* ei, const block_pos_t* bp, int ref_idx, mv_t* hint) {
  if (!ei->analysis) return false;
  const frame_analysis_t& fa = ei->analysis->frame;
  if (!fa.have_motion || ref_idx < 0 || ref_idx >= 4 || fa.hint[ref_idx].empty()) return false;
  const int span = 4 * AN_BLOCK;
  const int by = std::min(fa.blocks_h - 1, (bp->ypos + bp->size / 2) / span);
  const int bx = std::min(fa.blocks_w - 1, (bp->xpos + bp->size / 2) / span);
  *hint = fa.hint[ref_idx][(size_t)(by * fa.blocks_w + bx)];
  return true;
}

}  // namespace vuro
