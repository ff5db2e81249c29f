#include <gtest/gtest.h>

#include <set>

#include "enc/write_coeff.h"

using namespace vuro;

TEST(CoeffCode, FindCodeTable) {
  struct {
    int run, level, maxrun, type, eob, cn;
  } cases[] = {
      {0, 0, 61, 0, 1, 2},    // end of block, luma
      {0, 0, 61, 1, 1, 0},    // end of block, chroma
      {0, 1, 61, 0, 0, 0},    {1, 1, 61, 0, 0, 1},   {0, 1, 61, 1, 0, 1},
      {1, 1, 61, 1, 0, 2},    {2, 1, 61, 0, 0, 3},   {4, 1, 61, 1, 0, 5},
      {5, 1, 61, 0, 0, 8},    {61, 1, 61, 0, 0, 64},  // last run of level 1
      {0, 2, 61, 0, 0, 6},    {1, 9, 61, 1, 0, 7},   {2, 2, 61, 0, 0, 65},
      {61, 2, 61, 1, 0, 124},                         // largest index 2M+1
      {0, 2, 2, 0, 0, 6},     {2, 2, 0, 0, 0, 8},    // maxrun raised to 4: index run+5
      {1, 1, 0, 1, 0, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_code(c.run, c.level, c.maxrun, c.type, c.eob), c.cn)
        << "run " << c.run << " level " << c.level << " maxrun " << c.maxrun << " type " << c.type;
}

// Each type maps {eob, 0..2M+1} one to one onto 0..2M+2.
TEST(CoeffCode, FindCodeIsBijection) {
  for (int type = 0; type < 2; type++) {
    for (int m : {4, 5, 6, 7, 15, 62, 255}) {
      std::set<int> seen{find_code(0, 0, m, type, 1)};
      for (int level = 1; level <= 2; level++)
        for (int run = 0; run <= m; run++) seen.insert(find_code(run, level, m, type, 0));
      EXPECT_EQ((int)seen.size(), 2 * m + 3) << type << " " << m;
      EXPECT_EQ(*seen.begin(), 0);
      EXPECT_EQ(*seen.rbegin(), 2 * m + 2);
    }
  }
}
