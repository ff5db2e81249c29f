#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/clpf.h"
#include "common/deblock.h"
#include "common/intra_prediction.h"
#include "common/mvpred.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

// Side information of a frame, one record per 4x4 luma unit.
struct side_info_t {
  int width, height;
  std::vector<deblock_data_t> d;
  side_info_t(int w, int h, int16_t bg)
      : width(w), height(h), d((size_t)(w / 4) * (size_t)((h + 3) / 4)) {
    for (auto& u : d) {
      u = deblock_data_t{};
      u.size = 8;
      u.mvb = mvb_t{bg, bg, 0, bg, bg, 0, 0};
    }
  }
  deblock_data_t& at(int y, int x) { return d.at((size_t)(y / 4) * (width / 4) + x / 4); }
  void set_mv(int y, int x, int16_t mx, int16_t my) {
    at(y, x).mvb.x0 = mx;
    at(y, x).mvb.y0 = my;
  }
};

mvb_t mvb(int16_t x0, int16_t y0, int r0, int16_t x1, int16_t y1, int r1, int dir) {
  return {x0, y0, r0, x1, y1, r1, dir};
}

bool same(const mvb_t& a, const mvb_t& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.ref_idx0 == b.ref_idx0 && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.ref_idx1 == b.ref_idx1 && a.dir == b.dir;
}

}  // namespace

// Each availability pattern reads its three units. A, B, C get x = 1, 2, 3
// and y = 3, 2, 1 among units at 1000, so any misplaced read moves the
// median off (2, 2).
TEST(MvPred, NeighbourUnitsPerPattern) {
  struct {
    const char* pattern;  // U UR L DL
    int width, ypos, xpos, size;
    int a[2], b[2], c[2];  // luma (y, x) of the units
  } cases[] = {
      {"1100", 256, 64, 0, 64, {60, 0}, {60, 60}, {60, 64}},
      {"1110", 256, 64, 64, 64, {60, 64}, {60, 128}, {124, 60}},
      {"1111", 256, 64, 64, 32, {60, 64}, {60, 96}, {64, 60}},
      {"1000", 256, 96, 0, 32, {92, 0}, {92, 12}, {92, 28}},
      {"1010", 256, 96, 64, 32, {92, 60}, {92, 92}, {124, 60}},
      {"1011", 256, 16, 32, 16, {12, 44}, {16, 28}, {32, 28}},
      {"0011", 256, 0, 32, 32, {0, 28}, {28, 28}, {32, 28}},
      {"0010", 256, 0, 64, 64, {0, 60}, {28, 188}, {60, 60}},
      // The middle-left unit of a top-row 64x64 block lies half a frame to
      // the right, in units the current frame has not coded yet.
      {"0010", 1920, 0, 64, 64, {0, 60}, {28, 1020}, {60, 60}},
  };
  for (const auto& c : cases) {
    side_info_t s(c.width, 256, 1000);
    s.set_mv(c.a[0], c.a[1], 1, 3);
    s.set_mv(c.b[0], c.b[1], 2, 2);
    s.set_mv(c.c[0], c.c[1], 3, 1);
    mv_t p = get_mv_pred(c.ypos, c.xpos, s.width, s.height, c.size, s.d.data());
    EXPECT_EQ(p.x, 2) << c.pattern << " at " << c.ypos << "," << c.xpos << " size " << c.size;
    EXPECT_EQ(p.y, 2) << c.pattern << " at " << c.ypos << "," << c.xpos << " size " << c.size;
  }
}

TEST(MvPred, NothingAvailableAtFrameOrigin) {
  side_info_t s(256, 256, 77);
  mv_t p = get_mv_pred(0, 0, s.width, s.height, 64, s.d.data());
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  mvb_t cand[2];
  side_info_t z(256, 256, 0);
  EXPECT_EQ(get_mv_merge(0, 0, z.width, z.height, 64, z.d.data(), cand), 1);
  EXPECT_TRUE(same(cand[0], mvb(0, 0, 0, 0, 0, 0, 0)));
}

