#include "enc/motion_estimate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/inter_prediction.h"
#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"
#include "enc/search_planes.h"

namespace vuro {

namespace {

bool same_mv(mv_t a, mv_t b) { return a.x == b.x && a.y == b.y; }

// e is a valid entry of a search with want's inputs.
bool same_search(const square_search_t& e, const square_search_t& want) {
  if (!e.valid || e.has_hint != want.has_hint || e.speed != want.speed || e.sign != want.sign ||
      e.skip_levels != want.skip_levels || e.approx_qpel != want.approx_qpel || e.ref != want.ref ||
      e.planes != want.planes || e.lambda != want.lambda || !same_mv(e.mvp, want.mvp) ||
      (e.has_hint && !same_mv(e.hint, want.hint)))
    return false;
  for (int k = 0; k < 4; k++)
    if (!same_mv(e.cand[k], want.cand[k])) return false;
  return true;
}

constexpr int eg0_len(unsigned cn) { return 2 * (31 - __builtin_clz(cn + 1)) + 1; }
constexpr unsigned mvd_code(int d) { return d < 0 ? 2u * (unsigned)(-d) - 1u : 2u * (unsigned)d; }

// eg0_len(mvd_code(d)), from a table for the differences a search meets
// most.
struct mvd_len_table_t {
  uint8_t len[512];
  constexpr mvd_len_table_t() : len() {
    for (int d = -256; d < 256; d++) {
      const unsigned cn = d < 0 ? 2u * (unsigned)(-d) - 1u : 2u * (unsigned)d;
      int n = 0;
      while ((cn + 1) >> (n + 1)) n++;
      len[d + 256] = (uint8_t)(2 * n + 1);
    }
  }
};
constexpr mvd_len_table_t mvd_lens;
constexpr bool mvd_lens_match() {
  for (int d = -256; d < 256; d++)
    if (mvd_lens.len[d + 256] != eg0_len(mvd_code(d))) return false;
  return true;
}
static_assert(mvd_lens_match(), "the table gives the lengths of the formula");
inline int mvd_len(int d) {
  const unsigned i = (unsigned)(d + 256);
  return i < 512 ? mvd_lens.len[i] : eg0_len(mvd_code(d));
}

// int(lambda * bits + 0.5) for every vector bit count, by that formula.
// Counts are sums of two odd lengths, so even, and at most 70.
struct rate_table_t {
  uint32_t rate[36];
  bool rising = true;  // never falls with the count (any lambda >= 0)
  explicit rate_table_t(double lambda) {
    if (lambda >= 0 && lambda * 70 + 0.5 < 2147483648.0) {
      // Every value in 0..2^31, where the conversion through int32_t is
      // the same and goes four at a time; the rates rise with the count.
      for (int i = 0; i < 36; i++) rate[i] = (uint32_t)(int32_t)(lambda * (2 * i) + 0.5);
      return;
    }
    for (int i = 0; i < 36; i++) {
      rate[i] = (uint32_t)(lambda * (2 * i) + 0.5);
      if (i && rate[i] < rate[i - 1]) rising = false;
    }
  }
  uint32_t get(int bits) const { return rate[bits >> 1]; }
  // The largest count whose rate is below limit (-2 when none, 70 when the
  // table does not rise and each rate must be compared itself). lo is the
  // index of the answer for a limit at least as large (35 at first), above
  // which no rate is below limit.
  int max_bits_below(uint32_t limit, int* lo) const {
    if (!rising) return 70;
    int i = *lo;
    if (i >= 0 && rate[i] >= limit) {
      int a = -1;  // rate[a] < limit <= rate[i]
      while (a + 1 < i) {
        const int mid = (a + i) / 2;
        if (rate[mid] < limit) a = mid; else i = mid;
      }
      i = a;
    }
    *lo = i;
    return 2 * i;
  }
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
  // The range is a multiple of the step (see search_level).
  const unsigned tl = (unsigned)(l + lv.range), tk = (unsigned)(k + lv.range), span = 2u * (unsigned)lv.range;
  if (((tl | tk) & (unsigned)(lv.step - 1)) || tl > span || tk > span || lv.pattern == NONE) return false;
  if (!lv.first && k == 0 && l == 0) return false;
  if (lv.pattern == DIAGONAL && (k == 0 || l == 0)) return false;
  if (lv.pattern == AXIAL && (k != 0) == (l != 0)) return false;
  return true;
}

// The points of a level of count x count positions as bits (row i, column j
// at bit i x count + j), thinned by pattern, without the centre unless first.
constexpr uint32_t level_mask_of(int count, int pattern, int first) {
  uint32_t m = 0;
  const int h = count / 2;
  for (int i = 0; i < count; i++)
    for (int j = 0; j < count; j++) {
      if (!first && i == h && j == h) continue;
      if (pattern == DIAGONAL && (i == h || j == h)) continue;
      if (pattern == AXIAL && (i != h) == (j != h)) continue;
      m |= 1u << (i * count + j);
    }
  return m;
}

uint32_t level_mask(int count, level_pattern_t pattern, int first) {
  // By count (3 or 5), pattern (ALL, DIAGONAL, AXIAL) and first.
  static constexpr uint32_t masks[2][3][2] = {
      {{level_mask_of(3, ALL, 0), level_mask_of(3, ALL, 1)},
       {level_mask_of(3, DIAGONAL, 0), level_mask_of(3, DIAGONAL, 1)},
       {level_mask_of(3, AXIAL, 0), level_mask_of(3, AXIAL, 1)}},
      {{level_mask_of(5, ALL, 0), level_mask_of(5, ALL, 1)},
       {level_mask_of(5, DIAGONAL, 0), level_mask_of(5, DIAGONAL, 1)},
       {level_mask_of(5, AXIAL, 0), level_mask_of(5, AXIAL, 1)}}};
  return masks[count == 5][pattern][first];
}

struct search_t {
  const uint8_t* orig;
  const uint8_t* ref;
  int size, stride_r, width, height, sign;
  mv_t mvp;
  const rate_table_t rates;  // a copy: read at every point
  uint8_t* pred;
  const mc_area_t& area;
  const search_planes_t* planes;  // null: interpolate each point
  int qpel = QPEL_EXACT;          // QPEL_APPROX: quarter-sample points from the planes' means
  const enc_dsp_t& dsp = enc_dsp();  // taken once per search
  const sad_x4_fn sad_x4_whole = dsp.sad_x4_for(width, height);  // the rectangle's shape
  uint32_t best_cost;
  mv_t best;
  // The rate index of max_bits_below for the best so far, which only falls.
  int rate_lo = 35;
  level_t levels[6];
  int num_levels = 0;
  // With planes of the reference's pitch: the picture's first sample in
  // each phase (phase 0 the reference itself), so that a point inside the
  // margin is one address computation.
  const uint8_t* origin[16];
  // The rectangle's first sample in each phase with a plane (bit p of have),
  // as an address (meaningless without a plane), so that a point's address
  // is formed before its list is known to be addressable.
  uintptr_t at_block[16];
  unsigned have = 0;
  bool direct_ok;
  // The whole-sample displacements (dy, dx) whose rectangle, with the
  // interpolation's reach, lies in the reference's margin.
  const int min_dy = 2 - PADDING_Y - area.ypos, max_dy = area.plane_height + PADDING_Y - area.ypos - height - 3;
  const int min_dx = 2 - PADDING_Y - area.xpos, max_dx = area.plane_width + PADDING_Y - area.xpos - width - 3;

