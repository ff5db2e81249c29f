#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/deblock.h"
#include "common/simd.h"
#include "helper_seed.h"

using namespace vuro;

namespace {

deblock_data_t unit(block_mode_t mode, int size = 8) {
  deblock_data_t u;
  std::memset(&u, 0, sizeof u);
  u.mode = mode;
  u.size = (uint8_t)size;
  u.mvb.dir = mode == MODE_INTRA ? -1 : 0;
  return u;
}

// A picture with its side information; along/across address samples so
// that one test body covers vertical edges and, transposed, horizontal ones.
struct scene_t {
  int w, h;
  bool transposed;
  yuv_frame_t f;
  std::vector<deblock_data_t> dd;
  scene_t(int width, int height, bool t = false)
      : w(width), h(height), transposed(t), dd((height / 4) * (width / 4), unit(MODE_INTER)) {
    create_yuv_frame(&f, w, h, 0, 0, 0, 0);
  }
  uint8_t& y(int across, int along) {
    return transposed ? f.y[across * f.stride_y + along] : f.y[along * f.stride_y + across];
  }
  uint8_t& c(uint8_t* plane, int across, int along) {
    return transposed ? plane[across * f.stride_c + along] : plane[along * f.stride_c + across];
  }
  deblock_data_t& u(int across4, int along4) {
    return transposed ? dd[across4 * (w / 4) + along4] : dd[along4 * (w / 4) + across4];
  }
  // Luma value lo before column (or row) e and hi from it on; chroma alike
  // at e/2.
  void step(int e, int lo, int hi) {
    for (int a = 0; a < h; a++)
      for (int x = 0; x < w; x++) y(x, a) = (uint8_t)(x < e ? lo : hi);
    for (uint8_t* p : {f.u, f.v})
      for (int a = 0; a < h / 2; a++)
        for (int x = 0; x < w / 2; x++) c(p, x, a) = (uint8_t)(x < e / 2 ? lo : hi);
  }
  void run(uint8_t qp) {
    deblock_frame_y(&f, dd.data(), w, h, qp);
    deblock_frame_uv(&f, dd.data(), w, h, chroma_qp[qp]);
  }
};

part_t swap_part(part_t p) { return p == PART_VER ? PART_HOR : p == PART_HOR ? PART_VER : p; }

}  // namespace

TEST(Deblock, StrengthTables) {
  // beta: 0 below 16, qp - 10 up to 28, 2 qp - 38 above.
  for (int qp = 0; qp < 52; qp++) {
    int beta = qp < 16 ? 0 : qp <= 28 ? qp - 10 : 2 * qp - 38;
    EXPECT_EQ(beta_table[qp], beta) << "qp " << qp;
  }
  // tc: runs of equal values, given by the last index of each run.
  const struct {
    int last, tc;
  } runs[] = {{17, 0},  {26, 1},  {30, 2},  {34, 3},  {37, 4},  {39, 5},  {41, 6},  {42, 7},
              {43, 8},  {45, 9},  {47, 10}, {49, 11}, {51, 12}, {53, 13}, {55, 14}};
  int index = 0;
  for (const auto& r : runs)
    for (; index <= r.last; index++) EXPECT_EQ(tc_table[index], r.tc) << "index " << index;
  EXPECT_EQ(index, 56);
}