// Median per component, so x and y may come from different neighbours;
// the list-1 vector and reference index play no part.
TEST(MvPred, ComponentWiseMedian) {
  struct {
    int v[3][2];
    int x, y;
  } cases[] = {
      {{{4, 0}, {0, 8}, {-4, 4}}, 0, 4},
      {{{-4, 4}, {4, 0}, {0, 8}}, 0, 4},
      {{{0, 8}, {-4, 4}, {4, 0}}, 0, 4},
      {{{5, 5}, {5, -9}, {-9, 5}}, 5, 5},
      {{{-1, 3}, {-1, 3}, {-1, 3}}, -1, 3},
  };
  const int units[3][2] = {{0, 28}, {28, 28}, {32, 28}};  // pattern 0011 at (0, 32), size 32
  for (const auto& c : cases) {
    side_info_t s(256, 256, 1000);
    for (int i = 0; i < 3; i++) {
      s.set_mv(units[i][0], units[i][1], (int16_t)c.v[i][0], (int16_t)c.v[i][1]);
      s.at(units[i][0], units[i][1]).mvb.x1 = 99;
      s.at(units[i][0], units[i][1]).mvb.ref_idx0 = i;
    }
    mv_t p = get_mv_pred(0, 32, s.width, s.height, 32, s.d.data());
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

// First candidate from the left unit, second from the upper right or the
// upper unit; the second is dropped when equal to the first, where a dir
// of -1 on the second matches any dir.
TEST(MvMerge, CollapseRules) {
  struct {
    mvb_t left, up;
    int count;
  } cases[] = {
      {mvb(4, 4, 1, 0, 0, 1, 0), mvb(4, 4, 1, 0, 0, 1, 2), 2},
      {mvb(4, 4, 1, 0, 0, 1, 0), mvb(4, 4, 1, 0, 0, 1, -1), 1},
      {mvb(4, 4, 1, 0, 0, 1, 2), mvb(4, 4, 1, 0, 0, 1, 2), 1},
      {mvb(0, 0, 0, 0, 0, 0, -1), mvb(0, 0, 0, 0, 0, 0, 0), 2},  // only the second's -1 matches all
      {mvb(0, 0, 0, 0, 0, 0, 2), mvb(0, 0, 0, 0, 0, 0, -1), 1},  // intra above adds nothing
      {mvb(4, 4, 1, 0, 0, 1, 0), mvb(4, 4, 0, 0, 0, 0, 0), 2},
      {mvb(4, 4, 1, 8, 0, 1, 2), mvb(4, 4, 1, 8, 1, 1, 2), 2},
  };
  for (const auto& c : cases) {
    // 16x16 at (16, 32): up and left available, upper right not.
    side_info_t s(256, 256, 0);
    s.at(28, 28).mvb = c.left;  // left_index2
    s.at(12, 44).mvb = c.up;    // up_index2
    mvb_t cand[2];
    int n = get_mv_merge(16, 32, s.width, s.height, 16, s.d.data(), cand);
    EXPECT_EQ(n, c.count) << c.left.dir << " " << c.up.dir;
    EXPECT_TRUE(same(cand[0], c.left));
    if (n == 2) {
      EXPECT_TRUE(same(cand[1], c.up));
    }
  }
}

// Which units supply the candidates, including blocks that cross the frame
// edge (their far units would lie outside the frame or wrap a row).
TEST(MvMerge, CandidateUnits) {
  struct {
    const char* what;
    int width, height, ypos, xpos, size;
    int left[2], up[2];  // luma (y, x); -1 for a zero candidate
  } cases[] = {
      {"upper right preferred", 256, 256, 64, 64, 64, {124, 60}, {60, 128}},
      {"upper without upper right", 256, 256, 16, 32, 16, {28, 28}, {12, 44}},
      {"crosses bottom edge", 256, 200, 192, 64, 64, {192, 60}, {188, 128}},
      {"crosses right edge", 200, 256, 64, 192, 64, {124, 188}, {60, 192}},
      {"no upper", 256, 256, 0, 64, 64, {60, 60}, {-1, -1}},
      {"no left", 256, 256, 64, 0, 64, {-1, -1}, {60, 64}},
  };
  for (const auto& c : cases) {
    side_info_t s(c.width, c.height, 0);
    for (size_t i = 0; i < s.d.size(); i++) s.d[i].mvb = mvb(1, 1, 0, 0, 0, 0, 0);
    if (c.left[0] >= 0) s.at(c.left[0], c.left[1]).mvb = mvb(-8, 4, 1, 0, 0, 1, 0);
    if (c.up[0] >= 0) s.at(c.up[0], c.up[1]).mvb = mvb(12, -4, 0, 0, 0, 0, 0);
    mvb_t cand[2];
    int n = get_mv_merge(c.ypos, c.xpos, c.width, c.height, c.size, s.d.data(), cand);
    const mvb_t want_left = c.left[0] >= 0 ? mvb(-8, 4, 1, 0, 0, 1, 0) : mvb(0, 0, 0, 0, 0, 0, 0);
    const mvb_t want_up = c.up[0] >= 0 ? mvb(12, -4, 0, 0, 0, 0, 0) : mvb(0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(n, 2) << c.what;
    EXPECT_TRUE(same(cand[0], want_left)) << c.what;
    EXPECT_TRUE(same(cand[1], want_up)) << c.what;
  }
}

TEST(MvSkip, OnlyLargestBlocksUseNeighbours) {
  side_info_t s(256, 256, 0);
  for (auto& u : s.d) u.mvb = mvb(4, 4, 1, 0, 0, 1, 0);
  s.at(60, 128).mvb = mvb(-4, 8, 0, 0, 0, 0, 0);
  mvb_t cand[2];
  EXPECT_EQ(get_mv_skip(64, 64, s.width, s.height, 64, s.d.data(), cand), 2);
  EXPECT_TRUE(same(cand[0], mvb(4, 4, 1, 0, 0, 1, 0)));
  EXPECT_TRUE(same(cand[1], mvb(-4, 8, 0, 0, 0, 0, 0)));
  for (int size : {8, 16, 32}) {
    EXPECT_EQ(get_mv_skip(64, 64, s.width, s.height, size, s.d.data(), cand), 1) << size;
    EXPECT_TRUE(same(cand[0], mvb(0, 0, 0, 0, 0, 0, 0))) << size;
  }
}

TEST(BlockContexts, FromLeftAndUpperUnits) {
  struct {
    int left_size, up_size;
    cbp_t left_cbp, up_cbp;
    int split, cbp, index;
  } cases[] = {
      {32, 64, {0, 0, 0}, {0, 0, 0}, 0, 0, 0},
      {16, 32, {1, 0, 0}, {0, 0, 0}, 1, 1, 4},
      {16, 8, {1, 0, 0}, {1, 1, 1}, 2, 2, 8},
      {64, 8, {0, 1, 0}, {0, 0, 1}, 1, 0, 5},
  };
  for (const auto& c : cases) {
    side_info_t s(256, 256, 0);
    s.at(64, 60).size = (uint8_t)c.left_size;
    s.at(64, 60).cbp = c.left_cbp;
    s.at(60, 64).size = (uint8_t)c.up_size;
    s.at(60, 64).cbp = c.up_cbp;
    block_context_t bc{};
    find_block_contexts(64, 64, s.height, s.width, 32, s.d.data(), &bc, 1);
    EXPECT_EQ(bc.split, c.split);
    EXPECT_EQ(bc.cbp, c.cbp);
    EXPECT_EQ(bc.index, c.index);
  }
}

TEST(BlockContexts, OffAtFrameEdgesOrWhenDisabled) {
  struct {
    int ypos, xpos, size, enable;
  } cases[] = {
      {0, 64, 32, 1},   {64, 0, 32, 1},  {64, 224, 32, 1},  // right edge reached
      {224, 64, 32, 1}, {64, 64, 32, 0},
  };
  side_info_t s(256, 256, 0);
  for (const auto& c : cases) {
    block_context_t bc{};
    find_block_contexts(c.ypos, c.xpos, s.height, s.width, c.size, s.d.data(), &bc, c.enable);
    EXPECT_EQ(bc.split, -1) << c.ypos << "," << c.xpos;
    EXPECT_EQ(bc.cbp, -1) << c.ypos << "," << c.xpos;
    EXPECT_EQ(bc.index, -1) << c.ypos << "," << c.xpos;
  }
}

namespace {

// Two copies of the side information over a few frames of random
// quadtrees: one with every unit recorded, one with only the units that
// parsing reads (record_deblock_edges). Every read the parse makes, in
// coding order, must find the same in both; the codes recorded alone must
// equal those recorded with the whole records.
struct edge_check_t {
  int width, height;
  std::mt19937& rng;
  std::vector<deblock_data_t> full, edges;
  // The codes recorded with the whole records, and alone (record_deblock_codes).
  std::vector<deblock_code_t> codes, own_codes;
  int reads = 0, far_reads = 0;  // far: the left rule that lands half a frame away
  bool trial = false;  // a try that runs out of data: edges and own codes only, no reads checked

  edge_check_t(int w, int h, std::mt19937& r) : width(w), height(h), rng(r) {
    full.resize((size_t)(w / 4) * (size_t)(h / 4));
    codes.resize(full.size());
    own_codes.resize(full.size());
    for (auto& u : full)
      for (size_t b = 0; b < sizeof u; b++) reinterpret_cast<uint8_t*>(&u)[b] = (uint8_t)rng();
    edges = full;
  }

  void same_reads(int size, int ypos, int xpos, bool fits) {
    SCOPED_TRACE(testing::Message() << "block " << size << " at " << ypos << "," << xpos);
    block_context_t ca{}, cb{};
    find_block_contexts(ypos, xpos, height, width, size, full.data(), &ca, 1);
    find_block_contexts(ypos, xpos, height, width, size, edges.data(), &cb, 1);
    ASSERT_EQ(0, std::memcmp(&ca, &cb, sizeof ca));
    mvb_t ma[2] = {}, mb[2] = {};
    const int na = get_mv_merge(ypos, xpos, width, height, size, full.data(), ma);
    ASSERT_EQ(na, get_mv_merge(ypos, xpos, width, height, size, edges.data(), mb));
    ASSERT_EQ(0, std::memcmp(ma, mb, (size_t)na * sizeof(mvb_t)));
    if (!fits) return;  // blocks across the border are skipped: no vector to predict
    const mv_t pa = get_mv_pred(ypos, xpos, width, height, size, full.data());
    const mv_t pb = get_mv_pred(ypos, xpos, width, height, size, edges.data());
    ASSERT_EQ(pa.x, pb.x);
    ASSERT_EQ(pa.y, pb.y);
    reads++;
    if (ypos == 0 && xpos > 0 && !get_downleft_available(ypos, xpos, size, height)) far_reads++;
  }

  void block(int size, int ypos, int xpos) {
    pred_data_t pd{};
    pd.mode = (block_mode_t)(rng() % 5);
    pd.PBpart = pd.mode == MODE_INTER ? (int)(rng() % 4) : PART_NONE;
    // Small vectors too, about the filter's threshold of 3.
    const int range = rng() % 2 ? 64 : 10;
    auto mv = [&] { return mv_t{(int16_t)((int)(rng() % range) - range / 2), (int16_t)((int)(rng() % range) - range / 2)}; };
    for (int q = 0; q < 4; q++) {
      const bool own = pd.PBpart != PART_NONE || q == 0;
      pd.mv_arr0[q] = own ? mv() : pd.mv_arr0[0];
      pd.mv_arr1[q] = own ? mv() : pd.mv_arr1[0];
    }
    pd.ref_idx0 = (int)(rng() % 4);
    pd.ref_idx1 = (int)(rng() % 4);
    pd.dir = pd.mode == MODE_INTRA ? -1 : (rng() % 2 ? 2 : 0);
    const cbp_t cbp{(int)(rng() % 2), (int)(rng() % 2), (int)(rng() % 2)};
    const bool tb_split = rng() % 2;
    const block_pos_t bp{(uint16_t)ypos, (uint16_t)xpos, (uint8_t)size, (uint8_t)std::min(size, width - xpos),
                         (uint8_t)std::min(size, height - ypos)};
    if (!trial) record_deblock_data(full.data(), width, bp, pd, cbp, tb_split, codes.data());
    record_deblock_edges(edges.data(), width, bp, pd, cbp, tb_split);
    record_deblock_codes(own_codes.data(), width, bp, pd, cbp, tb_split);
  }

  void node(int size, int ypos, int xpos) {
    if (ypos >= height || xpos >= width) return;
    const bool fits = ypos + size <= height && xpos + size <= width;
    if (!trial) same_reads(size, ypos, xpos, fits);
    if (::testing::Test::HasFatalFailure()) return;
    if (size > 8 && (!fits ? rng() % 4 != 0 : rng() % 5 < 2)) {
      const int h = size / 2;
      node(h, ypos, xpos);
      node(h, ypos + h, xpos);
      node(h, ypos, xpos + h);
      node(h, ypos + h, xpos + h);
    } else {
      block(size, ypos, xpos);
    }
  }

  void frame() {
    for (int y = 0; y < height && !::testing::Test::HasFatalFailure(); y += 64)
      for (int x = 0; x < width && !::testing::Test::HasFatalFailure(); x += 64) node(64, y, x);
    for (int r = 0; r < height / 64; r++)
      for (int c = 0; c < width / 64; c++)
        ASSERT_EQ(clpf_eligible(full.data(), width, 64 * r, 64 * c), clpf_eligible(edges.data(), width, 64 * r, 64 * c))
            << "superblock " << r << "," << c;
    ASSERT_EQ(0, std::memcmp(codes.data(), own_codes.data(), codes.size() * sizeof(deblock_code_t)));
  }

  // Other blocks over the first superblocks of a frame, then the top
  // lines put back as they were, as the decoder undoes a try that ran out
  // of data; the codes are left as the try wrote them.
  void failed_try(int superblocks) {
    const size_t keep = std::min(edges.size(), (size_t)(SIDE_INFO_READ_AHEAD_LINES / 4) * (size_t)(width / 4));
    const std::vector<deblock_data_t> saved(edges.begin(), edges.begin() + (std::ptrdiff_t)keep);
    trial = true;
    for (int y = 0, n = 0; y < height && n < superblocks; y += 64)
      for (int x = 0; x < width && n < superblocks; x += 64, n++) node(64, y, x);
    trial = false;
    std::copy(saved.begin(), saved.end(), edges.begin());
  }
};

}  // namespace

TEST(SideInformation, ParsingReadsOnlyRecordedEdges) {
  // Narrow pictures put the far left unit inside the block itself; border
  // blocks, the top 32 lines and the frame that follows are all covered.
  const unsigned seed = test_seed("side information edges");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Width 200 takes the far unit of a 64x64 block past the row's end into
  // the next one; 136x32 has far reads by 32x32 blocks. 72x40 has none.
  const int sizes[][2] = {{72, 40}, {136, 32}, {128, 128}, {200, 136}, {328, 264}, {1920, 1080}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    edge_check_t check(s[0], s[1], rng);
    for (int f = 0; f < (s[0] > 1000 ? 3 : 12); f++) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      check.frame();
      if (HasFatalFailure()) return;
    }
    if (s[0] != 72) {
      EXPECT_GT(check.far_reads, 0);
    }
  }
}

// A try that ran out of data wrote blocks of its own over some of the
// frame; the next try reads the same as if it had not happened once only
// the top lines are put back, and it writes every code anew.
TEST(SideInformation, FailedTryNeedsOnlyTheTopLinesBack) {
  const unsigned seed = test_seed("side information after a failed try");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const int sizes[][2] = {{136, 32}, {200, 136}, {328, 264}, {1920, 1080}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    edge_check_t check(s[0], s[1], rng);
    const int superblocks = ((s[0] + 63) / 64) * ((s[1] + 63) / 64);
    for (int f = 0; f < (s[0] > 1000 ? 3 : 10); f++) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      // Tries that end anywhere in the frame, and one after its last superblock.
      for (int t = 0; t < 2; t++) check.failed_try(1 + (int)(rng() % (unsigned)superblocks));
      check.failed_try(superblocks);
      check.frame();
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(check.far_reads, 0);
  }
}