  search_t(const uint8_t* orig_, const uint8_t* ref_, int size_, int stride_r_, int width_, int height_,
           int sign_, mv_t mvp_, const rate_table_t& rates_, uint8_t* pred_, const mc_area_t& area_,
           const search_planes_t* planes_)
      : orig(orig_), ref(ref_), size(size_), stride_r(stride_r_), width(width_), height(height_),
        sign(sign_), mvp(mvp_), rates(rates_), pred(pred_), area(area_), planes(planes_),
        best_cost(1u << 31), best{0, 0} {
    direct_ok = planes && planes->stride == stride_r;
    if (direct_ok) {
      origin[0] = ref - area.ypos * stride_r - area.xpos;
      std::memcpy(origin + 1, planes->origin + 1, 15 * sizeof origin[0]);
      // Without the branch on each plane: an address of a phase without
      // one is never read.
      const uintptr_t at = (uintptr_t)(intptr_t)(area.ypos * stride_r + area.xpos);
      at_block[0] = reinterpret_cast<uintptr_t>(ref);
      for (int p = 1; p < 16; p++) at_block[p] = reinterpret_cast<uintptr_t>(origin[p]) + at;
      have = planes->phases | 1u;
    } else {
      std::memset(at_block, 0, sizeof at_block);
    }
  }

  uint32_t rate_of(mv_t v) const {
    return rates.get(mvd_len((int)v.y - (int)mvp.y) + mvd_len((int)v.x - (int)mvp.x));
  }

  // A point an earlier level visited cannot win again: its cost was not
  // below the best of its time, and the best only falls.
  bool visited(mv_t v) const {
    for (int i = 0; i < num_levels; i++)
      if (level_has(levels[i], v)) return true;
    return false;
  }

  // The displaced rectangle, with the interpolation's reach, lies in the
  // reference's margin.
  bool inside_margin(int dy, int dx) const {
    return dy >= min_dy && dy <= max_dy && dx >= min_dx && dx <= max_dx;
  }

  int band() const { return height <= 16 ? height : height / 2; }

  // Takes v when strictly cheaper than the best so far. The SAD is summed
  // in bands of rows and the evaluation stops as soon as the cost can no
  // longer be strictly lower, which leaves every result unchanged.
  void check(mv_t v, uint32_t rate) {
    if (rate >= best_cost) return;
    const uint32_t limit = best_cost - rate;
    const mv_t m = sign ? mv_t{(int16_t)-v.x, (int16_t)-v.y} : v;
    const int dy = m.y >> 2, dx = m.x >> 2, phase = (m.y & 3) * 4 + (m.x & 3);
    const int b = band();
    const uint8_t* r = nullptr;
    int rstride = 0;
    if (phase == 0 && inside_margin(dy, dx)) {
      // Whole-sample vector: the prediction is the reference itself.
      r = ref + dy * stride_r + dx;
      rstride = stride_r;
    } else if (phase && planes && planes->has(phase) &&
               planes->covers(area.ypos + dy, area.xpos + dx, width, height)) {
      r = planes->at(phase, area.ypos + dy, area.xpos + dx);
      rstride = planes->stride;
    } else if (phase && qpel == QPEL_APPROX && direct_ok && planes->covers(area.ypos + dy, area.xpos + dx, width + 1, height + 1)) {
      // A quarter-sample point as the mean of its two nearest whole- or
      // half-sample neighbours (the diagonal ones for two odd fractions).
      const int fy = m.y & 3, fx = m.x & 3;
      const int ylo = fy & ~1, yhi = (fy + 1) & ~1, xlo = fx & ~1, xhi = (fx + 1) & ~1;
      auto at = [&](int py, int px) {
        return origin[(py & 3) * 4 + (px & 3)] + (area.ypos + dy + (py >> 2)) * stride_r + area.xpos + dx + (px >> 2);
      };
      average_predictions(pred, width, at(ylo, xlo), at(yhi, xhi), stride_r, width, height);
      r = pred;
      rstride = width;
    }
    uint32_t sad = 0;
    if (r) {
      for (int i = 0; i < height; i += b) {
        sad += (uint32_t)dsp.sad(orig + i * size, r + i * rstride, size, rstride, width, b);
        if (sad >= limit) return;
      }
    } else {
      for (int i = 0; i < height; i += b) {
        const mc_area_t a{area.ypos + i, area.xpos, area.plane_width, area.plane_height};
        get_inter_prediction_luma(pred, ref + i * stride_r, width, b, stride_r, width, &v, sign, a);
        sad += (uint32_t)dsp.sad(orig + i * size, pred, size, width, width, b);
        if (sad >= limit) return;
      }
    }
    best_cost = sad + rate;
    best = v;
  }

