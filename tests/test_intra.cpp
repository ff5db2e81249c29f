#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/intra_prediction.h"
#include "common/simd.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

// Coding rank of the luma sample (y, x): superblocks in raster order, and
// inside a superblock the quarters top-left, bottom-left, top-right,
// bottom-right at every level. Blocks of a quadtree are contiguous in this
// rank, so a sample outside a block is coded earlier iff its rank is lower.
long coding_rank(int y, int x, int width) {
  int sb_cols = (width + 63) / 64;
  long r = (long)(y / 64) * sb_cols + x / 64;
  for (int half = 32; half >= 8; half /= 2) {
    int q = ((x & half) ? 2 : 0) + ((y & half) ? 1 : 0);
    r = r * 4 + q;
  }
  return r;
}

bool coded_before(int y, int x, int by, int bx, int width, int height) {
  if (y < 0 || x < 0 || y >= height || x >= width) return false;
  return coding_rank(y, x, width) < coding_rank(by, bx, width);
}

}  // namespace

TEST(Availability, MatchesCodingOrderForEveryBlock) {
  // Frame sizes: whole superblocks, and partial ones at the right and bottom.
  const int dims[][2] = {{192, 192}, {200, 136}, {72, 64}};
  for (auto& d : dims) {
    int width = d[0], height = d[1];
    for (int size = 8; size <= 64; size *= 2) {
      for (int y = 0; y + size <= height; y += size) {
        for (int x = 0; x + size <= width; x += size) {
          SCOPED_TRACE(testing::Message() << width << "x" << height << " size " << size << " at ("
                                          << y << ", " << x << ")");
          EXPECT_EQ(get_left_available(y, x, size, width), x > 0);
          EXPECT_EQ(get_up_available(y, x, size, width), y > 0);
          EXPECT_EQ(get_upright_available(y, x, size, width),
                    (int)coded_before(y - 1, x + size, y, x, width, height));
          EXPECT_EQ(get_downleft_available(y, x, size, height),
                    (int)coded_before(y + size, x - 1, y, x, width, height));
        }
      }
    }
  }
}

TEST(Availability, NamedCases) {
  struct {
    int y, x, size, ur, dl;
  } cases[] = {
      {72, 64, 8, 0, 1},    // bottom-left quarter: its upper right comes later
      {64, 72, 8, 1, 1},    // top-right quarter sees the bottom-left one
      {64, 64, 64, 1, 0},   // 64x64 never has its lower left
      {64, 128, 64, 0, 0},  // right edge meets the frame's right edge
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at (" << c.y << ", " << c.x << ")");
    EXPECT_EQ(get_upright_available(c.y, c.x, c.size, 192), c.ur);
    EXPECT_EQ(get_downleft_available(c.y, c.x, c.size, 192), c.dl);
  }
}

namespace {

// A plane of pitch = width, as the reconstruction has, with a fixed pattern.
struct plane_t {
  int width, height;
  std::vector<uint8_t> s;
  plane_t(int w, int h) : width(w), height(h), s((size_t)w * h) {}
  uint8_t& at(int r, int c) { return s[(size_t)r * width + c]; }
  void fill_random(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& v : s) v = (uint8_t)rng();
  }
};

std::vector<uint8_t> predict(const plane_t& p, int y, int x, int size, int mode, int ur) {
  std::vector<uint8_t> out((size_t)size * size);
  get_intra_prediction(p.s.data(), y, x, p.width, size, out.data(), (intra_mode_t)mode, ur);
  return out;
}

}  // namespace

