/*
 * Builds motion-compensated luma and chroma blocks from a padded reference frame and averages
 * pairs of them. An entry point splits the vector into whole samples and a fraction, takes its
 * source window from the plane or, past the margin, from a clamped copy, and passes it to a kernel
 * from the inter_dsp() table. The AVX2 forms compute the same sums with the same rounding as the
 * plain kernels here, so a change to a filter, a rounding or the centre rule must be made in both.
 */
#include "common/inter_prediction.h"

#include <cstring>

#include "common/common_frame.h"
#include "common/simd.h"

namespace vuro {

// Row 0 is the sample times 128, so a zero fraction needs no case of its own in the two-pass code.
// The AVX2 forms rely on the size of these taps to fit 16-bit sums.
const int16_t filter_coeffsY[4][8] = {{0, 0, 128, 0, 0, 0, 0, 0},
                                      {3, -15, 111, 37, -10, 2, 0, 0},
                                      {3, -17, 78, 78, -17, 3, 0, 0},
                                      {2, -10, 37, 111, -15, 3, 0, 0}};

const int8_t filter_coeffsC[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2},
                                     {-4, 44, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 44, -4},
                                     {-2, 16, 54, -4}, {-2, 10, 58, -2}};

namespace {

constexpr int MAX_BLOCK = 64;

void copy_block(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  for (int y = 0; y < height; y++) std::memcpy(qp + y * qstride, ip + y * istride, width);
}

// The centre of four samples: a 12-sample kernel with positive weights.
void luma_centre(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  for (int y = 0; y < height; y++) {
    const uint8_t* r0 = ip + y * istride;
    const uint8_t* r1 = r0 + istride;
    const uint8_t* ra = r0 - istride;
    const uint8_t* rb = r1 + istride;
    for (int x = 0; x < width; x++) {
      int s = r0[x - 1] + 2 * r0[x] + 2 * r0[x + 1] + r0[x + 2] + r1[x - 1] + 2 * r1[x] +
              2 * r1[x + 1] + r1[x + 2] + ra[x] + ra[x + 1] + rb[x] + rb[x + 1];
      // The weights sum to 16, so twelve samples of 255 give (4080 + 8) >> 4 = 255 and no clip is
      // needed.
      qp[y * qstride + x] = (uint8_t)((s + 8) >> 4);
    }
  }
}

}  // namespace

void get_inter_prediction_luma_plain(int width, int height, int xoff, int yoff, uint8_t* qp,
                                     int qstride, const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block(width, height, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2) return luma_centre(width, height, qp, qstride, ip, istride);
  const int16_t* h = filter_coeffsY[xoff];
  const int16_t* v = filter_coeffsY[yoff];
  // Vertical pass over the columns -2..width+2, kept at full precision:
  // the two directions share one rounding at the end.
  const int cols = width + 5;
  // A vertical sum ranges from -34 * 255 = -8670 to 162 * 255 = 41310, which a signed 16-bit entry
  // could not hold.
  aligned_buf<int32_t, MAX_BLOCK*(MAX_BLOCK + 5)> tmp;
  for (int y = 0; y < height; y++) {
    const uint8_t* src = ip + y * istride - 2;
    int32_t* t = tmp.get() + y * cols;
    for (int c = 0; c < cols; c++) {
      int32_t s = 0;
      for (int r = 0; r < 6; r++) s += v[r] * src[(r - 2) * istride + c];
      t[c] = s;
    }
  }
  for (int y = 0; y < height; y++) {
    const int32_t* t = tmp.get() + y * cols;
    for (int x = 0; x < width; x++) {
      int32_t s = 0;
      for (int c = 0; c < 6; c++) s += h[c] * t[x + c];
      // Each pass scales by 128, so the sum is divided by 16384 after adding half of that. A flat
      // area of 100 sums to 1638400 and gives 100 back; negative taps can overshoot at edges,
      // hence the clip.
      qp[y * qstride + x] = (uint8_t)clip255((s + 8192) >> 14);
    }
  }
}

void get_inter_prediction_luma_xfrac_plain(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                           const uint8_t* ip, int istride) {
  const int16_t* h = filter_coeffsY[xoff];
  // Rows -2..height+2, unrounded: the vertical pass rounds once, as the
  // luma kernel does (its order of the two passes gives the same sums).
  const int rows = height + 5;
  aligned_buf<int32_t, MAX_BLOCK*(MAX_BLOCK + 5)> tmp;
  for (int r = 0; r < rows; r++) {
    const uint8_t* src = ip + (r - 2) * istride - 2;
    int32_t* t = tmp.get() + r * width;
    for (int x = 0; x < width; x++) {
      int32_t s = 0;
      for (int c = 0; c < 6; c++) s += h[c] * src[x + c];
      t[x] = s;
    }
  }
  for (int yoff = 0; yoff < 4; yoff++) {
    if (!qp[yoff]) continue;
    if (xoff == 0 && yoff == 0) {
      copy_block(width, height, qp[0], qstride, ip, istride);
      continue;
    }
    // The centre is a filter of its own.
    if (xoff == 2 && yoff == 2) {
      luma_centre(width, height, qp[2], qstride, ip, istride);
      continue;
    }
    const int16_t* v = filter_coeffsY[yoff];
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        int32_t s = 0;
        // Row r of tmp holds source row r - 2, so output row y takes tmp rows y to y + 5, source
        // rows y - 2 to y + 3.
        for (int r = 0; r < 6; r++) s += v[r] * tmp.get()[(y + r) * width + x];
        qp[yoff][y * qstride + x] = (uint8_t)clip255((s + 8192) >> 14);
      }
  }
}