  // The SAD of v when its phase has no plane, from the mean of the two
  // nearest planes (as QPEL_APPROX prices it); false when that cannot be
  // formed here.
  bool approx_sad(mv_t v, uint32_t* out) {
    if (!direct_ok) return false;
    const mv_t m = sign ? mv_t{(int16_t)-v.x, (int16_t)-v.y} : v;
    const int dy = m.y >> 2, dx = m.x >> 2;
    const int fy = m.y & 3, fx = m.x & 3;
    if (!((fy | fx) & 1) || !planes->covers(area.ypos + dy, area.xpos + dx, width + 1, height + 1)) return false;
    const int ylo = fy & ~1, yhi = (fy + 1) & ~1, xlo = fx & ~1, xhi = (fx + 1) & ~1;
    auto at = [&](int py, int px) {
      const uint8_t* o = origin[(py & 3) * 4 + (px & 3)];
      return o ? o + (area.ypos + dy + (py >> 2)) * stride_r + area.xpos + dx + (px >> 2) : nullptr;
    };
    const uint8_t *a = at(ylo, xlo), *b = at(yhi, xhi);
    if (!a || !b) return false;
    average_predictions(pred, width, a, b, stride_r, width, height);
    *out = (uint32_t)dsp.sad(orig, pred, size, width, width, height);
    return true;
  }

  // Of the quarter-sample points v[0..n), only the one of the lowest
  // approximated cost is left for the exact check (ties to the earlier);
  // all are left when one cannot be approximated.
  int rank_quarter_points(mv_t* v, uint32_t* rate, int n) {
    if (n < 2) return n;
    int best_i = 0;
    uint32_t best_c = ~0u;
    for (int i = 0; i < n; i++) {
      uint32_t sad;
      if (!approx_sad(v[i], &sad)) return n;
      if (sad + rate[i] < best_c) {
        best_c = sad + rate[i];
        best_i = i;
      }
    }
    v[0] = v[best_i];
    rate[0] = rate[best_i];
    return 1;
  }

  // check() on each point in order, n <= 32, with the same result: every
  // point's rate is below the best at the start (a point at or above it
  // cannot win and must be left out by the caller). When all of them lie
  // inside the margin their SADs are taken four at a time (tall blocks in
  // bands, dropping a point once the best before its group beats it) and
  // compared in order. rate has room for n + 3.
  void check_list(const mv_t* v, uint32_t* rate, int n) {
    if (!n) return;
    bool inside = direct_ok;
    if (inside) {
      const int neg = sign ? -1 : 0;
      int lo_y = 1 << 30, hi_y = -(1 << 30), lo_x = 1 << 30, hi_x = -(1 << 30);
      const uint8_t* r[32 + 3];
      unsigned used = 0;
      for (int i = 0; i < n; i++) {
        const int my = (v[i].y ^ neg) - neg, mx = (v[i].x ^ neg) - neg;
        lo_y = my < lo_y ? my : lo_y;
        hi_y = my > hi_y ? my : hi_y;
        lo_x = mx < lo_x ? mx : lo_x;
        hi_x = mx > hi_x ? mx : hi_x;
        const int phase = (my & 3) * 4 + (mx & 3);
        r[i] = address(phase, (my >> 2) * stride_r + (mx >> 2));
        used |= 1u << phase;
      }
      inside = addressable(used, lo_y, hi_y, lo_x, hi_x);
      if (inside) check_addressed(v, rate, n, r);
    }
    if (!inside) {
      for (int i = 0; i < n; i++) check(v[i], rate[i]);
    }
  }

  // The points of a list (m = v, or -v with sign: lo_y..hi_y and lo_x..hi_x
  // the extremes of their components, used the set of their phases) can be
  // read from the planes directly.
  bool addressable(unsigned used, int lo_y, int hi_y, int lo_x, int hi_x) const {
    // A phase without a plane is interpolated.
    return direct_ok && !(used & ~have) && (lo_y >> 2) >= min_dy && (hi_y >> 2) <= max_dy && (lo_x >> 2) >= min_dx &&
           (hi_x >> 2) <= max_dx;
  }

  // The sample offset from the rectangle's first one in phase, for a point
  // that is addressable.
  const uint8_t* address(int phase, int offset) const {
    return reinterpret_cast<const uint8_t*>(at_block[phase] + (uintptr_t)(intptr_t)offset);
  }