TEST(Intra, ModesMatchWorkedValues) {
  // 4x4 block at (4, 4) of a 16x16 plane; values worked out by hand from the
  // mode rules. The pattern makes the DC rounding, the planar clip and the
  // truncating averages of modes 7 and 8 at k = 0 all matter.
  plane_t p(16, 16);
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++)
      p.at(r, c) = (uint8_t)((r * 37 + c * 91 + ((r * c) % 7) * 19) % 256);
  const uint8_t expect[12][16] = {
      {112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112, 112},
      {0, 0, 59, 74, 113, 128, 255, 255, 0, 0, 114, 129, 0, 0, 75, 90},
      {4, 4, 4, 4, 221, 221, 221, 221, 59, 59, 59, 59, 20, 20, 20, 20},
      {58, 73, 221, 236, 58, 73, 221, 236, 58, 73, 221, 236, 58, 73, 221, 236},
      {99, 62, 106, 188, 58, 99, 62, 106, 126, 58, 99, 62, 90, 126, 58, 99},
      {106, 188, 205, 128, 188, 205, 128, 51, 205, 128, 51, 68, 128, 51, 68, 146},
      {84, 147, 196, 166, 106, 188, 205, 128, 147, 196, 166, 89, 188, 205, 128, 51},
      {80, 84, 147, 210, 99, 62, 106, 188, 58, 80, 84, 147, 126, 99, 62, 106},
      {78, 99, 62, 106, 92, 58, 78, 99, 108, 126, 92, 58, 60, 90, 108, 126},
      {92, 126, 108, 90, 108, 90, 60, 30, 60, 30, 30, 30, 30, 30, 30, 30},
      // modes 5 and 6 without the upper right: T[3] repeated
      {106, 188, 232, 236, 188, 232, 236, 236, 232, 236, 236, 236, 236, 236, 236, 236},
      {84, 147, 210, 234, 106, 188, 232, 236, 147, 210, 234, 236, 188, 232, 236, 236},
  };
  for (int row = 0; row < 12; row++) {
    int mode = row < 10 ? row : row - 5;
    auto got = predict(p, 4, 4, 4, mode, row < 10);
    for (int k = 0; k < 16; k++)
      EXPECT_EQ(got[k], expect[row][k]) << "row " << row << " sample " << k;
  }
}

TEST(Intra, CornerBlockIsFlat128InEveryMode) {
  plane_t p(64, 64);
  p.fill_random(7);
  for (int size = 4; size <= 64; size *= 2)
    for (int mode = 0; mode < MAX_NUM_INTRA_MODES; mode++)
      for (int ur = 0; ur <= 1; ur++) {
        auto got = predict(p, 0, 0, size, mode, ur);
        for (size_t k = 0; k < got.size(); k++)
          ASSERT_EQ(got[k], 128) << "size " << size << " mode " << mode << " sample " << k;
      }
}

TEST(Intra, MissingEdgeTakes128) {
  // Top row of the frame: only the left column exists; left column of the
  // frame: only the top row. DC averages the present edge, the mode along
  // the missing edge gives 128 and PLANAR follows the present edge.
  plane_t p(32, 32);
  p.fill_random(11);
  const int size = 8;
  struct {
    int y, x, missing_mode;
    bool left_present;
  } cases[] = {{0, 8, MODE_VER, true}, {8, 0, MODE_HOR, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "block at (" << c.y << ", " << c.x << ")");
    auto edge = [&](int i, int j) {
      return c.left_present ? p.at(c.y + i, c.x - 1) : p.at(c.y - 1, c.x + j);
    };
    int sum = 0;
    for (int k = 0; k < size; k++) sum += edge(k, k);
    auto dc = predict(p, c.y, c.x, size, MODE_DC, 0);
    auto missing = predict(p, c.y, c.x, size, c.missing_mode, 0);
    auto planar = predict(p, c.y, c.x, size, MODE_PLANAR, 0);
    for (int i = 0; i < size; i++)
      for (int j = 0; j < size; j++) {
        EXPECT_EQ(dc[i * size + j], (sum + 4) / 8);
        EXPECT_EQ(missing[i * size + j], 128);
        EXPECT_EQ(planar[i * size + j], edge(i, j));
      }
  }
}

TEST(Intra, TransposedPlaneSwapsModes) {
  // Exchanging rows and columns of the neighbourhood exchanges the roles of
  // the top row and left column: HOR<->VER and UPUPLEFT<->UPLEFTLEFT, while
  // DC, PLANAR and UPLEFT are symmetric. Checked at every size.
  const int pairs[][2] = {{MODE_DC, MODE_DC},
                          {MODE_PLANAR, MODE_PLANAR},
                          {MODE_HOR, MODE_VER},
                          {MODE_UPLEFT, MODE_UPLEFT},
                          {MODE_UPUPLEFT, MODE_UPLEFTLEFT}};
  for (int size = 4; size <= 64; size *= 2) {
    int n = 2 * size;
    plane_t p(n, n), t(n, n);
    p.fill_random(100 + size);
    for (int r = 0; r < n; r++)
      for (int c = 0; c < n; c++) t.at(c, r) = p.at(r, c);
    for (auto& pr : pairs) {
      auto a = predict(p, size, size, size, pr[0], 0);
      auto b = predict(t, size, size, size, pr[1], 0);
      for (int i = 0; i < size; i++)
        for (int j = 0; j < size; j++)
          ASSERT_EQ(a[i * size + j], b[j * size + i])
              << "size " << size << " modes " << pr[0] << "/" << pr[1] << " at " << i << "," << j;
    }
  }
}