void get_inter_prediction_chroma_plain(int width, int height, int xoff, int yoff, uint8_t* qp,
                                       int qstride, const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block(width, height, qp, qstride, ip, istride);
  const int8_t* h = filter_coeffsC[xoff];
  const int8_t* v = filter_coeffsC[yoff];
  const int cols = width + 3;
  // In each filter the positive taps sum to at most 72 and the negative ones to at least -8, so 16
  // bits suffice here, unlike in luma. Blocks are at most 32 x 32.
  aligned_buf<int16_t, (MAX_BLOCK / 2) * (MAX_BLOCK / 2 + 3)> tmp;
  for (int y = 0; y < height; y++) {
    const uint8_t* src = ip + y * istride - 1;
    int16_t* t = tmp.get() + y * cols;
    for (int c = 0; c < cols; c++) {
      int s = 0;
      for (int r = 0; r < 4; r++) s += v[r] * src[(r - 1) * istride + c];
      t[c] = (int16_t)s;  // within -2040..18360
    }
  }
  for (int y = 0; y < height; y++) {
    const int16_t* t = tmp.get() + y * cols;
    for (int x = 0; x < width; x++) {
      int32_t s = 0;
      for (int c = 0; c < 4; c++) s += h[c] * t[x + c];
      qp[y * qstride + x] = (uint8_t)clip255((s + 2048) >> 12);
    }
  }
}

// The sum is formed in int and the half is dropped: 4 and 7 give 5. The AVX2 form corrects its
// byte average, which rounds up, to match this.
void average_predictions_plain(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                               int pstride, int width, int height) {
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      dst[y * dstride + x] = (uint8_t)((p0[y * pstride + x] + p1[y * pstride + x]) >> 1);
}

namespace {

// Every entry gets its plain form first, so the table is complete on any CPU. Later blocks
// overwrite earlier ones, so their order decides which form wins.
void inter_dsp_fill(inter_dsp_t& t, unsigned flags) {
  t.luma = get_inter_prediction_luma_plain;
  t.chroma = get_inter_prediction_chroma_plain;
  t.average = average_predictions_plain;
  t.luma_xfrac = get_inter_prediction_luma_xfrac_plain;
#if defined(__x86_64__) || defined(__i386__)
  if (flags & CPU_SSE41) {
    t.luma = get_inter_prediction_luma_simd;
    t.chroma = get_inter_prediction_chroma_simd;
    t.average = average_predictions_sse41;
    t.luma_xfrac = get_inter_prediction_luma_xfrac_simd;
  }
  // The AVX2 forms hand the sizes they do not cover to the SSE4.1 ones, so this flag presupposes
  // SSE4.1 support.
  if (flags & CPU_AVX2) {
    t.luma = get_inter_prediction_luma_avx2;
    t.chroma = get_inter_prediction_chroma_avx2;
    t.average = average_predictions_avx2;
    t.luma_xfrac = get_inter_prediction_luma_xfrac_avx2;
  }
#endif
}

}  // namespace

const inter_dsp_t& inter_dsp() { return dsp_select<inter_dsp_t, inter_dsp_fill>(); }

