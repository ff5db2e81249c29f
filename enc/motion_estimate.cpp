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

// int(lambda * bits + 0.5) for every vector bit count, by that formula.
// Counts are sums of two odd lengths, so even, and at most 70.
struct rate_table_t {
  uint32_t rate[36];
  explicit rate_table_t(double lambda) {
    for (int i = 0; i < 36; i++) rate[i] = (uint32_t)(lambda * (2 * i) + 0.5);
  }
  uint32_t get(int bits) const { return rate[bits >> 1]; }
};

// The shape of one search level: its points are c + (l, k) for k, l in
// -range..range in steps of step, thinned by pattern, and without the
// centre after the first level.
enum level_pattern_t { ALL, DIAGONAL, AXIAL, NONE };
struct level_t {
  mv_t c;
  int step, range, first;
  level_pattern_t pattern;
};

level_t level_shape(mv_t c, int step, int first_level, int encoder_speed) {
  const bool fast = encoder_speed > 1;
  level_t l{c, step, fast ? step : 2 * step, first_level, ALL};
  // Speed 2 and up thin the quarter-sample level by the centre's phase.
  if (step == 1 && fast) {
    bool whole = (c.x & 3) == 0 && (c.y & 3) == 0;
    bool half = (c.x & 3) == 2 && (c.y & 3) == 2;
    l.pattern = whole ? DIAGONAL : (half ? NONE : AXIAL);
  }
  return l;
}

bool level_has(const level_t& lv, mv_t v) {
  const int l = v.x - lv.c.x, k = v.y - lv.c.y;
  if (lv.pattern == NONE || (l & (lv.step - 1)) || (k & (lv.step - 1))) return false;
  if (l < -lv.range || l > lv.range || k < -lv.range || k > lv.range) return false;
  if (!lv.first && k == 0 && l == 0) return false;
  if (lv.pattern == DIAGONAL && (k == 0 || l == 0)) return false;
  if (lv.pattern == AXIAL && (k != 0) == (l != 0)) return false;
  return true;
}

// A search point and the rate term of its vector.
struct point_t {
  mv_t v;
  uint32_t rate;
};

struct search_t {
  const uint8_t* orig;
  const uint8_t* ref;
  int size, stride_r, width, height, sign;
  mv_t mvp;
  rate_table_t rates;
  uint8_t* pred;
  const mc_area_t& area;
  const search_planes_t* planes;  // null: interpolate each point
  uint32_t best_cost;
  mv_t best;
  level_t levels[6];
  int num_levels = 0;

  search_t(const uint8_t* orig_, const uint8_t* ref_, int size_, int stride_r_, int width_, int height_,
           int sign_, mv_t mvp_, double lambda, uint8_t* pred_, const mc_area_t& area_,
           const search_planes_t* planes_)
      : orig(orig_), ref(ref_), size(size_), stride_r(stride_r_), width(width_), height(height_),
        sign(sign_), mvp(mvp_), rates(lambda), pred(pred_), area(area_), planes(planes_),
        best_cost(1u << 31), best{0, 0} {}

  uint32_t rate_of(mv_t v) { return rates.get(quote_mv_bits((int)v.y - (int)mvp.y, (int)v.x - (int)mvp.x)); }

  // A point an earlier level visited cannot win again: its cost was not
  // below the best of its time, and the best only falls.
  bool visited(mv_t v) const {
    for (int i = 0; i < num_levels; i++)
      if (level_has(levels[i], v)) return true;
    return false;
  }

  // The prediction of v when it lies in memory (the reference itself or an
  // interpolated plane), else null.
  const uint8_t* direct(mv_t v, int* rstride) const {
    const mv_t m = sign ? mv_t{(int16_t)-v.x, (int16_t)-v.y} : v;
    const int dy = m.y >> 2, dx = m.x >> 2, phase = (m.y & 3) * 4 + (m.x & 3);
    if (phase == 0 && inside_margin(dy, dx)) {
      // Whole-sample vector: the prediction is the reference itself.
      *rstride = stride_r;
      return ref + dy * stride_r + dx;
    }
    if (phase && planes && planes->covers(area.ypos + dy, area.xpos + dx, width, height)) {
      *rstride = planes->stride;
      return planes->at(phase, area.ypos + dy, area.xpos + dx);
    }
    return nullptr;
  }