TEST(Intra, UprightContinuationPastTheRightEdge) {
  // The reconstruction has no margin, so the row above continues into the
  // block's own row. Reference: the same neighbourhood in a wide plane with
  // the continuation written out explicitly.
  struct {
    int width, ypos, xpos, size;
  } cases[] = {
      {40, 64, 16, 16},  // wraps onto columns 0..7 of row ypos, left of the block
      {72, 64, 0, 64},   // wraps onto the block itself: last sample of the row above
      {36, 32, 0, 32},   // chroma-like: 2*size exceeds the width
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " size " << c.size);
    plane_t p(c.width, c.ypos + c.size);
    p.fill_random(c.width);
    const int wide_w = c.xpos + 2 * c.size;
    plane_t wide(wide_w, c.ypos + c.size);
    for (int r = 0; r < p.height; r++)
      for (int col = 0; col < c.width; col++) wide.at(r, col) = p.at(r, col);
    for (int col = c.width; col < wide_w; col++) {
      int wrapped = col - c.width;
      wide.at(c.ypos - 1, col) =
          wrapped < c.xpos ? p.at(c.ypos, wrapped) : p.at(c.ypos - 1, c.width - 1);
    }
    for (int mode : {MODE_UPRIGHT, MODE_UPUPRIGHT}) {
      auto got = predict(p, c.ypos, c.xpos, c.size, mode, 1);
      auto want = predict(wide, c.ypos, c.xpos, c.size, mode, 1);
      EXPECT_EQ(got, want) << "mode " << mode;
      // Nothing of the block's own, not yet reconstructed samples is read.
      plane_t q = p;
      for (int i = 0; i < c.size; i++)
        for (int j = 0; j < c.size; j++) q.at(c.ypos + i, c.xpos + j) ^= 0x5a;
      EXPECT_EQ(predict(q, c.ypos, c.xpos, c.size, mode, 1), got) << "mode " << mode;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(IntraKernel, PlanarVectorFormEqualsPlain) {
  // Every size; random edges, and extremes where the sum leaves 0..255 on
  // either side (the clip); the bytes after the block stay untouched.
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
  const unsigned seed = test_seed("intra planar kernel");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int size : {4, 8, 16, 32, 64})
    for (int kind = 0; kind < 3; kind++)
      for (int iter = 0; iter < 20; iter++) {
        uint16_t ver[64], hor[64];
        for (int k = 0; k < size; k++) {
          ver[k] = (uint16_t)(kind == 0 ? rng() % 256 : kind == 1 ? 255 * (rng() & 1) : 250 + rng() % 6);
          hor[k] = (uint16_t)(kind == 0 ? rng() % 256 : kind == 1 ? 255 * (rng() & 1) : rng() % 6);
        }
        const int c = kind == 0 ? (int)(rng() % 256) : (int)(255 * (rng() & 1));
        std::vector<uint8_t> plain(64 * 64 + 32, 0x5a), vec(plain);
        intra_planar_c(ver, hor, c, size, plain.data());
        intra_planar_avx2(ver, hor, c, size, vec.data());
        ASSERT_EQ(plain, vec) << "size " << size << " kind " << kind << " corner " << c;
      }
}
#endif

// Edges taken once predict every mode as get_intra_prediction does, in any
// order of modes (the smoothed edges are made on first use): at the frame's
// corner, top row, left column and inside, with and without the upper right.
TEST(Intra, PredictionsFromEdgesMatchDirect) {
  const unsigned seed = test_seed("intra from edges");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  plane_t p(192, 160);
  p.fill_random(seed);
  for (int size = 4; size <= 64; size *= 2)
    for (const auto& yx : {std::pair<int, int>{0, 0}, {0, 64}, {64, 0}, {64, 64}, {96, 128 - size}})
      for (int ur = 0; ur <= 1; ur++) {
        intra_edges_t e;
        get_intra_edges(p.s.data(), yx.first, yx.second, p.width, size, ur, &e);
        int order[MAX_NUM_INTRA_MODES];
        for (int m = 0; m < MAX_NUM_INTRA_MODES; m++) order[m] = m;
        std::shuffle(order, order + MAX_NUM_INTRA_MODES, rng);
        for (int mode : order) {
          std::vector<uint8_t> got((size_t)size * size);
          predict_intra_from_edges(&e, (intra_mode_t)mode, got.data());
          ASSERT_EQ(got, predict(p, yx.first, yx.second, size, mode, ur))
              << "size " << size << " at (" << yx.first << ", " << yx.second << ") mode " << mode << " ur " << ur;
        }
      }
}