TEST(Deblock, EdgeRulesInBothDirections) {
  const deblock_data_t inter = unit(MODE_INTER), intra = unit(MODE_INTRA);
  auto with = [](deblock_data_t u, auto change) {
    change(u);
    return u;
  };
  using line4 = std::array<int, 4>;
  using line2 = std::array<int, 2>;
  const line4 luma_tc3 = {101, 103, 107, 109}, luma_tc1 = {100, 101, 109, 110};
  const line4 luma_none = {100, 100, 110, 110};
  const line2 chroma_tc3 = {103, 107}, chroma_tc1 = {101, 109}, chroma_none = {100, 110};
  struct edge_case_t {
    const char* name;
    deblock_data_t p, q;
    uint8_t qp;
    line4 luma;    // p1 p0 q0 q1 after filtering
    line2 chroma;  // p0 q0
    int edge = 16;
  } cases[] = {
      {"zero vectors, no residual", inter, inter, 32, luma_none, chroma_none},
      {"q vector x0 = 4", inter, with(inter, [](auto& u) { u.mvb.x0 = 4; }), 32, luma_tc3, chroma_none},
      {"p vector y1 = -4", with(inter, [](auto& u) { u.mvb.y1 = -4; }), inter, 32, luma_tc3, chroma_none},
      {"vector components of 3", with(inter, [](auto& u) { u.mvb.x0 = 3; u.mvb.y0 = -3; }),
       with(inter, [](auto& u) { u.mvb.x1 = -3; u.mvb.y1 = 3; }), 32, luma_none, chroma_none},
      {"luma residual on p", with(inter, [](auto& u) { u.cbp.y = 1; }), inter, 32, luma_tc3, chroma_none},
      {"chroma residual only", with(inter, [](auto& u) { u.cbp.u = u.cbp.v = 1; }), inter, 32, luma_none,
       chroma_none},
      {"intra q", inter, intra, 32, luma_tc3, chroma_tc3},
      {"intra p, qp 18", intra, inter, 18, luma_tc1, chroma_tc1},
      {"intra, qp 17: tc 0", intra, intra, 17, luma_none, chroma_none},
      {"intra, qp 15: beta 0", intra, intra, 15, luma_none, chroma_none},
      {"inside a 32x32 intra block", unit(MODE_INTRA, 32), unit(MODE_INTRA, 32), 32, luma_none, chroma_none},
      {"32x32 intra, split transform", unit(MODE_INTRA, 32),
       with(unit(MODE_INTRA, 32), [](auto& u) { u.tb_split = 1; }), 32, luma_tc3, chroma_none},
      {"32x32, partition across the edge", inter,
       with(unit(MODE_INTER, 32), [](auto& u) { u.cbp.y = 1; u.pb_part = PART_VER; }), 32, luma_tc3, chroma_none},
      {"32x32, partition along the edge", inter,
       with(unit(MODE_INTER, 32), [](auto& u) { u.cbp.y = 1; u.pb_part = PART_HOR; }), 32, luma_none, chroma_none},
      {"32x32, quad partition", inter,
       with(unit(MODE_INTER, 32), [](auto& u) { u.cbp.y = 1; u.pb_part = PART_QUAD; }), 32, luma_tc3, chroma_none},
      {"only the q block decides interior", unit(MODE_INTRA, 32), intra, 32, luma_tc3, chroma_tc3},
      {"16x16, split transform, 8 in", unit(MODE_INTRA, 16),
       with(unit(MODE_INTRA, 16), [](auto& u) { u.tb_split = 1; }), 32, luma_tc3, chroma_none, 24},
  };
  for (bool transposed : {false, true})
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + (transposed ? ", horizontal edge" : ", vertical edge"));
      scene_t s(48, 48, transposed);
      s.step(tc.edge, 100, 110);
      const int pu = tc.edge / 4 - 1, qu = tc.edge / 4;
      for (int a = 0; a < 12; a++) {
        s.u(pu, a) = tc.p;
        s.u(qu, a) = tc.q;
        if (transposed) {
          s.u(pu, a).pb_part = swap_part(tc.p.pb_part);
          s.u(qu, a).pb_part = swap_part(tc.q.pb_part);
        }
      }
      s.run(tc.qp);
      for (int a = 0; a < 48; a++)
        for (int x = 0; x < 48; x++) {
          int want = x < tc.edge - 2 ? 100 : x >= tc.edge + 2 ? 110 : tc.luma[x - tc.edge + 2];
          ASSERT_EQ(s.y(x, a), want) << "luma across " << x << " along " << a;
        }
      for (uint8_t* p : {s.f.u, s.f.v})
        for (int a = 0; a < 24; a++)
          for (int x = 0; x < 24; x++) {
            int ce = tc.edge / 2;
            int want = x < ce - 1 ? 100 : x >= ce + 1 ? 110 : tc.chroma[x - ce + 1];
            ASSERT_EQ(s.c(p, x, a), want) << "chroma across " << x << " along " << a;
          }
    }
}