  // check_list for points that are addressable, point i at r[i] (r and
  // rate have room for n + 3). Each group of four is compared, in order, before the
  // next is summed, so that a tall block's next group drops a point against
  // the best so far: a partial sum at or above best - rate cannot win, as
  // check() would find.
  void check_addressed(const mv_t* v, uint32_t* rate, int n, const uint8_t** r) {
    // Past n: computed, not used.
    r[n] = r[n + 1] = r[n + 2] = r[0];
    if (n == 1) {
      check(v[0], rate[0]);
      return;
    }
    const int b = band();
    if (b == height) {
      // Whole SADs (a last point alone takes one SAD instead of four):
      // every group compares four points, those past n priced so that they
      // never win (no best is above 2^31, no SAD near 2^31).
      rate[n] = rate[n + 1] = rate[n + 2] = 1u << 31;
      uint32_t bc = best_cost;
      int bi = -1;
      for (int g = 0; g < n; g += 4) {
        uint32_t sg[4];
        if (n - g == 1) {
          sg[0] = (uint32_t)dsp.sad(orig, r[g], size, stride_r, width, height);
          sg[1] = sg[2] = sg[3] = 0;
        } else {
          sad_x4_whole(orig, size, r + g, stride_r, width, height, reinterpret_cast<int*>(sg));
        }
        for (int j = 0; j < 4; j++) {
          const uint32_t cost = sg[j] + rate[g + j];
          if (cost < bc) {
            bc = cost;
            bi = g + j;
          }
        }
      }
      if (bi >= 0) {
        best_cost = bc;
        best = v[bi];
      }
      return;
    }
    // Tall blocks by bands.
    for (int g = 0; g < n; g += 4) {
      const int k = n - g < 4 ? n - g : 4;
      // SADs below 2^31: the same values as int.
      uint32_t sg[4];
      {
        const uint32_t bound = best_cost;
        int alive = 0;
        for (int j = 0; j < k; j++) {
          sg[j] = 0;
          alive |= (rate[g + j] < bound) << j;
        }
        int s4[4];
        for (int i = 0; i < height && alive; i += b) {
          const uint8_t* rb[4] = {r[g] + i * stride_r, r[g + 1] + i * stride_r, r[g + 2] + i * stride_r, r[g + 3] + i * stride_r};
          dsp.sad_x4(orig + i * size, size, rb, stride_r, width, b, s4);
          for (int j = 0; j < k; j++) {
            sg[j] += (uint32_t)s4[j];
            if (sg[j] >= bound - rate[g + j]) alive &= ~(1 << j);
          }
        }
        // A dropped point keeps a sum that cannot win (bound + rate stays
        // below 2^32).
        for (int j = 0; j < k; j++)
          if (!(alive & (1 << j))) sg[j] = bound;
      }
      for (int j = 0; j < k; j++) {
        const uint32_t cost = sg[j] + rate[g + j];
        if (cost < best_cost) {
          best_cost = cost;
          best = v[g + j];
        }
      }
    }
  }
};

// Optional: the search starts from the better of the predictor and an
// analysis vector, which reaches motion beyond the fixed window.
template <class S>
mv_t hinted_centre(S& s, mv_t hint) {
  s.check(s.mvp, s.rate_of(s.mvp));
  s.check(hint, s.rate_of(hint));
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

namespace {

// For a level of COUNT points a side whose centre lies a steps of the level
// before (twice the step, the same count) from that one's centre, a + COUNT
// / 2 indexing: the rows (columns) on that level's points, and the row
// (column) through its centre, or -1.
// The points of a grid of COUNT a side that the level before checked, bit
// i x COUNT + j for row i, column j: those on its rows in_y and columns
// in_x, but for its centre (row zero_i, column zero_j) when it left that
// out (zero_j >= 0).
template <int COUNT>
constexpr uint32_t seen_points(unsigned in_x, unsigned in_y, int zero_i, int zero_j) {
  uint32_t seen = 0;
  for (int i = 0; i < COUNT; i++)
    if (in_y >> i & 1) seen |= (uint32_t)(in_x & ~(i == zero_i && zero_j >= 0 ? 1u << zero_j : 0u)) << (i * COUNT);
  return seen;
}

template <int COUNT>
struct prev_grid_t {
  uint8_t in[COUNT] = {};
  int8_t zero[COUNT] = {};
  // By the level before's first, row and column a: its points.
  uint32_t seen[2][COUNT][COUNT] = {};
  constexpr prev_grid_t() {
    const int h = COUNT / 2;
    for (int a = -h; a <= h; a++) {
      // Row i lies (2a + i - h) steps from the centre before.
      int z = -1;
      for (int i = 0; i < COUNT; i++) {
        const int d = 2 * a + i - h;
        if (!(d & 1) && d >= -2 * h && d <= 2 * h) in[a + h] |= (uint8_t)(1 << i);
        if (d == 0) z = i;
      }
      zero[a + h] = (int8_t)z;
    }
    for (int ay = 0; ay < COUNT; ay++)
      for (int ax = 0; ax < COUNT; ax++) {
        seen[1][ay][ax] = seen_points<COUNT>(in[ax], in[ay], zero[ay], -1);
        seen[0][ay][ax] = seen_points<COUNT>(in[ax], in[ay], zero[ay], zero[ax]);
      }
  }
};
template <int COUNT>
constexpr prev_grid_t<COUNT> prev_grid{};

// The least bits_x[j] + bits_y[i] over a level's grid of COUNT x COUNT
// points, the centre left out unless first.
template <int COUNT>
int level_min_bits(const int* bits_x, const int* bits_y, int first) {
  const int h = COUNT / 2;
  int all_x = bits_x[h], all_y = bits_y[h], off_x = 1 << 20, off_y = 1 << 20;
  for (int i = 0; i < COUNT; i++) {
    if (i == h) continue;
    off_x = bits_x[i] < off_x ? bits_x[i] : off_x;
    off_y = bits_y[i] < off_y ? bits_y[i] : off_y;
  }
  all_x = off_x < all_x ? off_x : all_x;
  all_y = off_y < all_y ? off_y : all_y;
  if (first) return all_x + all_y;
  // Off the centre, a point leaves the centre's column or its row.
  const int a = off_x + all_y, b = all_x + off_y;
  return a < b ? a : b;
}

// A level's bit counts of its columns' and rows' differences from the
// predictor, and the largest count priced below the best.
struct level_bits_t {
  int x[5], y[5];
  int bmax;
};

// Fills lb for a level of COUNT points a side; true when the level is
// priced out whole: the rates rise with the bit count, so a count above
// bmax prices a point out, and most levels of a small block have not even
// their cheapest point (but for the centre after the first level) below.
// (A table that does not rise gives 70, and its points are checked one by
// one.)
template <int COUNT>
bool level_priced_out(search_t& s, const level_t& lv, int first, level_bits_t* lb) {
  const mv_t c = lv.c, mvp = s.mvp;
  const int reach = COUNT / 2 * lv.step;
  // Usually every row and column stays a 16-bit value and every difference
  // lies in the table: then each count is one load.
  const int dx = (int)c.x - (int)mvp.x, dy = (int)c.y - (int)mvp.y;
  const unsigned span = 2u * (unsigned)reach;
  if ((unsigned)(c.x - reach + 32768) <= 65535u - span && (unsigned)(c.y - reach + 32768) <= 65535u - span &&
      (unsigned)(dx - reach + 256) < 512u - span && (unsigned)(dy - reach + 256) < 512u - span) {
    const uint8_t* const tx = mvd_lens.len + 256 + dx - reach;
    const uint8_t* const ty = mvd_lens.len + 256 + dy - reach;
    for (int i = 0; i < COUNT; i++) {
      lb->x[i] = tx[i * lv.step];
      lb->y[i] = ty[i * lv.step];
    }
  } else {
    for (int i = 0; i < COUNT; i++) {
      const int o = (i - COUNT / 2) * lv.step;
      lb->x[i] = mvd_len((int)(int16_t)(c.x + o) - (int)mvp.x);
      lb->y[i] = mvd_len((int)(int16_t)(c.y + o) - (int)mvp.y);
    }
  }
  lb->bmax = s.rates.max_bits_below(s.best_cost, &s.rate_lo);
  return s.rates.rising && level_min_bits<COUNT>(lb->x, lb->y, first) > lb->bmax;
}

// One level of search_rect: the points of search_level_points, in its
// order, with their rates from the bit lengths of each column's and each
// row's difference. Points of the level before, and points whose rate
// alone reaches the best so far, cannot win and are left out. SIGN is the
// search's sign and COUNT the level's points a side (3 or 5), fixed so
// that the loops over rows and columns unroll; WHOLE: a step of whole
// samples, so that every point has the centre's phase.
template <int SIGN, int COUNT, bool WHOLE>
void search_level(search_t& s, const level_t& lv, int first, const level_bits_t& lb) {
  const mv_t c = lv.c;
  // The level's points and rates: local, so that the lists need no base
  // registers.
  mv_t vs[25];
  uint32_t rs[25 + 3];
  const int step = lv.step;
  // The grid's points as bits, row by row (bit i x COUNT + j for row i,
  // column j), so that the set bits in rising order are the points in
  // search_level_points's order.
  const uint32_t best0 = s.best_cost;
  const int* const bits_x = lb.x;
  const int* const bits_y = lb.y;
  const int bmax = lb.bmax;
  int16_t col[COUNT], row[COUNT];
  // The level before has a step of at least 2, so all its points.
  const level_t* prev = s.num_levels ? &s.levels[s.num_levels - 1] : nullptr;
  // Each row's and column's part of a point's address (of m = v, or -v
  // with sign).
  int row_offset[COUNT], col_offset[COUNT];
  uint8_t row_phase[COUNT], col_phase[COUNT];
  for (int i = 0; i < COUNT; i++) {
    const int o = (i - COUNT / 2) * step;
    col[i] = (int16_t)(c.x + o);
    row[i] = (int16_t)(c.y + o);
  }
  const int half = COUNT / 2, log2_prev = __builtin_ctz((unsigned)step) + 1;
  // Rows and columns that stay 16-bit values.
  const unsigned reach = 2u * (unsigned)(half * step);
  const bool in16 = (unsigned)(c.x - half * step + 32768) <= 65535u - reach &&
                    (unsigned)(c.y - half * step + 32768) <= 65535u - reach;
  if (WHOLE && in16) {
    // Whole samples a step: one phase, and offsets a fixed amount apart.
    const int my = SIGN ? -row[0] : row[0], mx = SIGN ? -col[0] : col[0];
    const int d = SIGN ? -(step >> 2) : step >> 2, dy = d * s.stride_r;
    row_offset[0] = (my >> 2) * s.stride_r;
    col_offset[0] = mx >> 2;
    for (int i = 1; i < COUNT; i++) {
      row_offset[i] = row_offset[i - 1] + dy;
      col_offset[i] = col_offset[i - 1] + d;
    }
    row_phase[0] = (uint8_t)((my & 3) * 4);
    col_phase[0] = (uint8_t)(mx & 3);
  } else {
    for (int i = 0; i < COUNT; i++) {
      const int my = SIGN ? -row[i] : row[i], mx = SIGN ? -col[i] : col[i];
      row_offset[i] = (my >> 2) * s.stride_r;
      col_offset[i] = mx >> 2;
      row_phase[i] = (uint8_t)((my & 3) * 4);
      col_phase[i] = (uint8_t)(mx & 3);
    }
  }
  // The usual case: the centre lies on the level before's grid, a from its
  // centre in its steps, which gives its points and centre among the rows
  // and columns from a table.
  const int dcx = prev ? c.x - prev->c.x : 0, dcy = prev ? c.y - prev->c.y : 0;
  const bool on_grid = prev && prev->step == 2 * step && prev->range == half * prev->step &&
                       !((dcx | dcy) & (prev->step - 1)) && (unsigned)(dcx + prev->range) <= 2u * prev->range &&
                       (unsigned)(dcy + prev->range) <= 2u * prev->range && in16;
  uint32_t seen = 0;
  if (on_grid) {
    const int ax = (dcx >> log2_prev) + half, ay = (dcy >> log2_prev) + half;
    seen = prev_grid<COUNT>.seen[prev->first != 0][ay][ax];
  } else if (prev) {
    unsigned in_x = 0, in_y = 0;
    int zero_j = -1, zero_i = -1;
    const int pmask = prev->step - 1, pr = prev->range;
    for (int i = 0; i < COUNT; i++) {
      const int dx = col[i] - prev->c.x, dy = row[i] - prev->c.y;
      // The range is a multiple of the step: dx + pr lies in 0..2 pr on the
      // step's grid exactly when dx lies in -pr..pr on it.
      const unsigned tx = (unsigned)(dx + pr), ty = (unsigned)(dy + pr);
      in_x |= (unsigned)(!(tx & pmask) & (tx <= 2u * pr)) << i;
      in_y |= (unsigned)(!(ty & pmask) & (ty <= 2u * pr)) << i;
      if (dx == 0) zero_j = i;
      if (dy == 0) zero_i = i;
    }
    // Its centre stays when it left that out.
    if (prev->first) zero_j = -1;
    seen = seen_points<COUNT>(in_x, in_y, zero_i, zero_j);
  }
  const uint8_t* rp[25 + 3];
  unsigned used = 0, cols = 0;
  int lo_i = COUNT, hi_i = -1;
  int n = 0;
  // Points of the level before are left out.
  const uint32_t live = level_mask(COUNT, lv.pattern, first);
  const uint32_t avail = live & ~seen;
  const unsigned row_bits = (1u << COUNT) - 1;
  // The columns' counts one per byte: 0x80 + room - count keeps its top
  // bit exactly when the count is at most room, without a borrow.
  uint64_t packed_x = 0;
  for (int j = 0; j < COUNT; j++) packed_x |= (uint64_t)bits_x[j] << (8 * j);
  // Per column: half its count and, for a whole-sample step (one phase),
  // its points' address but for the row's part.
  uint8_t half_x[8];
  const uint64_t halves = (packed_x >> 1) & 0x7f7f7f7f7f7f7f7full;
  std::memcpy(half_x, &halves, 8);
  uintptr_t col_at[COUNT];
  if (WHOLE)
    for (int j = 0; j < COUNT; j++)
      col_at[j] = s.at_block[row_phase[0] + col_phase[0]] + (uintptr_t)(intptr_t)col_offset[j];
  // A first level whose points are all priced below the best (the usual
  // start): every point in order, without the sets.
  bool every = false;
  if (WHOLE && !prev && live == (1u << (COUNT * COUNT)) - 1 && s.rates.rising) {
    int max_x = 0, max_y = 0;
    for (int j = 0; j < COUNT; j++) {
      max_x = bits_x[j] > max_x ? bits_x[j] : max_x;
      max_y = bits_y[j] > max_y ? bits_y[j] : max_y;
    }
    every = max_x + max_y <= bmax;
  }
  if (every) {
    for (int i = 0; i < COUNT; i++) {
      const uintptr_t row_at = (uintptr_t)(intptr_t)row_offset[i];
      const uint32_t* rate_row = s.rates.rate + (bits_y[i] >> 1) + 1;
      for (int j = 0; j < COUNT; j++, n++) {
        vs[n] = mv_t{col[j], row[i]};
        rs[n] = rate_row[half_x[j]];
        rp[n] = reinterpret_cast<const uint8_t*>(col_at[j] + row_at);
      }
    }
    lo_i = 0;
    hi_i = COUNT - 1;
    cols = row_bits;
    used = 1u << (row_phase[0] + col_phase[0]);
  } else {
    unsigned keeps[COUNT];
    for (int i = 0; i < COUNT; i++) {
      unsigned keep = (avail >> (i * COUNT)) & row_bits;
      // Every count is at least 1 and at most 33 (16-bit vectors).
      const int room = bmax - bits_y[i] < -1 ? -1 : bmax - bits_y[i];
      const uint64_t top = ((0x0101010101ull * (uint64_t)(0x80 + room) - packed_x) >> 7) & 0x0101010101ull;
      // Byte j's bit to bit 40 + j; no two products meet, so nothing carries.
      keep &= (unsigned)((top * 0x10204081000ull) >> 40);
      if (!s.rates.rising)
        for (unsigned k = keep; k; k &= k - 1) {
          const int j = __builtin_ctz(k);
          if (s.rates.get(bits_x[j] + bits_y[i]) >= best0) keep &= ~(1u << j);
        }
      keeps[i] = keep;
      if (!keep) continue;
      // A rising table priced every point left in below the best.
      lo_i = i < lo_i ? i : lo_i;
      hi_i = i;
      cols |= keep;
    }
    if (!cols) return;
    // The lists, row by row, in a pass of their own that needs little more
    // than the rows' sets in registers.
    for (int i = lo_i; i <= hi_i; i++) {
      unsigned keep = keeps[i];
      const int16_t row_i = row[i];
      // Both counts are odd: the rate of their sum is that of the halves'.
      const uint32_t* rate_row = s.rates.rate + (bits_y[i] >> 1) + 1;
      if (WHOLE) {
        const uintptr_t row_at = (uintptr_t)(intptr_t)row_offset[i];
        while (keep) {
          const int j = __builtin_ctz(keep);
          keep &= keep - 1;
          vs[n] = mv_t{col[j], row_i};
          rs[n] = rate_row[half_x[j]];
          rp[n] = reinterpret_cast<const uint8_t*>(col_at[j] + row_at);
          n++;
        }
        continue;
      }
      const uintptr_t* row_at = s.at_block + row_phase[i];
      const uintptr_t row_off = (uintptr_t)(intptr_t)row_offset[i];
      // With every phase planed, the phases a list uses need no record.
      if (s.have == 0xffffu) {
        while (keep) {
          const int j = __builtin_ctz(keep);
          keep &= keep - 1;
          vs[n] = mv_t{col[j], row_i};
          rs[n] = rate_row[half_x[j]];
          rp[n] = reinterpret_cast<const uint8_t*>(row_at[col_phase[j]] + row_off + (uintptr_t)(intptr_t)col_offset[j]);
          n++;
        }
        continue;
      }
      unsigned phases = 0;
      while (keep) {
        const int j = __builtin_ctz(keep);
        keep &= keep - 1;
        vs[n] = mv_t{col[j], row_i};
        rs[n] = rate_row[half_x[j]];
        const int phase = row_phase[i] + col_phase[j];
        rp[n] = s.address(phase, row_offset[i] + col_offset[j]);
        phases |= 1u << col_phase[j];
        n++;
      }
      used |= phases << row_phase[i];
    }
    if (WHOLE) used = 1u << (row_phase[0] + col_phase[0]);
  }
  if (!n) return;
  const int ranked = step == 1 && s.qpel == QPEL_RANKED ? s.rank_quarter_points(vs, rs, n) : n;
  if (ranked < n) {
    for (int i = 0; i < ranked; i++) s.check(vs[i], rs[i]);
    return;
  }
  // The components of m are monotone in the row and column index, so
  // the extreme rows and columns hold their extremes.
  const int lo_j = __builtin_ctz(cols), hi_j = 31 - __builtin_clz(cols);
  const int ya = SIGN ? -row[lo_i] : row[lo_i], yb = SIGN ? -row[hi_i] : row[hi_i];
  const int xa = SIGN ? -col[lo_j] : col[lo_j], xb = SIGN ? -col[hi_j] : col[hi_j];
  if (s.addressable(used, ya < yb ? ya : yb, ya < yb ? yb : ya, xa < xb ? xa : xb, xa < xb ? xb : xa))
    s.check_addressed(vs, rs, n, rp);
  else
    for (int i = 0; i < n; i++) s.check(vs[i], rs[i]);
}

// motion_estimate with the rates of its lambda.
uint32_t search_rect(const uint8_t* orig, const uint8_t* ref, int size, int stride_r, int width, int height,
                     mv_t* mv, mv_t mvp, mv_t* mvcand, const rate_table_t& rates, int encoder_speed, int sign,
                     const mc_area_t& area, const search_planes_t* planes, const mv_t* hint, int skip_levels,
                     int approx_qpel) {
  aligned_buf<uint8_t, 64 * 64> pred;
  search_t s(orig, ref, size, stride_r, width, height, sign, mvp, rates, pred.get(), area, planes);
  s.qpel = approx_qpel;
  mv_t c = search_centre(mvp);
  if (hint) c = hinted_centre(s, *hint);
  mv_t vs[25];
  uint32_t rs[25];
  const int first_step = 32 >> skip_levels;
  for (int step = first_step; step >= 1; step >>= 1) {
    const int first = step == first_step;
    const level_t lv = level_shape(c, step, first, encoder_speed);
    if (lv.pattern != NONE) {
      using level_fn = void (*)(search_t&, const level_t&, int, const level_bits_t&);
      // By sign, points a side and whole-sample step.
      static constexpr level_fn levels[2][2][2] = {
          {{search_level<0, 3, false>, search_level<0, 3, true>}, {search_level<0, 5, false>, search_level<0, 5, true>}},
          {{search_level<1, 3, false>, search_level<1, 3, true>}, {search_level<1, 5, false>, search_level<1, 5, true>}}};
      const bool five = lv.range == 2 * step;
      level_bits_t lb;
      // A level priced out whole is left before its call.
      if (!(five ? level_priced_out<5>(s, lv, first, &lb) : level_priced_out<3>(s, lv, first, &lb)))
        levels[sign != 0][five][step >= 4](s, lv, first, lb);
    }
    s.levels[s.num_levels++] = lv;
    c = s.best;
  }
  mvcand[4] = mvp;
  mvcand[5] = mv_t{0, 0};
  // The candidates, but for repeats and those priced out by their rate;
  // check_list compares them in order.
  const uint32_t best0 = s.best_cost;
  int m = 0;
  for (int i = 0; i < 6; i++) {
    const mv_t v = mvcand[i];
    const uint32_t rate = s.rate_of(v);
    if (rate >= best0) continue;
    bool repeat = false;
    for (int j = 0; j < m && !repeat; j++) repeat = vs[j].x == v.x && vs[j].y == v.y;
    if (repeat || s.visited(v)) continue;
    vs[m] = v;
    rs[m++] = rate;
  }
  s.check_list(vs, rs, m);
  *mv = s.best;
  return s.best_cost;
}

}  // namespace

uint32_t motion_estimate(const uint8_t* orig, const uint8_t* ref, int size, int stride_r,
                         int width, int height, mv_t* mv, mv_t mvp, mv_t* mvcand, double lambda,
                         int encoder_speed, int sign, const mc_area_t& area,
                         const search_planes_t* planes, const mv_t* hint, int skip_levels,
                         int approx_qpel) {
  return search_rect(orig, ref, size, stride_r, width, height, mv, mvp, mvcand, rate_table_t(lambda),
                     encoder_speed, sign, area, planes, hint, skip_levels, approx_qpel);
}

uint32_t search_inter_prediction_params(const uint8_t* org_y, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign,
                                        const search_planes_t* planes, const mv_t* hint,
                                        int skip_levels, int approx_qpel,
                                        square_search_t* own, const square_search_t* quarters) {
  const int size = block_pos->size, h = size / 2;
  const int stride = ref->stride_y;
  const uint8_t* r = ref->y + ref->offset_y + block_pos->ypos * stride + block_pos->xpos;
  mv_t p = mvp;
  uint32_t cost = 0;
  // Rectangles of the shape: row, column offset and extent, and the quarters
  // that take the vector.
  struct rect_t {
    int oy, ox, w, h;
    int q[4];
    int nq;
  };
  rect_t rects[4];
  int n = 0;
  const rate_table_t rates(lambda);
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
  if (part != PART_QUAD) quarters = nullptr;
  if (part != PART_NONE) own = nullptr;
  // What a square's search reads but the samples and the predictor, as
  // an entry holds it.
  square_search_t want;
  if (own || quarters) {
    want.has_hint = hint != nullptr;
    want.speed = (uint8_t)encoder_speed;
    want.sign = (uint8_t)sign;
    want.skip_levels = (uint8_t)skip_levels;
    want.approx_qpel = (uint8_t)approx_qpel;
    want.ref = ref;
    want.planes = planes;
    want.lambda = lambda;
    want.hint = hint ? *hint : mv_t{0, 0};
    for (int k = 0; k < 4; k++) want.cand[k] = mvcand[k];
  }
  for (int i = 0; i < n; i++) {
    const rect_t& rc = rects[i];
    mv_t mv;
    uint32_t c;
    want.mvp = p;
    if (quarters && same_search(quarters[i], want)) {
      // The search of this quarter as a block of its own: the same result,
      // and the candidates as that search leaves them.
      c = quarters[i].cost;
      mv = quarters[i].mv;
      mvcand[4] = p;
      mvcand[5] = mv_t{0, 0};
    } else {
      const mc_area_t area{block_pos->ypos + rc.oy, block_pos->xpos + rc.ox, ref->width, ref->height};
      c = search_rect(org_y + rc.oy * size + rc.ox, r + rc.oy * stride + rc.ox, size, stride, rc.w, rc.h,
                      &mv, p, mvcand, rates, encoder_speed, sign, area, planes, hint, skip_levels, approx_qpel);
    }
    cost += c;
    if (own) {
      *own = want;
      own->cost = c;
      own->mv = mv;
      own->valid = true;
    }
    for (int j = 0; j < rc.nq; j++) mv_arr[rc.q[j]] = mv;
    p = mv_arr[0];
  }
  return cost;
}

namespace {

constexpr size_t SEARCH_CACHE_SIZE = 1u << 15;  // a power of two

size_t key_hash(const search_cache_t::key_t& k) {
  uint64_t w[sizeof k / 8];
  std::memcpy(w, &k, sizeof w);
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (uint64_t x : w) h = (h ^ x) * 0xff51afd7ed558ccdull;
  return (size_t)(h ^ (h >> 29));
}

}  // namespace

search_cache_t::search_cache_t() : table(SEARCH_CACHE_SIZE) {
  static_assert(sizeof(key_t) == 64, "the key has no padding and is hashed by words");
  for (entry_t& e : table) e.stamp = 0;
}

void search_cache_t::clear() {
  used = 0;
  if (++stamp == 0) {
    for (entry_t& e : table) e.stamp = 0;
    stamp = 1;
  }
}

const search_cache_t::entry_t* search_cache_t::find(const key_t& key) const {
  const size_t mask = table.size() - 1;
  for (size_t i = key_hash(key) & mask;; i = (i + 1) & mask) {
    const entry_t& e = table[i];
    if (e.stamp != stamp) return nullptr;
    if (!std::memcmp(&e.key, &key, sizeof key)) return &e;
  }
}

void search_cache_t::insert(const key_t& key, uint32_t cost, const mv_t* mv, mv_t cand4) {
  // Half full at most, so that a probe always meets a free entry soon.
  if ((size_t)used >= table.size() / 2) return;
  const size_t mask = table.size() - 1;
  size_t i = key_hash(key) & mask;
  while (table[i].stamp == stamp) i = (i + 1) & mask;
  entry_t& e = table[i];
  e.key = key;
  e.stamp = stamp;
  e.cost = cost;
  for (int q = 0; q < 4; q++) e.mv[q] = mv[q];
  e.cand4 = cand4;
  used++;
}

uint32_t search_inter_prediction_cached(search_cache_t* cache, const uint8_t* target, const yuv_frame_t* ref,
                                        const block_pos_t* block_pos, mv_t mvp, mv_t* mvcand,
                                        mv_t* mv_arr, part_t part, double lambda,
                                        int encoder_speed, int sign,
                                        const search_planes_t* planes, const mv_t* hint,
                                        int skip_levels, int approx_qpel,
                                        const yuv_frame_t* fref, mv_t fmv,
                                        square_search_t* own, const square_search_t* quarters) {
  if (!cache)
    return search_inter_prediction_params(target, ref, block_pos, mvp, mvcand, mv_arr, part, lambda,
                                          encoder_speed, sign, planes, hint, skip_levels, approx_qpel, own, quarters);
  // Everything the search reads but the frame's samples and planes, which
  // ref (and for the target fref) stand for within the frame.
  search_cache_t::key_t key;
  std::memset(&key, 0, sizeof key);
  key.ref = ref;
  key.fref = fref;
  key.lambda = lambda;
  key.ypos = block_pos->ypos;
  key.xpos = block_pos->xpos;
  key.size = block_pos->size;
  key.part = (uint8_t)part;
  key.speed = (uint8_t)encoder_speed;
  key.sign = (uint8_t)sign;
  key.skip_levels = (uint8_t)skip_levels;
  key.approx_qpel = (uint8_t)approx_qpel;
  key.mvp = mvp;
  for (int i = 0; i < 4; i++) key.cand[i] = mvcand[i];
  if (hint) {
    key.has_hint = 1;
    key.hint = *hint;
  }
  if (fref) key.fmv = fmv;
  if (const search_cache_t::entry_t* e = cache->find(key)) {
    for (int q = 0; q < 4; q++) mv_arr[q] = e->mv[q];
    mvcand[4] = e->cand4;
    mvcand[5] = mv_t{0, 0};
    return e->cost;
  }
  const uint32_t cost = search_inter_prediction_params(target, ref, block_pos, mvp, mvcand, mv_arr, part, lambda,
                                                       encoder_speed, sign, planes, hint, skip_levels, approx_qpel,
                                                       own, quarters);
  cache->insert(key, cost, mv_arr, mvcand[4]);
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
      for (int i = 0; i < 4; i++) mvcand[i] = mv_t{0, 0};
      return;
  }
  for (int i = 0; i < 4; i++) mvcand[i] = mv_t{deblock_data[idx[i]].mvb.x0, deblock_data[idx[i]].mvb.y0};
}

}  // namespace vuro
