#include <gtest/gtest.h>

#include "common/intra_prediction.h"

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
      {72, 64, 8, 0, 1},   // bottom-left quarter: its upper right comes later
      {64, 72, 8, 1, 1},   // top-right quarter sees the bottom-left one
      {64, 64, 64, 1, 0},  // 64x64 never has its lower left
      {64, 128, 64, 0, 0},  // right edge meets the frame's right edge
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at (" << c.y << ", " << c.x << ")");
    EXPECT_EQ(get_upright_available(c.y, c.x, c.size, 192), c.ur);
    EXPECT_EQ(get_downleft_available(c.y, c.x, c.size, 192), c.dl);
  }
}