TEST(Deblock, LineFilterSteps) {
  struct {
    std::array<uint8_t, 4> in;
    int tc;
    std::array<uint8_t, 4> luma, chroma;
  } cases[] = {
      // delta -3: the half step truncates towards zero
      {{100, 105, 100, 100}, 3, {99, 102, 103, 101}, {100, 103, 102, 100}},
      {{100, 100, 110, 110}, 3, {101, 103, 107, 109}, {100, 103, 107, 110}},
      {{0, 255, 0, 255}, 12, {0, 243, 12, 255}, {0, 243, 12, 255}},
      {{255, 0, 255, 0}, 12, {255, 12, 243, 0}, {255, 12, 243, 0}},
      {{100, 101, 100, 100}, 3, {100, 100, 101, 100}, {100, 101, 100, 100}},  // rounding differs
  };
  for (const auto& c : cases) {
    // Two lines at pitch 8, the second across a column, so step and pitch
    // both count.
    uint8_t row[8], col[40];
    for (int k = 0; k < 4; k++) row[2 + k] = col[8 + 8 * k] = c.in[k];
    deblock_dsp().luma_lines(row + 4, 1, 0, 1, c.tc);
    deblock_dsp().luma_lines(col + 24, 8, 1, 1, c.tc);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(row[2 + k], c.luma[k]) << "luma row, tc " << c.tc << " sample " << k;
      EXPECT_EQ(col[8 + 8 * k], c.luma[k]) << "luma column, tc " << c.tc << " sample " << k;
    }
    for (int k = 0; k < 4; k++) row[2 + k] = c.in[k];
    deblock_dsp().chroma_lines(row + 4, 1, 0, 1, c.tc);
    for (int k = 0; k < 4; k++) EXPECT_EQ(row[2 + k], c.chroma[k]) << "chroma, tc " << c.tc << " sample " << k;
  }
}

TEST(Deblock, ActivityOncePerSegmentAndDecisionPerHalf) {
  // Texture on rows 2 and 5 of a segment stops the whole segment; texture
  // on other rows is not looked at. The two 4-row halves decide on their
  // own: rows 4..7 lie between inter blocks.
  for (int t : {0, 2}) {
    SCOPED_TRACE(t);
    scene_t s(32, 16);
    s.step(16, 100, 110);
    for (int r : {t, t + 3}) s.y(14, r) = 87;  // |p1 - p0| = 13 on two rows of the first segment
    for (int a = 0; a < 4; a++) s.u(4, a) = unit(MODE_INTRA);
    s.u(4, 1) = unit(MODE_INTER);
    s.run(32);  // beta 26: d = 26 stops the segment
    for (int r = 0; r < 16; r++) {
      if (r == t || r == t + 3) continue;
      bool filtered = r >= 8 || (t == 0 && r < 4);
      EXPECT_EQ(s.y(15, r), filtered ? 103 : 100) << "row " << r;
      EXPECT_EQ(s.y(16, r), filtered ? 107 : 110) << "row " << r;
    }
  }
}

TEST(Deblock, LastGridLinesAndBordersStay) {
  // All intra, a step at every grid line of a 32x24 picture: only the
  // luma edges at columns 8 and 16 and row 8 are filtered (24 = width - 8,
  // 16 = height - 8), chroma likewise at half those positions.
  scene_t s(32, 24);
  for (auto& u : s.dd) u = unit(MODE_INTRA);
  for (int r = 0; r < 24; r++)
    for (int x = 0; x < 32; x++) s.y(x, r) = (uint8_t)((x / 8 + r / 8) % 2 ? 110 : 100);
  for (uint8_t* p : {s.f.u, s.f.v})
    for (int r = 0; r < 12; r++)
      for (int x = 0; x < 16; x++) s.c(p, x, r) = (uint8_t)((x / 4 + r / 4) % 2 ? 110 : 100);
  const std::vector<uint8_t> y0(s.f.y, s.f.y + 32 * 24), u0(s.f.u, s.f.u + 16 * 12);
  s.run(32);
  auto in = [](int v, std::initializer_list<int> set) {
    for (int e : set)
      if (v == e) return true;
    return false;
  };
  for (int r = 0; r < 24; r++)
    for (int x = 0; x < 32; x++) {
      bool ver = in(x, {6, 7, 8, 9, 14, 15, 16, 17}), hor = in(r, {6, 7, 8, 9});
      bool changed = s.f.y[r * 32 + x] != y0[r * 32 + x];
      if (!ver && !hor) {
        EXPECT_FALSE(changed) << "luma " << x << "," << r;
      }
      if ((in(x, {7, 8, 15, 16}) && !hor) || (in(r, {7, 8}) && !ver)) {
        EXPECT_TRUE(changed) << "luma " << x << "," << r;
      }
    }
  for (int r = 0; r < 12; r++)
    for (int x = 0; x < 16; x++) {
      bool ver = in(x, {3, 4, 7, 8}), hor = in(r, {3, 4});
      bool changed = s.f.u[r * 16 + x] != u0[r * 16 + x];
      EXPECT_EQ(changed, ver || hor) << "chroma " << x << "," << r;
    }
}