namespace {

// The largest window side: 64 samples plus the 2 before and 3 after that the luma taps reach.
// Chroma needs at most 35.
constexpr int MAX_WIN = MAX_BLOCK + 5;

// What a kernel reads for the displaced block, which it reads `before`
// samples before and `after` samples after in each direction: the plane
// itself when that window lies inside the reference margin; otherwise a
// copy of the window in win with every position clamped into the picture,
// which equals the margin's values wherever the margin reaches. Returns
// the block's top-left sample, its pitch in *sstride. Inlined: it is on
// the path of every prediction.
__attribute__((always_inline)) inline const uint8_t* predict_source(const uint8_t* ref, int width, int height, int stride, int hor_int, int ver_int,
                              const mc_area_t& area, int margin, int before, int after, uint8_t* win,
                              int* sstride) {
  const int y0 = area.ypos + ver_int - before, y1 = area.ypos + ver_int + height - 1 + after;
  const int x0 = area.xpos + hor_int - before, x1 = area.xpos + hor_int + width - 1 + after;
  if (y0 >= -margin && x0 >= -margin && y1 < area.plane_height + margin &&
      x1 < area.plane_width + margin) {
    *sstride = stride;
    return ref + ver_int * stride + hor_int;
  }
  const int wpitch = width + before + after;
  // Columns left of the picture, inside it and right of it.
  const int left = clip3(0, wpitch, -x0);
  // Limited to what left leaves over, so the three parts add up to wpitch. In a picture 176 wide,
  // x0 = 170 and wpitch = 13 give left 0, right 7 and mid 6.
  const int right = clip3(0, wpitch - left, x0 + wpitch - area.plane_width);
  const int mid = wpitch - left - right;
  for (int r = 0; r <= y1 - y0; r++) {
    int sy = clip3(0, area.plane_height - 1, y0 + r);
    // ref lies at picture position (ypos, xpos), so this goes back to column 0 of row sy, and
    // row[0] and row[plane_width - 1] are the edge samples to repeat.
    const uint8_t* row = ref + (sy - area.ypos) * stride - area.xpos;
    uint8_t* w = win + r * wpitch;
    if (left) std::memset(w, row[0], (size_t)left);
    if (mid) std::memcpy(w + left, row + x0 + left, (size_t)mid);
    if (right) std::memset(w + left + mid, row[area.plane_width - 1], (size_t)right);
  }
  *sstride = wpitch;
  // Skips the leading rows and columns, which the kernel then finds at negative offsets as it
  // would in the plane.
  return win + before * wpitch + before;
}

// Runs one kernel on the displaced block.
void predict(interp_fn kernel, uint8_t* pblock, const uint8_t* ref, int width, int height, int stride, int pstride,
             int hor_int, int ver_int, int xoff, int yoff, const mc_area_t& area, int margin, int before,
             int after) {
  // Must live until the kernel returns, because src may point into it.
  aligned_buf<uint8_t, MAX_WIN * MAX_WIN> win;
  int sstride;
  const uint8_t* src =
      predict_source(ref, width, height, stride, hor_int, ver_int, area, margin, before, after, win.get(), &sstride);
  kernel(width, height, xoff, yoff, pblock, pstride, src, sstride);
}

mv_t applied(const mv_t* mv, int sign) {
  if (!sign) return *mv;
  return mv_t{(int16_t)-mv->x, (int16_t)-mv->y};
}

}  // namespace

void get_inter_prediction_luma(uint8_t* pblock, const uint8_t* ref, int width, int height,
                               int stride, int pstride, const mv_t* mv, int sign,
                               const mc_area_t& area) {
  // The sign is applied before the split below: negating the fraction on its own would give a
  // negative index into the filter table.
  mv_t m = applied(mv, sign);
  // The shift rounds down and the mask keeps the fraction within 0..3: -5 becomes -2 whole samples
  // and 3 quarters, that is -1.25. The luma taps reach 2 samples before and 3 after.
  predict(inter_dsp().luma, pblock, ref, width, height, stride, pstride, m.x >> 2, m.y >> 2, m.x & 3,
          m.y & 3, area, PADDING_Y, 2, 3);
}

void get_inter_predictions_luma_xfrac(uint8_t* const pblock[4], const uint8_t* ref, int width, int height,
                                      int stride, int pstride, int xoff, const mc_area_t& area) {
  aligned_buf<uint8_t, MAX_WIN * MAX_WIN> win;
  int sstride;
  // The displacement passed is zero, so ref and area must both already describe the displaced
  // whole-sample position. One window serves all the vertical fractions.
  const uint8_t* src = predict_source(ref, width, height, stride, 0, 0, area, PADDING_Y, 2, 3, win.get(), &sstride);
  inter_dsp().luma_xfrac(width, height, xoff, pblock, pstride, src, sstride);
}

void get_inter_prediction_chroma(uint8_t* pblock, const uint8_t* ref, int width, int height,
                                 int stride, int pstride, const mv_t* mv, int sign,
                                 const mc_area_t& area) {
  mv_t m = applied(mv, sign);
  // Here -5 splits into -1 whole sample and 3 eighths, that is -0.625. The four taps reach 1
  // before and 2 after.
  predict(inter_dsp().chroma, pblock, ref, width, height, stride, pstride, m.x >> 3, m.y >> 3, m.x & 7, m.y & 7,
          area, PADDING_UV, 1, 2);
}

void get_inter_prediction_yuv(const yuv_frame_t* ref, int ypos, int xpos, int width, int height,
                              const mv_t* mv, int sign, uint8_t* py, uint8_t* pu, uint8_t* pv,
                              int pstride) {
  get_inter_prediction_luma(py, ref->y + ref->offset_y + ypos * ref->stride_y + xpos, width, height,
                            ref->stride_y, pstride, mv, sign,
                            {ypos, xpos, ref->width, ref->height});
  const int co = ref->offset_c + (ypos / 2) * ref->stride_c + xpos / 2;
  // The margin test and the clamping count chroma samples, so luma sizes here would let reads run
  // past the chroma picture.
  const mc_area_t carea{ypos / 2, xpos / 2, ref->width / 2, ref->height / 2};
  get_inter_prediction_chroma(pu, ref->u + co, width / 2, height / 2, ref->stride_c, pstride / 2,
                              mv, sign, carea);
  get_inter_prediction_chroma(pv, ref->v + co, width / 2, height / 2, ref->stride_c, pstride / 2,
                              mv, sign, carea);
}

void average_predictions(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1,
                         int pstride, int width, int height) {
  inter_dsp().average(dst, dstride, p0, p1, pstride, width, height);
}

}  // namespace vuro
