#include "enc/motion_estimate.h"

#include <cstdio>
#include <cstdlib>

#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"
#include "enc/search_planes.h"

namespace vuro {

namespace {

inline int eg0_len(unsigned cn) { return 2 * (31 - __builtin_clz(cn + 1)) + 1; }
inline unsigned mvd_code(int d) { return d < 0 ? 2u * (unsigned)(-d) - 1u : 2u * (unsigned)d; }

struct search_t {
  const uint8_t* orig;
  const uint8_t* ref;
  int size, stride_r, width, height, sign;
  mv_t mvp;
  double lambda;
  uint8_t* pred;
  const mc_area_t& area;
  const search_planes_t* planes;  // null: interpolate each point
  uint32_t best_cost;
  mv_t best;

  // Takes v when strictly cheaper than the best so far. The SAD is summed
  // in bands of rows and the evaluation stops as soon as the cost can no
  // longer be strictly lower, which leaves every result unchanged.
  void check(mv_t v) {
    int bits = quote_mv_bits((int)v.y - (int)mvp.y, (int)v.x - (int)mvp.x);
    uint32_t rate = (uint32_t)(lambda * bits + 0.5);
    if (rate >= best_cost) return;
    const uint32_t limit = best_cost - rate;
    const mv_t m = sign ? mv_t{(int16_t)-v.x, (int16_t)-v.y} : v;
    const int band = height <= 16 ? height : height / 4;
    uint32_t sad = 0;
    const int dy = m.y >> 2, dx = m.x >> 2, phase = (m.y & 3) * 4 + (m.x & 3);
    const uint8_t* r = nullptr;
    int rstride = 0;
    if (phase == 0 && inside_margin(dy, dx)) {
      // Whole-sample vector: the prediction is the reference itself.
      r = ref + dy * stride_r + dx;
      rstride = stride_r;
    } else if (phase && planes && planes->covers(area.ypos + dy, area.xpos + dx, width, height)) {
      r = planes->at(phase, area.ypos + dy, area.xpos + dx);
      rstride = planes->stride;
    }
    if (r) {
      for (int i = 0; i < height; i += band) {
        sad += (uint32_t)sad_calc(orig + i * size, r + i * rstride, size, rstride, width, band);
        if (sad >= limit) return;
      }
    } else {
      for (int i = 0; i < height; i += band) {
        const mc_area_t a{area.ypos + i, area.xpos, area.plane_width, area.plane_height};
        get_inter_prediction_luma(pred, ref + i * stride_r, width, band, stride_r, width, &v, sign, a);
        sad += (uint32_t)sad_calc(orig + i * size, pred, size, width, width, band);
        if (sad >= limit) return;
      }
    }
    best_cost = sad + rate;
    best = v;
  }