TEST(Deblock, VerticalEdgesBeforeHorizontal) {
  // Steps of 10 across column 8 above row 8, 2 below it, 6 across row 8 on
  // the left: at the crossing the result depends on the order.
  scene_t s(24, 24);
  for (auto& u : s.dd) u = unit(MODE_INTRA);
  for (int r = 0; r < 24; r++)
    for (int x = 0; x < 24; x++) s.y(x, r) = (uint8_t)(r < 8 ? (x < 8 ? 100 : 110) : (x < 8 ? 106 : 104));
  s.run(32);
  const int col7[4] = {103, 104, 104, 105}, col8[4] = {107, 106, 106, 105};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(s.y(7, 6 + k), col7[k]) << "row " << 6 + k;
    EXPECT_EQ(s.y(8, 6 + k), col8[k]) << "row " << 6 + k;
  }
}

TEST(Deblock, RecordKeepsWhetherEachPlaneHasResidual) {
  // The encoder passes counts as cbp values; a unit keeps a byte of each,
  // so a count of 256 must still read as coded (not wrap to 0), and the
  // unit's code says strong.
  const int width = 16;
  std::vector<deblock_data_t> dd(4 * 4);
  std::vector<deblock_code_t> codes(dd.size());
  pred_data_t pd;
  std::memset(&pd, 0, sizeof pd);
  pd.mode = MODE_INTER;
  const struct {
    cbp_t cbp;
    int y, u, v;
  } cases[] = {{{256, 0, 3}, 1, 0, 1}, {{0, 1000, 0}, 0, 1, 0}, {{0, 0, 0}, 0, 0, 0}, {{1, 1, 1}, 1, 1, 1}};
  for (const auto& c : cases) {
    record_deblock_data(dd.data(), width, block_pos_t{0, 0, 16, 16, 16}, pd, c.cbp, false, codes.data());
    for (size_t i = 0; i < dd.size(); i++) {
      SCOPED_TRACE(testing::Message() << "cbp " << c.cbp.y << "," << c.cbp.u << "," << c.cbp.v << " unit " << i);
      EXPECT_EQ(dd[i].cbp.y > 0, c.y == 1);
      EXPECT_EQ(dd[i].cbp.u > 0, c.u == 1);
      EXPECT_EQ(dd[i].cbp.v > 0, c.v == 1);
      EXPECT_EQ((codes[i].flags & DEBLOCK_STRONG) != 0, c.y == 1);
    }
  }
}

