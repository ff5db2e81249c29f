#include "enc/analysis.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "enc/enc_kernels.h"
#include "enc/encode_block.h"
#include "enc/parameters.h"
#include "enc/schedule.h"
#include "enc/thread_pool.h"

namespace vuro {

namespace {

// rows(r0, r1) over [0, n) in bands of 16 on the threads when given.
template <typename F>
void for_row_bands(thread_pool_t* threads, int n, const F& rows) {
  constexpr int BAND = 16;
  if (!threads || n <= BAND) return rows(0, n);
  threads->parallel_for((n + BAND - 1) / BAND, [&](int k) { rows(k * BAND, std::min(n, k * BAND + BAND)); });
}

}  // namespace

namespace {

void size_lowres(int width, int height, lowres_t* out) {
  out->w = width / 4;
  out->h = height / 4;
  out->y.resize((size_t)out->w * (size_t)out->h);
}

// Rows r0 .. r1 - 1 of out, sized already.
void lowres_rows(const uint8_t* src, int stride, lowres_t* out, int r0, int r1) {
  // Column sums of each four rows first (a loop the compiler vectorises),
  // then four of them to a sample: the same sums.
  const int n = 4 * out->w;
  std::vector<uint16_t> cols((size_t)n);
  for (int r = r0; r < r1; r++) {
    const uint8_t* p = src + (size_t)(4 * r) * (size_t)stride;
    const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
    for (int x = 0; x < n; x++) cols[(size_t)x] = (uint16_t)(p[x] + p1[x] + p2[x] + p3[x]);
    uint8_t* o = &out->y[(size_t)r * (size_t)out->w];
    for (int c = 0; c < out->w; c++) {
      const uint16_t* q = &cols[(size_t)(4 * c)];
      o[c] = (uint8_t)((q[0] + q[1] + q[2] + q[3] + 8) >> 4);
    }
  }
}

// The quarter picture of low is that of its first rows and columns in fours.
void size_quarter(const lowres_t& low, lowres_t* out) { size_lowres(low.w & ~3, low.h & ~3, out); }

}  // namespace

void make_lowres(const uint8_t* src, int stride, int width, int height, lowres_t* out, thread_pool_t* threads) {
  size_lowres(width, height, out);
  for_row_bands(threads, out->h, [&](int r0, int r1) { lowres_rows(src, stride, out, r0, r1); });
}

void make_quarter(const lowres_t& low, lowres_t* out) {
  size_quarter(low, out);
  lowres_rows(low.y.data(), low.w, out, 0, out->h);
}

namespace {

// The reference with its edge samples repeated MARGIN times on every side,
// so that blocks displaced a little past the edge are summed in one call.
struct padded_ref_t {
  static constexpr int MARGIN = 2 * AN_BLOCK;
  int w = 0, h = 0, stride = 0;
  std::vector<uint8_t> y;
  explicit padded_ref_t(const lowres_t& ref) : w(ref.w), h(ref.h), stride(ref.w + 2 * MARGIN) {
    if (w <= 0 || h <= 0) return;
    y.resize((size_t)stride * (size_t)(h + 2 * MARGIN));
    for (int r = -MARGIN; r < h + MARGIN; r++) {
      const uint8_t* src = &ref.y[(size_t)clip3(0, h - 1, r) * (size_t)w];
      uint8_t* dst = &y[(size_t)(r + MARGIN) * (size_t)stride];
      std::fill(dst, dst + MARGIN, src[0]);
      std::copy(src, src + w, dst + MARGIN);
      std::fill(dst + MARGIN + w, dst + stride, src[w - 1]);
    }
  }
  // The padded sample at (r, c) of ref, or null when the block of h x w
  // there runs past the margin.
  const uint8_t* at(int r, int c, int bh, int bw) const {
    if (y.empty() || r < -MARGIN || c < -MARGIN || r + bh > h + MARGIN || c + bw > w + MARGIN) return nullptr;
    return &y[(size_t)(r + MARGIN) * (size_t)stride + (size_t)(c + MARGIN)];
  }
};

// SAD of the analysis block at (by, bx) displaced by (dy, dx); samples
// outside ref repeat its edge, as the padded references do.
uint32_t block_sad(const lowres_t& cur, const lowres_t& ref, const padded_ref_t* pad, int by, int bx, int dy,
                   int dx, uint32_t limit) {
  const int y0 = by * AN_BLOCK, x0 = bx * AN_BLOCK;
  const int h = std::min(AN_BLOCK, cur.h - y0), w = std::min(AN_BLOCK, cur.w - x0);
  uint32_t sad = 0;
  const bool inside = y0 + dy >= 0 && x0 + dx >= 0 && y0 + dy + h <= ref.h && x0 + dx + w <= ref.w;
  // Inside (or within the padding): the whole sum at once. Callers only
  // compare a sum that reached limit with limit, so its size beyond that
  // makes no difference.
  if (inside)
    return (uint32_t)sad_calc(&cur.y[(size_t)y0 * (size_t)cur.w + (size_t)x0],
                              &ref.y[(size_t)(y0 + dy) * (size_t)ref.w + (size_t)(x0 + dx)], cur.w, ref.w, w, h);
  if (const uint8_t* b = pad ? pad->at(y0 + dy, x0 + dx, h, w) : nullptr)
    return (uint32_t)sad_calc(&cur.y[(size_t)y0 * (size_t)cur.w + (size_t)x0], b, cur.w, pad->stride, w, h);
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

// Frame motion on pictures reduced by 4 once more: the offset of least mean
// absolute difference over the overlap, within +-radius of the reduced
// picture; a pan shows as one clear minimum.
void global_motion(const lowres_t& a, const lowres_t& b, int* gy, int* gx, thread_pool_t* threads) {
  *gy = *gx = 0;
  if (a.w < 8 || a.h < 8) return;
  const int radius = std::min(24, std::max(a.w, a.h) / 2);
  const int side = 2 * radius + 1;
  // The costs of each row of offsets on their own (on the threads when
  // given), then the first least one in the order of the offsets.
  std::vector<double> costs((size_t)side * (size_t)side, -1.0);
  auto cost_row = [&](int i) {
    const int dy = i - radius;
    for (int dx = -radius; dx <= radius; dx++) {
      const int r0 = std::max(0, -dy), r1 = std::min(a.h, a.h - dy);
      const int c0 = std::max(0, -dx), c1 = std::min(a.w, a.w - dx);
      if ((r1 - r0) * 2 < a.h || (c1 - c0) * 2 < a.w) continue;  // half the picture at least
      const uint32_t sad = (uint32_t)sad_calc(&a.y[(size_t)r0 * (size_t)a.w + (size_t)c0],
                                              &b.y[(size_t)(r0 + dy) * (size_t)b.w + (size_t)(c0 + dx)], a.w,
                                              b.w, c1 - c0, r1 - r0);
      // Slightly favour small offsets, so that a still picture stays still.
      costs[(size_t)i * (size_t)side + (size_t)(dx + radius)] =
          (double)sad / ((r1 - r0) * (c1 - c0)) * (1.0 + 0.002 * (std::abs(dy) + std::abs(dx)));
    }
  };
  if (threads)
    threads->parallel_for(side, cost_row);
  else
    for (int i = 0; i < side; i++) cost_row(i);
  double best = 1e30;
  for (int dy = -radius; dy <= radius; dy++) {
    for (int dx = -radius; dx <= radius; dx++) {
      const double cost = costs[(size_t)(dy + radius) * (size_t)side + (size_t)(dx + radius)];
      if (cost >= 0 && cost < best) best = cost, *gy = dy, *gx = dx;
    }
  }
  *gy *= 4;
  *gx *= 4;
}

}  // namespace

void block_motion_search(const lowres_t& cur, const lowres_t& ref, const block_motion_t* predicted, int radius,
                         int max_steps, std::vector<block_motion_t>* out, thread_pool_t* threads,
                         const lowres_t* cur_quarter, const lowres_t* ref_quarter) {
  const int bw = (cur.w + AN_BLOCK - 1) / AN_BLOCK, bh = (cur.h + AN_BLOCK - 1) / AN_BLOCK;
  out->assign((size_t)bw * (size_t)bh, block_motion_t{});
  const int max_disp = 4 * std::max(cur.w, cur.h);
  int gy = 0, gx = 0;
  lowres_t own_cur, own_ref;
  if (!cur_quarter) make_quarter(cur, &own_cur);
  if (!ref_quarter) make_quarter(ref, &own_ref);
  global_motion(cur_quarter ? *cur_quarter : own_cur, ref_quarter ? *ref_quarter : own_ref, &gy, &gx, threads);
  const padded_ref_t pad(ref);
  auto search_block = [&](int by, int bx) {
    constexpr int MAX_SIDE = 9;
    int sums[MAX_SIDE * MAX_SIDE];
    block_motion_t cand[5];
    int n = 0;
    cand[n++] = block_motion_t{};
    cand[n++] = block_motion_t{(int16_t)gx, (int16_t)gy, 0};
    if (predicted) cand[n++] = predicted[by * bw + bx];
    if (bx > 0) cand[n++] = (*out)[(size_t)(by * bw + bx - 1)];
    if (by > 0) cand[n++] = (*out)[(size_t)((by - 1) * bw + bx)];
    int best_y = 0, best_x = 0;
    uint32_t best = UINT32_MAX;
    for (int i = 0; i < n; i++) {
      uint32_t c = block_sad(cur, ref, &pad, by, bx, cand[i].y, cand[i].x, best);
      if (c < best) best = c, best_y = cand[i].y, best_x = cand[i].x;
    }
    const int py = best_y, px = best_x;
    uint32_t best_cost = motion_cost(best, best_y, best_x, py, px);
    uint32_t best_sad = best;
    for (int step = 0; step < max_steps; step++) {
      const int cy = best_y, cx = best_x;
      // The whole window inside the padding: its sums four at a time (the
      // same sums, compared in the same order below).
      const int y0 = by * AN_BLOCK, x0 = bx * AN_BLOCK;
      const int h = std::min(AN_BLOCK, cur.h - y0), w = std::min(AN_BLOCK, cur.w - x0);
      const int side = 2 * radius + 1;
      const bool batch = side <= MAX_SIDE && pad.at(y0 + cy - radius, x0 + cx - radius, h, w) &&
                         pad.at(y0 + cy + radius, x0 + cx + radius, h, w);
      if (batch) {
        const uint8_t* a = &cur.y[(size_t)y0 * (size_t)cur.w + (size_t)x0];
        const uint8_t* pts[MAX_SIDE * MAX_SIDE + 3];
        const int n_pts = side * side;
        const uint8_t* corner = pad.at(y0 + cy - radius, x0 + cx - radius, h, w);
        for (int i = 0, k = 0; i < side; i++)
          for (int j = 0; j < side; j++) pts[k++] = corner + (size_t)i * (size_t)pad.stride + (size_t)j;
        int k = 0;
        const enc_dsp_t& dsp = enc_dsp();
        const sad_x4_fn x4 = dsp.sad_x4_for(w, h);
        for (; k + 4 <= n_pts; k += 4) x4(a, cur.w, &pts[k], pad.stride, w, h, &sums[k]);
        for (; k < n_pts; k++) sums[k] = dsp.sad(a, pts[k], cur.w, pad.stride, w, h);
      }
      for (int dy = cy - radius; dy <= cy + radius; dy++) {
        for (int dx = cx - radius; dx <= cx + radius; dx++) {
          if (std::abs(dy) > max_disp || std::abs(dx) > max_disp) continue;
          uint32_t s = batch ? (uint32_t)sums[(dy - cy + radius) * side + (dx - cx + radius)]
                             : block_sad(cur, ref, &pad, by, bx, dy, dx, best_cost);
          uint32_t c = motion_cost(s, dy, dx, py, px);
          if (c < best_cost) best_cost = c, best_sad = s, best_y = dy, best_x = dx;
        }
      }
      // The window grows only while the motion runs off its edge.
      if (std::abs(best_y - cy) < radius && std::abs(best_x - cx) < radius) break;
    }
    (*out)[(size_t)(by * bw + bx)] = block_motion_t{(int16_t)best_x, (int16_t)best_y, best_sad};
  };
  if (!threads || bh < 2) {
    for (int by = 0; by < bh; by++)
      for (int bx = 0; bx < bw; bx++) search_block(by, bx);
    return;
  }
  // Rows are taken in order, so the row a thread waits for has been taken
  // and is being searched. A short wait spins; a longer one (a busy
  // machine) sleeps until the row above is some blocks further, so that
  // it does not sleep again at the next block, and only that row wakes it.
  // Each row's counters on their own cache line, read by the row below.
  // A row tells its progress every GROUP blocks (and at its end), and the
  // row below looks again only once it has used what it saw: a block takes
  // about what passing a cache line between two cores costs, so handing
  // over at every block took longer than the search.
  constexpr int GROUP = 4;
  struct alignas(64) row_state_t {
    std::atomic<int> done{0};
    std::atomic<int> wanted{INT_MAX};  // done beyond which the row below wakes
  };
  std::vector<row_state_t> state((size_t)bh);
  std::vector<std::condition_variable> woken((size_t)bh);
  std::atomic<int> next{0};
  std::mutex mutex;
  // Returns the row above's count, which is beyond bx.
  auto wait_above = [&](int by, int bx) {
    const std::atomic<int>& above = state[(size_t)by - 1].done;
    if (spin_until([&] { return above.load(std::memory_order_acquire) > bx; }, 50)) return above.load();
    const int until = std::min(bx + 8, bw - 1);
    std::unique_lock<std::mutex> lock(mutex);
    state[(size_t)by - 1].wanted.store(until);
    woken[(size_t)by - 1].wait(lock, [&] { return above.load() > until; });
    state[(size_t)by - 1].wanted.store(INT_MAX);
    return above.load();
  };
  threads->run([&](int) {
    for (int by = next++; by < bh; by = next++) {
      int above = by > 0 ? 0 : bw;  // blocks of the row above known to be done
      for (int bx = 0; bx < bw; bx++) {
        if (above <= bx) above = wait_above(by, bx);
        search_block(by, bx);
        if ((bx + 1) % GROUP && bx + 1 < bw) continue;
        state[(size_t)by].done.store(bx + 1);
        if (bx + 1 > state[(size_t)by].wanted.load()) {
          std::lock_guard<std::mutex> lock(mutex);
          woken[(size_t)by].notify_one();
        }
      }
    }
  });
}

namespace {

// Block rows by0 .. by1 - 1 of the intra costs, sized already.
void intra_cost_rows(const lowres_t& cur, std::vector<uint32_t>* out, int by0, int by1) {
  const int bw = (cur.w + AN_BLOCK - 1) / AN_BLOCK;
  for (int by = by0; by < by1; by++) {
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

}  // namespace

void block_intra_cost(const lowres_t& cur, std::vector<uint32_t>* out, thread_pool_t* threads) {
  const int bw = (cur.w + AN_BLOCK - 1) / AN_BLOCK, bh = (cur.h + AN_BLOCK - 1) / AN_BLOCK;
  out->assign((size_t)bw * (size_t)bh, 0);
  for_row_bands(threads, bh, [&](int by0, int by1) { intra_cost_rows(cur, out, by0, by1); });
}

void forget_reference(analysis_state_t* state, const yuv_frame_t* ref) {
  for (analysis_state_t::reference_t& r : state->refs)
    if (r.frame == ref) r.frame = nullptr;
}

void forget_picture(analysis_state_t* state, const yuv_frame_t* picture) {
  if (state->ahead.frame == picture) state->ahead.frame = nullptr;
}

// Bands of 16 low-resolution rows: two rows of analysis blocks, four rows
// of the quarter picture.
constexpr int AHEAD_BAND = 16;

void picture_analysis_t::start(const yuv_frame_t* f, int width, int height, bool intra_costs) {
  frame = f;
  with_intra = intra_costs;
  size_lowres(width, height, &low);
  size_quarter(low, &quarter);
  const int bw = (low.w + AN_BLOCK - 1) / AN_BLOCK, bh = (low.h + AN_BLOCK - 1) / AN_BLOCK;
  if (with_intra) intra.assign((size_t)bw * (size_t)bh, 0);
  built.assign((size_t)((low.h + AHEAD_BAND - 1) / AHEAD_BAND), 0);
}

int picture_analysis_t::band_end_line(int k) const { return 4 * std::min(low.h, (k + 1) * AHEAD_BAND); }

void picture_analysis_t::build_band(int k) {
  const int r0 = k * AHEAD_BAND, r1 = std::min(low.h, r0 + AHEAD_BAND);
  lowres_rows(frame->y + frame->offset_y, frame->stride_y, &low, r0, r1);
  const int bh = (low.h + AN_BLOCK - 1) / AN_BLOCK;
  if (with_intra) intra_cost_rows(low, &intra, r0 / AN_BLOCK, std::min(bh, (r1 + AN_BLOCK - 1) / AN_BLOCK));
  lowres_rows(low.y.data(), low.w, &quarter, std::min(quarter.h, r0 / 4), std::min(quarter.h, r1 / 4));
  built[(size_t)k] = 1;
}

void picture_analysis_t::finish(thread_pool_t* threads) {
  std::vector<int> left;
  for (int k = 0; k < bands(); k++)
    if (!built[(size_t)k]) left.push_back(k);
  if (threads && left.size() > 1)
    threads->parallel_for((int)left.size(), [&](int i) { build_band(left[(size_t)i]); });
  else
    for (int k : left) build_band(k);
}

bool analysis_wanted(const encoder_info_t* ei) {
  const enc_params* p = ei->params;
  const bool want_tree = p->sb_qp_tree > 0 && p->max_delta_qp > 0;
  return (p->me_predict > 0 || p->scenecut > 0 || want_tree) && ei->width >= 4 * AN_BLOCK &&
         ei->height >= 4 * AN_BLOCK;
}

namespace {

// The reduced pictures of ref, made now unless they are kept. Up to eight
// are kept; the least recently used one that the frame has not read yet
// makes room.
analysis_state_t::reference_t& free_reference_slot(analysis_state_t* st) {
  constexpr size_t KEPT = 8;
  size_t slot = st->refs.size();
  if (slot < KEPT) {
    st->refs.emplace_back();
  } else {
    slot = 0;
    for (size_t k = 1; k < st->refs.size(); k++)
      if (st->refs[k].used < st->refs[slot].used) slot = k;
  }
  return st->refs[slot];
}

const analysis_state_t::reference_t& reference_lowres(analysis_state_t* st, const encoder_info_t* ei,
                                                      const yuv_frame_t* ref) {
  for (analysis_state_t::reference_t& r : st->refs)
    if (r.frame == ref) {
      r.used = st->frames;
      return r;
    }
  analysis_state_t::reference_t& r = free_reference_slot(st);
  r.frame = ref;
  r.used = st->frames;
  make_lowres(ref->y + ref->offset_y, ref->stride_y, ei->width, ei->height, &r.low, ei->threads);
  make_quarter(r.low, &r.quarter);
  return r;
}

}  // namespace

void keep_reconstruction(analysis_state_t* st, const yuv_frame_t* ref, thread_pool_t* threads) {
  picture_analysis_t& made = st->reconstruction;
  if (!made.frame) return;
  made.finish(threads);
  made.frame = nullptr;
  forget_reference(st, ref);
  analysis_state_t::reference_t& r = free_reference_slot(st);
  r.frame = ref;
  r.used = st->frames;
  std::swap(r.low, made.low);
  std::swap(r.quarter, made.quarter);
}

void analyse_frame(encoder_info_t* ei) {
  const enc_params* p = ei->params;
  frame_info_t& fi = ei->frame_info;
  analysis_state_t& st = *ei->analysis;
  frame_analysis_t& fa = st.frame;
  const bool want_tree = p->sb_qp_tree > 0 && p->max_delta_qp > 0;
  fa.have_motion = false;
  fa.sb_delta.clear();
  if (!analysis_wanted(ei)) return;
  // The picture's part, unless it was made ahead.
  picture_analysis_t& ahead = st.ahead;
  const bool made = ahead.frame == ei->orig;
  if (made) {
    ahead.finish(ei->threads);
    std::swap(st.cur, ahead.low);
  }
  ahead.frame = nullptr;
  if (!made) {
    make_lowres(ei->orig->y + ei->orig->offset_y, ei->orig->stride_y, ei->width, ei->height, &st.cur, ei->threads);
  }
  fa.blocks_w = (st.cur.w + AN_BLOCK - 1) / AN_BLOCK;
  fa.blocks_h = (st.cur.h + AN_BLOCK - 1) / AN_BLOCK;
  const size_t nb = (size_t)fa.blocks_w * (size_t)fa.blocks_h;
  if (fi.frame_type == I_FRAME || fi.num_ref == 0) return;

  std::vector<uint32_t> intra;
  if (made) {
    intra.swap(ahead.intra);
    std::swap(st.cur_quarter, ahead.quarter);
  } else {
    block_intra_cost(st.cur, &intra, ei->threads);
    make_quarter(st.cur, &st.cur_quarter);
  }
  std::vector<uint32_t> best_inter(nb, UINT32_MAX);
  st.frames++;
  std::vector<block_motion_t> predicted(nb), found;
  for (int r = 0; r < fi.num_ref && r < 4; r++) {
    const yuv_frame_t* ref = ref_frame(ei, r);
    const int dist = ref->frame_num - fi.frame_num;  // signed, in frames
    const analysis_state_t::reference_t& low = reference_lowres(&st, ei, ref);
    const block_motion_t* pred = nullptr;
    if (st.have_velocity && st.velocity.size() == nb && dist != 0) {
      for (size_t i = 0; i < nb; i++) {
        predicted[i].x = (int16_t)clip3(-4096, 4096, (st.velocity[i].x * dist) / 16);
        predicted[i].y = (int16_t)clip3(-4096, 4096, (st.velocity[i].y * dist) / 16);
      }
      pred = predicted.data();
    }
    block_motion_search(st.cur, low.low, pred, 4, 16, &found, ei->threads, &st.cur_quarter, &low.quarter);
    const int sign = ref_sign(ei, ref);
    fa.hint[r].resize(nb);
    fa.hint_sad[r].resize(nb);
    for (size_t i = 0; i < nb; i++) {
      const int ex = found[i].x * 16, ey = found[i].y * 16;
      fa.hint[r][i] = sign ? mv_t{(int16_t)-ex, (int16_t)-ey} : mv_t{(int16_t)ex, (int16_t)ey};
      best_inter[i] = std::min(best_inter[i], found[i].sad);
      fa.hint_sad[r][i] = found[i].sad;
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
      return;
    }
  }
  // Frames that no later frame refers to keep their QP.
  const int sub_gop = sub_gop_size(p);
  const bool referenced = fi.frame_type != B_FRAME || (1 << (fi.b_level + 1)) < sub_gop;
  if (want_tree && referenced) superblock_qps(ei, intra, best_inter);
}

void superblock_qps(encoder_info_t* ei, const std::vector<uint32_t>& intra,
                    const std::vector<uint32_t>& inter) {
  const enc_params* p = ei->params;
  frame_info_t& fi = ei->frame_info;
  frame_analysis_t& fa = ei->analysis->frame;
  // A superblock covers 2x2 analysis blocks.
  const int sbw = (ei->width + 63) / 64, sbh = (ei->height + 63) / 64;
  std::vector<double> target((size_t)sbw * (size_t)sbh, 0.0);
  double sum = 0;
  for (int sy = 0; sy < sbh; sy++) {
    for (int sx = 0; sx < sbw; sx++) {
      uint64_t a = 0, b = 0;
      for (int by = 2 * sy; by < std::min(fa.blocks_h, 2 * sy + 2); by++) {
        for (int bx = 2 * sx; bx < std::min(fa.blocks_w, 2 * sx + 2); bx++) {
          const size_t i = (size_t)(by * fa.blocks_w + bx);
          a += intra[i];
          b += std::min(intra[i], inter[i]);
        }
      }
      // What a later frame inherits from a block, as a macroblock tree
      // propagates it over a horizon with the same motion: the share
      // 1 - inter/intra each frame, summing to intra / inter in all.
      const double ratio = a > 0 ? std::max(0.05, (double)b / (double)a) : 1.0;
      const double t = p->sb_qp_tree / 10.0 * std::log2(ratio);  // <= 0
      target[(size_t)(sy * sbw + sx)] = t;
      sum += t;
    }
  }
  const int max_delta = p->max_delta_qp;
  const double mean = sum / (double)target.size();
  const int raise = clip3(0, max_delta, (int)std::lround(-mean));
  const int qp = clip3(max_delta, 51, (int)fi.qp + raise);
  fi.qp = (uint8_t)qp;
  fa.sb_delta.resize(target.size());
  for (size_t i = 0; i < target.size(); i++)
    fa.sb_delta[i] = clip3(0, max_delta, (int)std::lround(-(target[i] + raise)) + 0);
}

int superblock_qp(const encoder_info_t* ei, int ypos, int xpos) {
  const int qp = ei->frame_info.qp;
  if (!ei->analysis) return qp;
  const frame_analysis_t& fa = ei->analysis->frame;
  const int sbw = (ei->width + 63) / 64;
  const size_t i = (size_t)((ypos / 64) * sbw + xpos / 64);
  if (i >= fa.sb_delta.size()) return qp;
  return qp - fa.sb_delta[i];
}

bool motion_hint(const encoder_info_t* ei, const block_pos_t* bp, int ref_idx, mv_t* hint, uint32_t* sad) {
  if (!ei->analysis) return false;
  const frame_analysis_t& fa = ei->analysis->frame;
  if (!fa.have_motion || ref_idx < 0 || ref_idx >= 4 || fa.hint[ref_idx].empty()) return false;
  const int span = 4 * AN_BLOCK;
  const int by = std::min(fa.blocks_h - 1, (bp->ypos + bp->size / 2) / span);
  const int bx = std::min(fa.blocks_w - 1, (bp->xpos + bp->size / 2) / span);
  *hint = fa.hint[ref_idx][(size_t)(by * fa.blocks_w + bx)];
  if (sad) *sad = fa.hint_sad[ref_idx][(size_t)(by * fa.blocks_w + bx)];
  return true;
}

}  // namespace vuro
