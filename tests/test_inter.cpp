/*
 * Tests sub-sample motion compensation in two layers. The Inter tests fill the picture of a
 * ref_fixture_t, pad it into a reference frame, and compare the library's prediction with values
 * computed one sample at a time from the unpadded picture with clamped coordinates. The
 * InterKernel tests skip the fixture and hand the low-level kernels tightly sized windows,
 * comparing vector forms with the plain ones and checking guard bytes around the output. Whenever
 * a test changes the picture it has to call create_reference_frame again before predicting,
 * because the library reads only the padded copy. Tests with varying seeds put the seed in the
 * failure trace.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/common_frame.h"
#include "common/inter_prediction.h"
#include "common/simd.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

// A picture and its padded reference frame.
struct ref_fixture_t {
  int width, height;
  yuv_frame_t rec, ref;
  ref_fixture_t(int w, int h) : width(w), height(h) {
    // The picture has no padding, so its rows follow each other at a pitch equal to the width.
    // fill, pic and the tests that write samples directly all index it that way; only the
    // reference has margins.
    create_yuv_frame(&rec, w, h, 0, 0, 0, 0);
    create_yuv_frame(&ref, w, h, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  }
  // pattern 0: random; 1: random 0/255 (strong edges that over- and
  // undershoot); 2: flat 77
  void fill(int pattern, unsigned seed) {
    std::mt19937 rng(seed);
    // One luma plane plus two chroma planes of a quarter of its size, written through mem as one
    // run. This relies on the planes lying back to back, which holds only while the picture is
    // created without padding.
    size_t n = (size_t)width * height + 2 * (size_t)(width / 2) * (height / 2);
    for (size_t k = 0; k < n; k++) {
      uint32_t r = rng();
      rec.mem[k] = pattern == 0 ? (uint8_t)r : pattern == 1 ? ((r & 1) ? 255 : 0) : 77;
    }
    create_reference_frame(&ref, &rec);
  }
  // Picture sample of a plane with its position clamped into the picture.
  int pic(int plane, int y, int x) const {
    int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
    const uint8_t* p = plane == 0 ? rec.y : plane == 1 ? rec.u : rec.v;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    return p[y * w + x];
  }
};

// Division rounding down, for positive b. For -1 and 4 the inner term is 3, so the result is (-1 -
// 3) / 4 = -1, where plain C++ division would give 0 and leave a negative fraction.
int floor_div(int a, int b) { return (a - ((a % b) + b) % b) / b; }

// Direct forms of the interpolation: the full 6x6 (luma) or 4x4 (chroma)
// weighted sum at one output sample, or the 12-sample centre kernel.
int expected_luma(const ref_fixture_t& f, int by, int bx, int mvx, int mvy, int y, int x) {
  // Splits the vector into whole samples and a fraction of 0 to 3 quarters. A component of -5
  // becomes -2 whole samples and fraction 3, since -8 + 3 = -5; the fraction can then index the
  // tap table directly.
  int fx = mvx - 4 * floor_div(mvx, 4), fy = mvy - 4 * floor_div(mvy, 4);
  int ry = by + floor_div(mvy, 4) + y, rx = bx + floor_div(mvx, 4) + x;
  auto R = [&](int r, int c) { return f.pic(0, ry + r, rx + c); };
  // Half/half has a kernel of its own with no samples from the outer ring of the 6x6 window. Its
  // weights add up to 16, so adding 8 and shifting by 4 rounds to nearest, and the result needs no
  // clip.
  if (fx == 2 && fy == 2)
    return (R(0, -1) + 2 * R(0, 0) + 2 * R(0, 1) + R(0, 2) + R(1, -1) + 2 * R(1, 0) + 2 * R(1, 1) +
            R(1, 2) + R(-1, 0) + R(-1, 1) + R(2, 0) + R(2, 1) + 8) >>
           4;
  long s = 0;
  for (int r = -2; r <= 3; r++)
    for (int c = -2; c <= 3; c++)
      s += (long)filter_coeffsY[fy][r + 2] * filter_coeffsY[fx][c + 2] * R(r, c);
  // Both filter passes are scaled in this one shift, with 8192 as half of 16384. Rounding between
  // the passes would give slightly different samples, and the clip is needed because negative taps
  // can push the sum below 0 or above 255.
  return clip255((int)((s + 8192) >> 14));
}

// Chroma planes have half the resolution, so the same vector counts eighths of a chroma sample and
// is split by 8 instead of 4. by and bx are chroma positions.
int expected_chroma(const ref_fixture_t& f, int plane, int by, int bx, int mvx, int mvy, int y,
                    int x) {
  int fx = mvx - 8 * floor_div(mvx, 8), fy = mvy - 8 * floor_div(mvy, 8);
  int ry = by + floor_div(mvy, 8) + y, rx = bx + floor_div(mvx, 8) + x;
  long s = 0;
  for (int r = -1; r <= 2; r++)
    for (int c = -1; c <= 2; c++)
      s += (long)filter_coeffsC[fy][r + 1] * filter_coeffsC[fx][c + 1] *
           f.pic(plane, ry + r, rx + c);
  return clip255((int)((s + 2048) >> 12));
}

// Predicts one block and returns it packed to w * h. The output pitch is 3 more than the width and
// the buffer starts as 0xee, so a write beyond a row's end shows up. That check uses EXPECT
// because ASSERT macros work only in functions that return void.
std::vector<uint8_t> luma(const ref_fixture_t& f, int by, int bx, int w, int h, mv_t mv,
                          int sign = 0) {
  const int pstride = w + 3;  // a pitch other than the width
  std::vector<uint8_t> out((size_t)pstride * h, 0xee);
  const uint8_t* r = f.ref.y + f.ref.offset_y + by * f.ref.stride_y + bx;
  get_inter_prediction_luma(out.data(), r, w, h, f.ref.stride_y, pstride, &mv, sign,
                            {by, bx, f.width, f.height});
  std::vector<uint8_t> block((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) block[y * w + x] = out[y * pstride + x];
  for (int y = 0; y < h; y++)  // nothing written past the width
    for (int x = w; x < pstride; x++) EXPECT_EQ(out[y * pstride + x], 0xee);
  return block;
}

std::vector<uint8_t> chroma(const ref_fixture_t& f, int plane, int by, int bx, int w, int h,
                            mv_t mv, int sign = 0) {
  std::vector<uint8_t> out((size_t)w * h);
  const uint8_t* base = plane == 1 ? f.ref.u : f.ref.v;
  const uint8_t* r = base + f.ref.offset_c + by * f.ref.stride_c + bx;
  // The position and picture size given with the block are in chroma samples, like the block
  // itself, while the vector is passed unscaled.
  get_inter_prediction_chroma(out.data(), r, w, h, f.ref.stride_c, w, &mv, sign,
                              {by, bx, f.width / 2, f.height / 2});
  return out;
}

// ASSERT leaves only this helper, so a bad block reports its first wrong sample and the calling
// test goes on with the next block.
void expect_luma(const ref_fixture_t& f, int by, int bx, int w, int h, mv_t mv) {
  auto got = luma(f, by, bx, w, h, mv);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      ASSERT_EQ(got[y * w + x], expected_luma(f, by, bx, mv.x, mv.y, y, x))
          << w << "x" << h << " mv (" << mv.x << ", " << mv.y << ") sample " << y << "," << x;
}

void expect_chroma(const ref_fixture_t& f, int plane, int by, int bx, int w, int h, mv_t mv) {
  auto got = chroma(f, plane, by, bx, w, h, mv);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      ASSERT_EQ(got[y * w + x], expected_chroma(f, plane, by, bx, mv.x, mv.y, y, x))
          << "plane " << plane << " " << w << "x" << h << " mv (" << mv.x << ", " << mv.y
          << ") sample " << y << "," << x;
}

const int luma_sizes[] = {4, 8, 16, 32, 64};
const int chroma_sizes[] = {2, 4, 8, 16, 32};

}  // namespace

TEST(Inter, MatchesFullSumForEverySizeAndFraction) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Large enough for luma to stay inside the picture: a 64 high block at row 8 moved by -3 to 3
  // samples reads rows 3 to 77 of 80. Clamping at long range has its own test below.
  ref_fixture_t f(96, 80);
  for (int pattern = 0; pattern < 2; pattern++) {
    f.fill(pattern, rng());
    for (int is_chroma = 0; is_chroma <= 1; is_chroma++) {
      const int* sizes = is_chroma ? chroma_sizes : luma_sizes;
      const int unit = is_chroma ? 8 : 4;  // fractions per sample
      for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
          for (int frac = 0; frac < unit * unit; frac++) {
            // integer parts -3..3 around the block
            mv_t mv{(int16_t)(unit * ((int)(rng() % 7) - 3) + frac % unit),
                    (int16_t)(unit * ((int)(rng() % 7) - 3) + frac / unit)};
            if (!is_chroma)
              expect_luma(f, 8, 16, sizes[i], sizes[j], mv);
            else  // U and V in turn
              expect_chroma(f, 1 + (frac & 1), 4, 8, sizes[i], sizes[j], mv);
          }
    }
  }
}

// The full-sum test above takes the taps from the library's own tables, so
// here the taps are pinned by worked values: one row of samples, filtered
// along it and (transposed) down it. The row is chosen so that changing any
// single tap by one changes some output; 255 and 0 outputs show the clip.
TEST(Inter, FilterTapsGiveWorkedValues) {
  // Worked example: chroma fraction 4 has the taps -4, 36, 36, -4. Output 0 lies at column 1 and
  // reads 15, 35, 55, 205, which gives (-60 + 1260 + 1980 - 820) / 64 = 36.9, rounded to the 37
  // that starts row 4 of chroma_want. Row 0 of both result tables is empty because fraction 0 is a
  // copy and the loops start at 1.
  const uint8_t luma_row[16] = {231, 238, 231, 97, 94, 243, 95, 48, 228, 155, 72, 46, 21, 202, 231, 80};
  const uint8_t chroma_row[8] = {15, 35, 55, 205, 55, 148, 197, 34};
  const uint8_t luma_want[4][8] = {{},
                                   {202, 72, 139, 229, 55, 91, 234, 126},
                                   {167, 61, 186, 195, 30, 142, 221, 104},
                                   {131, 69, 224, 147, 28, 191, 191, 85}};
  const uint8_t chroma_want[8][4] = {{},
                                     {33, 79, 188, 60},
                                     {36, 94, 179, 64},
                                     {34, 122, 152, 77},
                                     {37, 141, 134, 89},
                                     {39, 159, 115, 101},
                                     {42, 182, 87, 120},
                                     {48, 192, 76, 130}};
  // The picture is constant across the filter direction, so every line of the block must give the
  // same outputs. The blocks start far enough in that no tap needs a clamped sample: luma output 0
  // reads positions 0 to 5 and output 7 reads 7 to 12.
  for (int vertical = 0; vertical <= 1; vertical++) {
    SCOPED_TRACE(vertical ? "down the column" : "along the row");
    ref_fixture_t f(16, 16);
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) f.rec.y[r * 16 + c] = luma_row[vertical ? r : c];
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) f.rec.u[r * 8 + c] = f.rec.v[r * 8 + c] = chroma_row[vertical ? r : c];
    create_reference_frame(&f.ref, &f.rec);
    // Output k lies at offset k along the filter direction from the block's
    // start: luma column (or row) 2, chroma 1.
    for (int frac = 1; frac < 4; frac++) {
      const mv_t mv = vertical ? mv_t{0, (int16_t)frac} : mv_t{(int16_t)frac, 0};
      const int w = vertical ? 4 : 8, h = vertical ? 8 : 4;
      auto got = luma(f, vertical ? 2 : 4, vertical ? 4 : 2, w, h, mv);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          EXPECT_EQ(got[y * w + x], luma_want[frac][vertical ? y : x]) << "luma fraction " << frac;
    }
    for (int frac = 1; frac < 8; frac++) {
      const mv_t mv = vertical ? mv_t{0, (int16_t)frac} : mv_t{(int16_t)frac, 0};
      const int w = vertical ? 2 : 4, h = vertical ? 4 : 2;
      auto got = chroma(f, 2, vertical ? 1 : 2, vertical ? 2 : 1, w, h, mv);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          EXPECT_EQ(got[y * w + x], chroma_want[frac][vertical ? y : x]) << "chroma fraction " << frac;
    }
  }
}

TEST(Inter, CentreKernelIsNotTheSeparableFilter) {
  ref_fixture_t f(32, 32);
  f.fill(2, 0);
  const mv_t centre{2, 2};
  for (uint8_t v : luma(f, 8, 8, 8, 8, centre)) EXPECT_EQ(v, 77);
  // One bright sample at (9, 9) over black: the centre kernel gives it the
  // weight 2/16 at the output (8, 8) and (8, 9), ...
  for (int k = 0; k < 32 * 32; k++) f.rec.y[k] = 0;
  f.rec.y[9 * 32 + 9] = 255;
  create_reference_frame(&f.ref, &f.rec);
  auto got = luma(f, 8, 8, 4, 4, centre);
  // (510 + 8) >> 4 is 32 for the three outputs that see the bright sample with weight 2. Output
  // (8, 10) sees it at the end of a row with weight 1 and gets 16. The separable filter would give
  // 95 at (8, 8), so the two kernels cannot be confused.
  EXPECT_EQ(got[0 * 4 + 0], (2 * 255 + 8) >> 4);
  EXPECT_EQ(got[0 * 4 + 1], (2 * 255 + 8) >> 4);
  EXPECT_EQ(got[1 * 4 + 1], (2 * 255 + 8) >> 4);
  EXPECT_EQ(got[0 * 4 + 2], (255 + 8) >> 4);  // R[0][-1]
  // ... where the separable half/half filter gives 78*78*255/16384.
  EXPECT_NE(got[0], (78 * 78 * 255 + 8192) >> 14);
}

TEST(Inter, SignMirrorsTheVector) {
  ref_fixture_t f(48, 48);
  f.fill(0, 3);
  // (-1, 0) is integer part -1 with fraction 3.
  auto minus = luma(f, 16, 16, 8, 8, mv_t{-1, 0});
  EXPECT_EQ(luma(f, 16, 16, 8, 8, mv_t{1, 0}, 1), minus);
  // The same point reached from the neighbouring block: 15 + 3/4 equals 16 - 1/4. This shows that
  // negative vectors are rounded down and not towards zero.
  auto shifted = luma(f, 16, 15, 8, 8, mv_t{3, 0});
  EXPECT_EQ(shifted, minus);
  EXPECT_EQ(chroma(f, 1, 8, 8, 4, 4, mv_t{5, -3}, 1), chroma(f, 1, 8, 8, 4, 4, mv_t{-5, 3}));
  // -(-32768) stays -32768 in 16 bits.
  EXPECT_EQ(luma(f, 16, 16, 4, 4, mv_t{-32768, 4}, 1), luma(f, 16, 16, 4, 4, mv_t{-32768, -4}));
}

TEST(Inter, WholeLumaSampleIsHalfChromaSample) {
  // (4, 0): luma copies the block one sample to the right, chroma takes the
  // half-sample filter -4, 36, 36, -4.
  ref_fixture_t f(32, 32);
  f.fill(0, 5);
  auto got = luma(f, 8, 8, 8, 8, mv_t{4, 0});
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(got[y * 8 + x], f.pic(0, 8 + y, 9 + x));
  const uint8_t row[] = {10, 20, 31, 40};  // at chroma columns 3..6 of row 4
  for (int c = 0; c < 4; c++) f.rec.u[4 * 16 + 3 + c] = row[c];
  // The padded copy still holds the random samples from fill, so it has to be rebuilt. Only row 4
  // matters for the value checked below, as the vertical fraction is 0.
  create_reference_frame(&f.ref, &f.rec);
  // (-4*10 + 36*20 + 36*31 - 4*40) / 64 = 25.56
  EXPECT_EQ(chroma(f, 1, 4, 4, 2, 2, mv_t{4, 0})[0], 26);
}

TEST(Inter, VectorsBeyondTheMarginReadClampedPositions) {
  ref_fixture_t f(64, 48);
  f.fill(0, 9);
  // The extremes move a block about 8192 luma samples away, where every position read is clamped
  // to an edge or corner. The blocks lie at the top left and bottom right, so they leave the
  // picture in each direction.
  const mv_t far[] = {{32767, 32767}, {-32768, -32768}, {-32768, 32767}, {1203, -2001},
                      {-1, 2000},     {-390, 0},        {0, -389},       {4 * 100 + 2, 6}};
  for (mv_t mv : far) {
    expect_luma(f, 0, 0, 64, 16, mv);
    expect_luma(f, 40, 56, 8, 8, mv);
    expect_chroma(f, 2, 20, 28, 4, 4, mv);
    expect_chroma(f, 1, 0, 0, 32, 8, mv);
  }
  // Across the edge of the margin, where the fast path hands over.
  for (int d = -4 * 100; d <= -4 * 90; d++) {
    expect_luma(f, 0, 0, 8, 4, mv_t{(int16_t)d, 1});
    expect_luma(f, 0, 0, 4, 8, mv_t{2, (int16_t)d});
    expect_chroma(f, 1, 0, 0, 4, 2, mv_t{(int16_t)d, 1});
  }
}

TEST(Inter, BiPredictionAveragesTruncating) {
  const uint8_t p0[] = {100, 255, 0, 7, 1, 2};
  const uint8_t p1[] = {101, 255, 1, 8, 9, 9};
  uint8_t dst[2 * 4] = {};
  // (100 + 101) >> 1 is 100 and (7 + 8) >> 1 is 7, where rounding up would give 101 and 8. The
  // inputs have a pitch of 3 and the output 4, so the third input column must be skipped and
  // output bytes 2, 3, 6 and 7 stay 0.
  average_predictions(dst, 4, p0, p1, 3, 2, 2);  // 2x2 of the 3-pitch inputs
  const uint8_t want[] = {100, 255, 0, 0, 7, 5, 0, 0};
  for (int k = 0; k < 8; k++) EXPECT_EQ(dst[k], want[k]) << k;
  uint8_t in_place[] = {100, 255, 0, 7, 1, 2};
  // The output may be the first input itself, with the same pitch.
  average_predictions(in_place, 3, in_place, p1, 3, 3, 2);
  const uint8_t want_in_place[] = {100, 255, 0, 7, 5, 5};
  for (int k = 0; k < 6; k++) EXPECT_EQ(in_place[k], want_in_place[k]) << k;
}

TEST(Inter, ThreePlanesOfAFrameRectangle) {
  // A skip block may reach past the picture: 64x64 at (32, 0) of a 64x48
  // frame, and a small rectangle with a mirrored vector.
  ref_fixture_t f(64, 48);
  f.fill(0, 21);
  struct {
    int ypos, xpos, w, h;
    mv_t mv;
    int sign;
  } cases[] = {{32, 0, 64, 64, {-13, 7}, 0}, {40, 56, 8, 8, {6, -11}, 1}};
  for (auto& c : cases) {
    // One pitch serves all planes: it is the luma pitch, and the chroma outputs use half of it,
    // 32. In the first case only the top 16 of 64 rows lie in the picture and the other rows come
    // from clamped positions.
    const int pstride = 64;
    std::vector<uint8_t> py(64 * 64), pu(32 * 32), pv(32 * 32);
    get_inter_prediction_yuv(&f.ref, c.ypos, c.xpos, c.w, c.h, &c.mv, c.sign, py.data(), pu.data(),
                             pv.data(), pstride);
    const int mx = c.sign ? -c.mv.x : c.mv.x, my = c.sign ? -c.mv.y : c.mv.y;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        ASSERT_EQ(py[y * pstride + x], expected_luma(f, c.ypos, c.xpos, mx, my, y, x));
    for (int y = 0; y < c.h / 2; y++)
      for (int x = 0; x < c.w / 2; x++) {
        ASSERT_EQ(pu[y * 32 + x], expected_chroma(f, 1, c.ypos / 2, c.xpos / 2, mx, my, y, x));
        ASSERT_EQ(pv[y * 32 + x], expected_chroma(f, 2, c.ypos / 2, c.xpos / 2, mx, my, y, x));
      }
  }
}

// One horizontal fraction's outputs at once: the plain form gives what the
// luma kernel gives at each fraction (the separable filter, the centre, the
// one-dimensional ones), for all of them or a few, and the vector forms
// give the plain form's, writing nothing around the blocks asked for.
TEST(InterKernel, XfracFormsEqualTheLumaKernel) {
  const unsigned seed = test_seed("luma fraction-group kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  struct form_t {
    const char* name;
    interp_xfrac_fn fn;
    unsigned cpu;
  };
  std::vector<form_t> forms = {{"plain", get_inter_prediction_luma_xfrac_plain, 0}};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back({"sse4.1", get_inter_prediction_luma_xfrac_simd, CPU_SSE41});
  forms.push_back({"avx2", get_inter_prediction_luma_xfrac_avx2, CPU_AVX2});
#endif
  for (int w : {8, 16, 32, 48, 64})
    for (int h : {1, 7, 64}) {
      // The kernels get exactly their window, so an over-read trips ASan.
      const int istride = w + 5, qstride = w + 8;
      std::vector<uint8_t> win((size_t)istride * (h + 5));
      // The six taps reach 2 samples before and 3 after, so the block starts 2 rows and 2 columns
      // into a window that is 5 larger each way.
      const uint8_t* ip = win.data() + 2 * istride + 2;
      for (int pattern = 0; pattern < 5; pattern++) {
        for (size_t i = 0; i < win.size(); i++) {
          const uint32_t v = rng();
          const int r = (int)(i / istride), c = (int)(i % istride);
          const uint8_t s[] = {(uint8_t)v, 0, 255, (uint8_t)(((r + c) & 1) * 255), (uint8_t)((v & 1) * 255)};
          win[i] = s[pattern];
        }
        for (int xoff = 0; xoff < 4; xoff++) {
          std::vector<uint8_t> want[4];
          for (int yoff = 0; yoff < 4; yoff++) {
            want[yoff].assign((size_t)qstride * (h + 2), 0x5a);
            // The output starts one row down and 4 bytes in, which leaves guard bytes of 0x5a on
            // all four sides. want keeps them, so comparing whole buffers checks the samples and
            // the guards at once.
            get_inter_prediction_luma_plain(w, h, xoff, yoff, want[yoff].data() + qstride + 4, qstride, ip, istride);
          }
          for (unsigned mask : {15u, 5u, 10u, 8u}) {
            // The mask has one bit per vertical fraction: 15 asks for all, 5 for 0 and 2, 10 for 1
            // and 3, 8 for 3. Fraction (0, 0) is a whole sample with nothing to filter and is
            // never requested, so 15 becomes 14 and 5 becomes 4.
            if (xoff == 0) mask &= ~1u;
            for (const form_t& f : forms) {
              if (f.cpu && !(cpu_flags() & f.cpu)) continue;
              std::vector<uint8_t> got[4];
              uint8_t* q[4];
              for (int yoff = 0; yoff < 4; yoff++) {
                got[yoff].assign(want[yoff].size(), 0x5a);
                // A null pointer marks a fraction that is not wanted. Its buffer must come back as
                // plain 0x5a, which the comparison with untouched checks.
                q[yoff] = mask >> yoff & 1 ? got[yoff].data() + qstride + 4 : nullptr;
              }
              f.fn(w, h, xoff, q, qstride, ip, istride);
              for (int yoff = 0; yoff < 4; yoff++) {
                const std::vector<uint8_t> untouched(want[yoff].size(), 0x5a);
                ASSERT_EQ(got[yoff], mask >> yoff & 1 ? want[yoff] : untouched)
                    << f.name << " " << w << "x" << h << " pattern " << pattern << " fraction (" << xoff << ", "
                    << yoff << ") of mask " << mask;
              }
            }
          }
        }
      }
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(InterKernel, VectorFormsEqualPlain) {
  if (!(cpu_flags() & CPU_SSE41)) GTEST_SKIP() << "no SSE4.1";
  const unsigned seed = test_seed("interpolation kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const struct {
    const char* name;
    interp_fn plain, vec;
    // Samples the filter reads before and after a position, and the number of fractions per
    // direction: 2 + 3 with 4 for luma, 1 + 2 with 8 for chroma. They size the window and the
    // fraction loop, so they have to match the kernel in the same row.
    int before, after, fractions;
    std::vector<int> widths, heights;
    unsigned cpu = CPU_SSE41;
  } kernels[] = {{"luma", get_inter_prediction_luma_plain, get_inter_prediction_luma_simd, 2, 3, 4,
                  {4, 8, 16, 24, 64}, {4, 8, 64}},
                 {"luma avx2", get_inter_prediction_luma_plain, get_inter_prediction_luma_avx2, 2, 3, 4,
                  {4, 8, 16, 24, 32, 48, 64}, {2, 4, 6, 8, 64}, CPU_AVX2},
                 // 6 wide takes the plain path inside the vector form.
                 {"chroma", get_inter_prediction_chroma_plain, get_inter_prediction_chroma_simd, 1,
                  2, 8, {2, 4, 6, 8, 12, 16, 32}, {2, 4, 8, 32}, CPU_SSE41},
                 {"chroma avx2", get_inter_prediction_chroma_plain, get_inter_prediction_chroma_avx2, 1,
                  2, 8, {2, 4, 6, 8, 16, 32}, {2, 6, 8, 32}, CPU_AVX2}};
  const char* names[] = {"random",       "flat 0",      "flat 255", "checker",
                         "random 0/255", "column edge", "row edge"};
  for (const auto& k : kernels)
    for (int w : (cpu_flags() & k.cpu) ? k.widths : std::vector<int>{})
      for (int h : k.heights) {
        // The kernel gets exactly its window, so an over-read trips ASan.
        const int reach = k.before + k.after;
        const int istride = w + reach, qstride = w + 8;
        std::vector<uint8_t> win((size_t)istride * (h + reach));
        const uint8_t* ip = win.data() + k.before * istride + k.before;
        for (int pattern = 0; pattern < 7; pattern++) {
          // Position of the step in the two edge patterns, so it falls at a different place in the
          // vector registers from case to case. The row edge takes it modulo the window height; 0
          // gives a flat window.
          const int edge_at = (int)(rng() % (w + reach));
          for (int r = 0; r < h + reach; r++)
            for (int c = 0; c < istride; c++) {
              uint32_t v = rng();
              uint8_t s[] = {(uint8_t)v,
                             0,
                             255,
                             (uint8_t)(((r + c) & 1) * 255),
                             (uint8_t)((v & 1) * 255),
                             (uint8_t)(c < edge_at ? 0 : 255),
                             (uint8_t)(r < edge_at % (h + reach) ? 255 : 0)};
              win[r * istride + c] = s[pattern];
            }
          const int n = k.fractions;
          for (int frac = 0; frac < n * n; frac++) {
            // vec is copied from plain before either kernel runs, so both start as 0x5a. The 8
            // spare bytes of each row are part of the comparison.
            std::vector<uint8_t> plain((size_t)qstride * h, 0x5a), vec(plain);
            k.plain(w, h, frac % n, frac / n, plain.data(), qstride, ip, istride);
            k.vec(w, h, frac % n, frac / n, vec.data(), qstride, ip, istride);
            ASSERT_EQ(plain, vec) << k.name << " " << w << "x" << h << " " << names[pattern]
                                  << " fraction (" << (frac % n) << ", " << (frac / n) << ")";
          }
        }
      }
}

// Bi-prediction averaging: every width's tail path, the extremes (where a
// rounding average would differ) and a guard band around the output.
TEST(InterKernel, AverageVectorFormEqualsPlain) {
  if (!(cpu_flags() & CPU_SSE41)) GTEST_SKIP() << "no SSE4.1";
  const unsigned seed = test_seed("averaging kernel");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int w : {1, 2, 3, 4, 6, 8, 14, 16, 24, 31, 32, 64})
    for (int h : {1, 2, 8}) {
      // Inputs end at their last sample, so an over-read trips ASan.
      const int pstride = w + 5;
      std::vector<uint8_t> p0((size_t)pstride * (h - 1) + w), p1(p0.size());
      for (int pattern = 0; pattern < 3; pattern++) {
        for (size_t i = 0; i < p0.size(); i++) {
          const uint32_t v = rng();
          // Pattern 1 averages 255 and 254 to 254, where a rounding average gives 255. Pattern 2
          // takes its inputs from two separate bits, so 0 and 255 also meet and must give 127, not
          // 128.
          p0[i] = pattern == 0 ? (uint8_t)v : pattern == 1 ? 255 : (uint8_t)((v & 1) * 255);
          p1[i] = pattern == 0 ? (uint8_t)(v >> 8) : pattern == 1 ? 254 : (uint8_t)((v & 2) ? 255 : 0);
        }
        const int dstride = w + 16;
        // Leaves one guard row above and below and 8 guard bytes on each side of the block.
        std::vector<uint8_t> plain((size_t)dstride * (h + 2), 0x5a);
        average_predictions_plain(plain.data() + dstride + 8, dstride, p0.data(), p1.data(), pstride, w, h);
        for (int form = 0; form < 2; form++) {
          if (form == 1 && !(cpu_flags() & CPU_AVX2)) continue;
          std::vector<uint8_t> vec((size_t)dstride * (h + 2), 0x5a);
          (form ? average_predictions_avx2 : average_predictions_sse41)(vec.data() + dstride + 8, dstride, p0.data(),
                                                                       p1.data(), pstride, w, h);
          ASSERT_EQ(plain, vec) << w << "x" << h << " pattern " << pattern << " form " << form;
          for (size_t i = 0; i < vec.size(); i++) {
            // Turns the byte index back into block coordinates: byte 0 is row -1, column -8. The
            // comparison above would miss a stray write made by both forms, so the bytes outside
            // the block are checked on their own.
            const int r = (int)(i / dstride) - 1, c = (int)(i % dstride) - 8;
            if (r < 0 || r >= h || c < 0 || c >= w) {
              ASSERT_EQ(vec[i], 0x5a) << w << "x" << h << " byte " << i;
            }
          }
        }
      }
    }
}
#endif