TEST(Deblock, RecordsHoldTheBlock) {
  // Random blocks of every size, cut short at the picture's edge or not,
  // read back through the fields: each unit has its quarter's vectors and
  // the block's other values, the units around keep their fill, and the
  // codes are those made from the records.
  const unsigned seed = test_seed("unit records");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int W = 96, H = 80, UW = W / 4;
  for (int iter = 0; iter < 400; iter++) {
    const int size = 8 << (iter % 4), full = size / 4;
    const int rows = iter % 3 ? full : 2 * (1 + (int)(rng() % (full / 2)));
    const int cols = iter % 5 ? full : 2 * (1 + (int)(rng() % (full / 2)));
    const int ypos = 4 * (int)(rng() % (H / 4 - full + 1)), xpos = 4 * (int)(rng() % (UW - full + 1));
    pred_data_t pd;
    std::memset(&pd, 0, sizeof pd);
    pd.mode = (block_mode_t)(rng() % 5);
    pd.PBpart = (int)(rng() % 4);
    pd.ref_idx0 = (int)(rng() % 16);
    pd.ref_idx1 = (int)(rng() % 16);
    const int dirs[] = {-1, 0, 2};
    pd.dir = dirs[rng() % 3];
    for (int q = 0; q < 4; q++) {
      pd.mv_arr0[q] = mv_t{(int16_t)rng(), (int16_t)rng()};
      pd.mv_arr1[q] = rng() % 2 ? pd.mv_arr0[q] : mv_t{(int16_t)rng(), (int16_t)(rng() % 9 - 4)};
    }
    const cbp_t cbp{(int32_t)(rng() % 5) - 2, (int32_t)(rng() % 3) * 300 - 300, (int32_t)(rng() % 2)};
    const bool tb_split = rng() % 2;
    std::vector<deblock_data_t> dd((size_t)UW * (H / 4));
    std::vector<deblock_code_t> codes(dd.size()), made(dd.size());
    std::memset(dd.data(), 0x5a, dd.size() * sizeof(deblock_data_t));
    std::memset(codes.data(), 0xa5, codes.size() * sizeof(deblock_code_t));
    const block_pos_t bp{(uint16_t)ypos, (uint16_t)xpos, (uint8_t)size, (uint8_t)(4 * cols), (uint8_t)(4 * rows)};
    record_deblock_data(dd.data(), W, bp, pd, cbp, tb_split, codes.data());
    SCOPED_TRACE(testing::Message() << "iter " << iter << " size " << size << " rows " << rows << " cols " << cols);
    deblock_data_t fill;
    std::memset(&fill, 0x5a, sizeof fill);
    std::vector<deblock_data_t> expect(dd.size(), fill);
    for (int m = 0; m < rows; m++)
      for (int n = 0; n < cols; n++) {
        const int q = 2 * (m >= size / 8) + (n >= size / 8);
        deblock_data_t& e = expect[(size_t)(ypos / 4 + m) * UW + xpos / 4 + n];
        std::memset(&e, 0, sizeof e);
        e.mvb = mvb_t{pd.mv_arr0[q].x, pd.mv_arr0[q].y, pd.ref_idx0, pd.mv_arr1[q].x, pd.mv_arr1[q].y, pd.ref_idx1, pd.dir};
        e.mode = pd.mode;
        e.cbp = cbp;
        e.size = (uint8_t)size;
        e.tb_split = tb_split;
        e.pb_part = pd.mode == MODE_INTER ? (part_t)pd.PBpart : PART_NONE;
      }
    deblock_codes(expect.data(), W, 0, H, made.data());
    for (size_t i = 0; i < dd.size(); i++) {
      const int m = (int)(i / UW) - ypos / 4, n = (int)(i % UW) - xpos / 4;
      const bool inside = m >= 0 && m < rows && n >= 0 && n < cols;
      if (inside) {
        ASSERT_EQ(0, std::memcmp(&codes[i], &made[i], sizeof made[i])) << "code of unit " << i;
      }
      if (!inside) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&dd[i]);
        ASSERT_TRUE(std::all_of(b, b + sizeof dd[i], [](uint8_t x) { return x == 0x5a; })) << "unit " << i;
        continue;
      }
      const deblock_data_t &u = dd[i], &e = expect[i];
      const mvb_t a = u.mvb, b = e.mvb;
      ASSERT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1) << "vectors of unit " << i;
      ASSERT_TRUE(a.ref_idx0 == b.ref_idx0 && a.ref_idx1 == b.ref_idx1 && a.dir == b.dir) << "unit " << i;
      ASSERT_EQ(u.mode, e.mode);
      ASSERT_EQ(u.pb_part, e.pb_part);
      ASSERT_EQ(u.tb_split, e.tb_split);
      ASSERT_EQ(u.size, e.size);
      ASSERT_TRUE(u.cbp.y == e.cbp.y && u.cbp.u == e.cbp.u && u.cbp.v == e.cbp.v) << "unit " << i;
    }
  }
}