  // The displaced rectangle, with the interpolation's reach, lies in the
  // reference's margin.
  bool inside_margin(int dy, int dx) const {
    const int y0 = area.ypos + dy - 2, y1 = area.ypos + dy + height + 2;
    const int x0 = area.xpos + dx - 2, x1 = area.xpos + dx + width + 2;
    return y0 >= -PADDING_Y && x0 >= -PADDING_Y && y1 < area.plane_height + PADDING_Y &&
           x1 < area.plane_width + PADDING_Y;
  }
};

// Optional: the search starts from the better of the predictor and an
// analysis vector, which reaches motion beyond the fixed window.
template <class S>
mv_t hinted_centre(S& s, mv_t hint) {
  s.check(s.mvp);
  s.check(hint);
  return search_centre(s.best);
}

}  // namespace

int quote_mv_bits(int mv_diff_y, int mv_diff_x) {
  return eg0_len(mvd_code(mv_diff_y)) + eg0_len(mvd_code(mv_diff_x));
}

mv_t search_centre(mv_t mvp) {
  return mv_t{(int16_t)((mvp.x + 2) & ~3), (int16_t)((mvp.y + 2) & ~3)};
}

int search_level_points(mv_t c, int step, int first_level, int encoder_speed, mv_t* points) {
  const bool fast = encoder_speed > 1;
  const int range = fast ? step : 2 * step;
  // Speed 2 and up thin the quarter-sample level by the centre's phase.
  enum { ALL, DIAGONAL, AXIAL, NONE } pattern = ALL;
  if (step == 1 && fast) {
    bool whole = (c.x & 3) == 0 && (c.y & 3) == 0;
    bool half = (c.x & 3) == 2 && (c.y & 3) == 2;
    pattern = whole ? DIAGONAL : (half ? NONE : AXIAL);
  }
  if (pattern == NONE) return 0;
  int n = 0;
  for (int k = -range; k <= range; k += step) {
    for (int l = -range; l <= range; l += step) {
      if (!first_level && k == 0 && l == 0) continue;
      if (pattern == DIAGONAL && (k == 0 || l == 0)) continue;
      if (pattern == AXIAL && (k != 0) == (l != 0)) continue;
      points[n++] = mv_t{(int16_t)(c.x + l), (int16_t)(c.y + k)};
    }
  }
  return n;
}

uint32_t motion_estimate(const uint8_t* orig, const uint8_t* ref, int size, int stride_r,
                         int width, int height, mv_t* mv, mv_t mvp, mv_t* mvcand, double lambda,
                         int encoder_speed, int sign, const mc_area_t& area,
                         const search_planes_t* planes, const mv_t* hint) {
  aligned_buf<uint8_t, 64 * 64> pred;
  search_t s{orig, ref, size, stride_r, width, height, sign, mvp, lambda, pred.get(), area, planes, 1u << 31, {0, 0}};
  mv_t c = search_centre(mvp);
  if (hint) c = hinted_centre(s, *hint);
  mv_t points[25];
  for (int step = 32; step >= 1; step >>= 1) {
    int n = search_level_points(c, step, step == 32, encoder_speed, points);
    for (int i = 0; i < n; i++) s.check(points[i]);
    c = s.best;
  }
  mvcand[4] = mvp;
  mvcand[5] = mv_t{0, 0};
  for (int i = 0; i < 6; i++) s.check(mvcand[i]);
  *mv = s.best;
  return s.best_cost;
}

uint32_t search_inter_prediction_params(const uint8_t* org_y, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign, const mv_t* hint) {
  const int size = block_pos->size, h = size / 2;
  const int stride = ref->stride_y;
  const uint8_t* r = ref->y + ref->offset_y + block_pos->ypos * stride + block_pos->xpos;
  mv_t p = mvp;
  uint32_t cost = 0;
  const search_planes_t* planes = find_search_planes(ref);
  // Rectangles of the shape: row, column offset and extent, and the quarters
  // that take the vector.
  struct rect_t {
    int oy, ox, w, h;
    int q[4];
    int nq;
  };
  rect_t rects[4];
  int n = 0;
  switch (part) {
    case PART_NONE:
      rects[n++] = {0, 0, size, size, {0, 1, 2, 3}, 4};
      break;
    case PART_HOR:
      rects[n++] = {0, 0, size, h, {0, 1, 0, 0}, 2};
      rects[n++] = {h, 0, size, h, {2, 3, 0, 0}, 2};
      break;
    case PART_VER:
      rects[n++] = {0, 0, h, size, {0, 2, 0, 0}, 2};
      rects[n++] = {0, h, h, size, {1, 3, 0, 0}, 2};
      break;
    default:
      for (int i = 0; i < 4; i++) rects[n++] = {(i >> 1) * h, (i & 1) * h, h, h, {i, 0, 0, 0}, 1};
      break;
  }
  for (int i = 0; i < n; i++) {
    const rect_t& rc = rects[i];
    mv_t mv;
    const mc_area_t area{block_pos->ypos + rc.oy, block_pos->xpos + rc.ox, ref->width, ref->height};
    cost += motion_estimate(org_y + rc.oy * size + rc.ox, r + rc.oy * stride + rc.ox, size,
                            stride, rc.w, rc.h, &mv, p, mvcand, lambda, encoder_speed, sign, area,
                            planes, hint);
    for (int j = 0; j < rc.nq; j++) mv_arr[rc.q[j]] = mv;
    p = mv_arr[0];
  }
  return cost;
}

void get_mv_cand(int ypos, int xpos, int width, int height, int size, int ref_idx,
                 const deblock_data_t* deblock_data, mv_t* mvcand) {
  (void)ref_idx;
  const int bs = size / 4, w4 = width / 4;
  const int b = (ypos / 4) * w4 + xpos / 4;
  const int up0 = b - w4, up1 = up0 + (bs - 1) / 2, up2 = up0 + bs - 1;
  const int upright = up0 + bs, upleft = up0 - 1;
  const int left0 = b - 1, left1 = b - 1 + ((bs - 1) / 2) * w4, left2 = b - 1 + (bs - 1) * w4;
  const int downleft = b - 1 + bs * w4;
  const int U = get_up_available(ypos, xpos, size, width);
  const int L = get_left_available(ypos, xpos, size, width);
  const int UR = get_upright_available(ypos, xpos, size, width);
  const int DL = get_downleft_available(ypos, xpos, size, height);
  int idx[4];
  const int pattern = U << 3 | UR << 2 | L << 1 | DL;
  switch (pattern) {
    case 0x0:
      for (int i = 0; i < 4; i++) mvcand[i] = mv_t{0, 0};
      return;
    case 0x8: idx[0] = up0, idx[1] = up1, idx[2] = up2, idx[3] = up2; break;
    case 0xA: idx[0] = upleft, idx[1] = up2, idx[2] = left2, idx[3] = up0; break;
    case 0xB: idx[0] = up2, idx[1] = left0, idx[2] = downleft, idx[3] = up0; break;
    case 0xC: idx[0] = up0, idx[1] = up2, idx[2] = upright, idx[3] = upright; break;
    case 0xE: idx[0] = up0, idx[1] = upright, idx[2] = left2, idx[3] = left0; break;
    case 0xF: idx[0] = up0, idx[1] = upright, idx[2] = left0, idx[3] = downleft; break;
    case 0x2: idx[0] = left0, idx[1] = left1, idx[2] = left2, idx[3] = left2; break;
    case 0x3: idx[0] = left0, idx[1] = left2, idx[2] = downleft, idx[3] = downleft; break;
    default:
      std::printf("Error in ME candidate definition\n");
      for (int i = 0; i < 4; i++) mvcand[i] = mv_t{0, 0};
      return;
  }
  for (int i = 0; i < 4; i++) mvcand[i] = mv_t{deblock_data[idx[i]].mvb.x0, deblock_data[idx[i]].mvb.y0};
}

}  // namespace vuro