  int band() const { return height <= 16 ? height : height / 4; }

  // Takes v when strictly cheaper than the best so far. The SAD is summed
  // in bands of rows and the evaluation stops as soon as the cost can no
  // longer be strictly lower, which leaves every result unchanged.
  void check(mv_t v, uint32_t rate) {
    if (rate >= best_cost) return;
    const uint32_t limit = best_cost - rate;
    const int b = band();
    uint32_t sad = 0;
    int rstride = 0;
    if (const uint8_t* r = direct(v, &rstride)) {
      for (int i = 0; i < height; i += b) {
        sad += (uint32_t)sad_calc(orig + i * size, r + i * rstride, size, rstride, width, b);
        if (sad >= limit) return;
      }
    } else {
      for (int i = 0; i < height; i += b) {
        const mc_area_t a{area.ypos + i, area.xpos, area.plane_width, area.plane_height};
        get_inter_prediction_luma(pred, ref + i * stride_r, width, b, stride_r, width, &v, sign, a);
        sad += (uint32_t)sad_calc(orig + i * size, pred, size, width, width, b);
        if (sad >= limit) return;
      }
    }
    best_cost = sad + rate;
    best = v;
  }

  // check() on each point in order. Groups of up to four points that all
  // lie in memory at one pitch share a four-way SAD; a point is dropped
  // only when even the group's starting best would beat it, and the costs
  // are then compared in order, so the result is that of check() alone.
  void check_all(const point_t* points, int n) {
    for (int g = 0; g < n; g += 4) {
      const int k = n - g < 4 ? n - g : 4;
      const uint32_t best0 = best_cost;
      uint32_t rate[4];
      const uint8_t* r[4];
      int alive = 0, rstride = -1;
      bool direct_all = k > 1;
      for (int j = 0; j < k; j++) {
        rate[j] = points[g + j].rate;
        r[j] = nullptr;
        if (rate[j] >= best0) continue;
        alive |= 1 << j;
        int st = 0;
        r[j] = direct(points[g + j].v, &st);
        if (!r[j] || (rstride >= 0 && st != rstride)) direct_all = false;
        rstride = st;
      }
      if (!alive) continue;
      if (!direct_all || (alive & (alive - 1)) == 0) {
        for (int j = 0; j < k; j++)
          if (alive & (1 << j)) check(points[g + j].v, rate[j]);
        continue;
      }
      const uint8_t* first = nullptr;
      for (int j = 0; j < k && !first; j++) first = r[j];
      for (int j = 0; j < 4; j++)
        if (j >= k || !r[j]) r[j] = first;  // computed, not used
      uint32_t sad[4] = {0, 0, 0, 0};
      const int b = band();
      for (int i = 0; i < height && alive; i += b) {
        const uint8_t* rb[4] = {r[0] + i * rstride, r[1] + i * rstride, r[2] + i * rstride, r[3] + i * rstride};
        int s4[4];
        sad_x4_calc(orig + i * size, size, rb, rstride, width, b, s4);
        for (int j = 0; j < k; j++) {
          sad[j] += (uint32_t)s4[j];
          if (sad[j] >= best0 - rate[j]) alive &= ~(1 << j);
        }
      }
      for (int j = 0; j < k; j++) {
        if (!(alive & (1 << j))) continue;
        const uint32_t cost = sad[j] + rate[j];
        if (cost < best_cost) {
          best_cost = cost;
          best = points[g + j].v;
        }
      }
    }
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

}  // namespace

int quote_mv_bits(int mv_diff_y, int mv_diff_x) {
  return eg0_len(mvd_code(mv_diff_y)) + eg0_len(mvd_code(mv_diff_x));
}

mv_t search_centre(mv_t mvp) {
  return mv_t{(int16_t)((mvp.x + 2) & ~3), (int16_t)((mvp.y + 2) & ~3)};
}

int search_level_points(mv_t c, int step, int first_level, int encoder_speed, mv_t* points) {
  const level_t lv = level_shape(c, step, first_level, encoder_speed);
  if (lv.pattern == NONE) return 0;
  int n = 0;
  for (int k = -lv.range; k <= lv.range; k += step) {
    for (int l = -lv.range; l <= lv.range; l += step) {
      if (!first_level && k == 0 && l == 0) continue;
      if (lv.pattern == DIAGONAL && (k == 0 || l == 0)) continue;
      if (lv.pattern == AXIAL && (k != 0) == (l != 0)) continue;
      points[n++] = mv_t{(int16_t)(c.x + l), (int16_t)(c.y + k)};
    }
  }
  return n;
}

uint32_t motion_estimate(const uint8_t* orig, const uint8_t* ref, int size, int stride_r,
                         int width, int height, mv_t* mv, mv_t mvp, mv_t* mvcand, double lambda,
                         int encoder_speed, int sign, const mc_area_t& area,
                         const search_planes_t* planes) {
  aligned_buf<uint8_t, 64 * 64> pred;
  search_t s(orig, ref, size, stride_r, width, height, sign, mvp, lambda, pred.get(), area, planes);
  mv_t c = search_centre(mvp);
  point_t points[25];
  for (int step = 32; step >= 1; step >>= 1) {
    // The points of search_level_points, in its order, with their rates
    // from the bit lengths of each column's and each row's difference; the
    // points of the level before are passed over.
    const int first = step == 32;
    const level_t lv = level_shape(c, step, first, encoder_speed);
    const level_t* prev = s.num_levels ? &s.levels[s.num_levels - 1] : nullptr;
    int n = 0;
    if (lv.pattern != NONE) {
      int bits_x[5], bits_y[5];
      const int count = 2 * lv.range / step + 1;
      for (int i = 0; i < count; i++) {
        const int o = -lv.range + i * step;
        bits_x[i] = eg0_len(mvd_code((int)(int16_t)(c.x + o) - (int)mvp.x));
        bits_y[i] = eg0_len(mvd_code((int)(int16_t)(c.y + o) - (int)mvp.y));
      }
      for (int i = 0; i < count; i++) {
        const int k = -lv.range + i * step;
        for (int j = 0; j < count; j++) {
          const int l = -lv.range + j * step;
          if (!first && k == 0 && l == 0) continue;
          if (lv.pattern == DIAGONAL && (k == 0 || l == 0)) continue;
          if (lv.pattern == AXIAL && (k != 0) == (l != 0)) continue;
          const mv_t v{(int16_t)(c.x + l), (int16_t)(c.y + k)};
          if (prev && level_has(*prev, v)) continue;
          points[n++] = point_t{v, s.rates.get(bits_x[j] + bits_y[i])};
        }
      }
    }
    s.check_all(points, n);
    s.levels[s.num_levels++] = lv;
    c = s.best;
  }
  mvcand[4] = mvp;
  mvcand[5] = mv_t{0, 0};
  int m = 0;
  for (int i = 0; i < 6; i++) {
    const mv_t v = mvcand[i];
    bool repeat = s.visited(v);
    for (int j = 0; j < m && !repeat; j++) repeat = points[j].v.x == v.x && points[j].v.y == v.y;
    if (!repeat) points[m++] = point_t{v, s.rate_of(v)};
  }
  s.check_all(points, m);
  *mv = s.best;
  return s.best_cost;
}

uint32_t search_inter_prediction_params(const uint8_t* org_y, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign) {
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
                            planes);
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