TEST(Deblock, RejectsQpOutsideTable) {
  scene_t s(16, 16);
  EXPECT_THROW(deblock_frame_y(&s.f, s.dd.data(), 16, 16, 52), fatal_error);
  EXPECT_THROW(deblock_frame_uv(&s.f, s.dd.data(), 16, 16, 52), fatal_error);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Samples around the edges of the kernel tests by kind: random (mostly too
// active), smooth (mostly filtered), extremes, activity near beta.
void fill_edge_samples(uint8_t* a, size_t n, int kind, std::mt19937& rng) {
  const int base = (int)(rng() % 200);
  for (size_t i = 0; i < n; i++) {
    switch (kind) {
      case 0: a[i] = (uint8_t)rng(); break;
      case 1: a[i] = (uint8_t)(base + rng() % 5); break;
      case 2: a[i] = (uint8_t)(rng() & 1 ? 255 : 0); break;
      default: a[i] = (uint8_t)(base + rng() % 40);
    }
  }
}
}  // namespace

TEST(DeblockKernels, RowFormsMatchPlain) {
  // Whole horizontal edges, luma and chroma: every count of segments up to
  // two steps and a tail, side decisions per half at random, beta on both
  // sides of the activity, in place with the rows around the edge as a
  // guard (only the two rows on each side may change).
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
  const unsigned seed = test_seed("deblock row kernel");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int S = 80, ROWS = 12;
  for (int kind = 0; kind < 4; kind++)
    for (int iter = 0; iter < 300; iter++) {
      uint8_t a[S * ROWS], b[S * ROWS];
      fill_edge_samples(a, sizeof a, kind, rng);
      std::memcpy(b, a, sizeof a);
      const int n = 1 + iter % 9;
      uint8_t side[18];
      for (int k = 0; k < 2 * n; k++) side[k] = (uint8_t)(rng() % 3 == 0 ? 0 : 1 + rng() % 2);
      const int beta = (int)(rng() % 65), tc = (int)(rng() % 15);
      deblock_luma_row_c(a + 6 * S + 4, S, side, n, beta, tc);
      deblock_luma_row_avx2(b + 6 * S + 4, S, side, n, beta, tc);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "kind " << kind << " segments " << n << " beta " << beta << " tc "
                                                 << tc;
      // Chroma: up to two steps of eight 4-sample segments and a tail, a
      // side byte each, on the same samples.
      const int cn = 1 + iter % 18;
      uint8_t cside[18];
      for (int k = 0; k < cn; k++) cside[k] = (uint8_t)(rng() % 3 == 0 ? 0 : 2);
      deblock_chroma_row_c(a + 6 * S + 4, S, cside, cn, tc);
      deblock_chroma_row_avx2(b + 6 * S + 4, S, cside, cn, tc);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "chroma kind " << kind << " segments " << cn << " tc " << tc;
    }
}

TEST(DeblockKernels, ColumnFormMatchesPlain) {
  // Vertical luma edges of one band of 8 lines: one to nine edges (pairs
  // and an odd last one), 8 or more columns apart at random, side
  // decisions per half at random, beta on both sides of the activity; the
  // band sits between guard lines, all compared with the plain form's.
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
  const unsigned seed = test_seed("deblock column kernel");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int S = 160, ROWS = 12;
  for (int kind = 0; kind < 4; kind++)
    for (int iter = 0; iter < 300; iter++) {
      uint8_t a[S * ROWS], b[S * ROWS];
      fill_edge_samples(a, sizeof a, kind, rng);
      std::memcpy(b, a, sizeof a);
      const int n = 1 + iter % 9;
      int cols[9];
      uint8_t side[18];
      for (int k = 0, j = 8; k < n; k++, j += 8 + 8 * (int)(rng() % 2)) {
        cols[k] = j;
        side[2 * k] = (uint8_t)(rng() % 3 == 0 ? 0 : 1);
        side[2 * k + 1] = (uint8_t)(k % 4 == 3 || rng() % 3 ? 1 : 0);
      }
      const int beta = (int)(rng() % 65), tc = (int)(rng() % 15);
      deblock_luma_cols_c(a + 2 * S, S, cols, side, n, beta, tc);
      deblock_luma_cols_avx2(b + 2 * S, S, cols, side, n, beta, tc);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "kind " << kind << " edges " << n << " beta " << beta << " tc "
                                                 << tc;
    }
}

TEST(DeblockKernels, SideInformationStoreMatchesPlain) {
  // Every block shape in use, border blocks cut short in either direction,
  // quarter records and codes of random bytes; the arrays around the block
  // are a guard that must keep its fill.
  if (!(cpu_flags() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
  const unsigned seed = test_seed("side information store");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int UW = 20, UH = 18;
  for (int size : {8, 16, 32, 64})
    for (int iter = 0; iter < 20; iter++) {
      const int half = size / 8, full = size / 4;
      const int rows = iter < 10 ? full : 1 + (int)(rng() % full), cols = iter % 2 ? full : 1 + (int)(rng() % full);
      deblock_data_t q[4];
      deblock_code_t c[4];
      std::vector<uint8_t> bytes(sizeof q + sizeof c);
      for (auto& b : bytes) b = (uint8_t)rng();
      std::memcpy(q, bytes.data(), sizeof q);
      std::memcpy(c, bytes.data() + sizeof q, sizeof c);
      std::vector<deblock_data_t> da(UW * UH), db(UW * UH);
      std::vector<deblock_code_t> ca(UW * UH), cb(UW * UH);
      for (auto* v : {&da, &db}) std::memset(v->data(), 0x5a, v->size() * sizeof(deblock_data_t));
      for (auto* v : {&ca, &cb}) std::memset(v->data(), 0xa5, v->size() * sizeof(deblock_code_t));
      const int at = UW + 1;
      // Every third call stores no codes.
      deblock_store_units_c(da.data() + at, iter % 3 ? ca.data() + at : nullptr, UW, q, c, half, rows, cols);
      deblock_store_units_avx2(db.data() + at, iter % 3 ? cb.data() + at : nullptr, UW, q, c, half, rows, cols);
      SCOPED_TRACE(testing::Message() << "size " << size << " rows " << rows << " cols " << cols);
      ASSERT_EQ(0, std::memcmp(da.data(), db.data(), da.size() * sizeof(deblock_data_t)));
      ASSERT_EQ(0, std::memcmp(ca.data(), cb.data(), ca.size() * sizeof(deblock_code_t)));
      // The plain form puts each quarter where it belongs.
      for (int m = 0; m < rows; m++)
        for (int n = 0; n < cols; n++)
          ASSERT_EQ(0, std::memcmp(&da[at + m * UW + n], &q[2 * (m >= half) + (n >= half)], sizeof(deblock_data_t)))
              << "unit " << m << "," << n;
    }
}

TEST(DeblockKernels, VectorFormsMatchPlain) {
  if (!(cpu_flags() & CPU_SSE41)) GTEST_SKIP() << "no SSE4.1";
  const unsigned seed = test_seed("deblock kernels");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  using kernel_t = void (*)(uint8_t*, int, int, int, int);
  const struct {
    const char* name;
    kernel_t plain, vec;
  } kernels[] = {{"luma", deblock_luma_lines_c, deblock_luma_lines_sse41},
                 {"chroma", deblock_chroma_lines_c, deblock_chroma_lines_sse41}};
  constexpr int S = 24;  // pitch of an 8x8 area around the edge, with margins
  for (const auto& k : kernels)
    for (int kind = 0; kind < 4; kind++)
      for (int iter = 0; iter < 200; iter++) {
        uint8_t a[S * S], b[S * S];
        for (auto& v : a) {
          switch (kind) {
            case 0: v = (uint8_t)rng(); break;                   // random
            case 1: v = 77; break;                               // flat
            case 2: v = (uint8_t)(rng() & 1 ? 255 : 0); break;   // extremes
            default: v = (uint8_t)(120 + rng() % 9);             // small steps around the rounding
          }
        }
        std::memcpy(b, a, sizeof a);
        int tc = iter % 15;
        bool vertical = iter & 1;
        uint8_t* qa = a + 8 * S + 8;
        uint8_t* qb = b + 8 * S + 8;
        int step = vertical ? 1 : S, pitch = vertical ? S : 1;
        // Luma also takes eight lines at once.
        const int lines = k.plain == deblock_luma_lines_c && (iter & 2) ? 8 : 4;
        k.plain(qa, step, pitch, lines, tc);
        k.vec(qb, step, pitch, lines, tc);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << k.name << " kind " << kind << " tc " << tc << " lines " << lines
                                                  << (vertical ? " vertical" : " horizontal");
      }
}
#endif
