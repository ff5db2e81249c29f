// Quadtree and mode decisions: trial orders and their tie rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "enc/encode_block.h"
#include "enc/encode_frame.h"
#include "enc/mode_decision.h"
#include "helper_encoder.h"

using namespace vuro;
using vuro_test::enc_fixture;
using vuro_test::fill_texture;

TEST(SuperblockQp, TrialOrderTiesAndRange) {
  const struct {
    int qp, max_delta;
    std::vector<uint32_t> costs;  // by trial, lowest QP first
    std::vector<int> tried;
    int chosen;
  } cases[] = {
      {30, 2, {500, 500, 500}, {28, 29, 30}, 28},  // equal costs keep the lowest QP
      {30, 2, {500, 499, 499}, {28, 29, 30}, 29},
      {30, 1, {700, 600}, {29, 30}, 30},
      {1, 3, {5, 9}, {0, 1}, 0},                    // never below 0
      {20, 2, {1u << 30, 1u << 30, 0xffffffffu}, {18, 19, 20}, 20},  // none below 2^30: frame QP
      {20, 0, {7}, {20}, 20},
  };
  for (auto& c : cases) {
    std::vector<int> tried;
    int chosen = search_superblock_qp(c.qp, c.max_delta, [&](int q) {
      tried.push_back(q);
      return c.costs[tried.size() - 1];
    });
    EXPECT_EQ(tried, c.tried) << c.qp << " " << c.max_delta;
    EXPECT_EQ(chosen, c.chosen) << c.qp << " " << c.max_delta;
  }
}

TEST(ModeDecision, InterTransformChoicesBySpeed) {
  const struct {
    int speed, part, max_tb, lo, hi;
  } cases[] = {
      {0, PART_NONE, 2, -1, 1}, {0, PART_NONE, 1, -1, 0}, {0, PART_HOR, 2, -1, 0},
      {1, PART_NONE, 2, 0, 1},  {1, PART_QUAD, 2, 0, 0},  {3, PART_VER, 2, 0, 0},
  };
  for (auto& c : cases) {
    tb_range_t r = inter_tb_range(c.speed, c.part, c.max_tb);
    EXPECT_EQ(r.lo, c.lo) << c.speed << " " << c.part;
    EXPECT_EQ(r.hi, c.hi) << c.speed << " " << c.part;
  }
}

namespace {

int count_units_of_size(const enc_fixture& f, int size) {
  int n = 0;
  for (const deblock_data_t& d : f.deblock_data) n += d.size == size;
  return n;
}

}  // namespace

TEST(ModeDecision, WholeBlockWinsAnEqualSplit) {
  // With lambda 0 a flat picture costs nothing either way: the whole
  // superblock is kept. A textured one is cheaper split.
  for (int textured = 0; textured < 2; textured++) {
    enc_fixture f(64, 64);
    if (textured) {
      fill_texture(f.orig.y, 64, 64, 64, 9);
    } else {
      std::memset(f.orig.y, 128, 64 * 64);
    }
    std::memset(f.orig.u, 128, 32 * 32);
    std::memset(f.orig.v, 128, 32 * 32);
    f.start_frame(I_FRAME, 30, 0);
    f.ei.frame_info.lambda = 0;
    uint32_t cost = process_block(&f.ei, 64, 0, 0, 30);
    // The superblock's first bit is its split flag.
    const int first_bit = f.stream.bytepos ? f.stream.bitstream[0] >> 7 : (int)(f.stream.bitbuf >> 31);
    EXPECT_EQ(first_bit, textured);
    if (!textured) {
      EXPECT_EQ(cost, 0u);
      EXPECT_EQ(count_units_of_size(f, 64), 16 * 16);
      // Split flag 0, then the intra mode and an empty pattern.
      EXPECT_LT(get_bit_pos(&f.stream), 16);
    } else {
      EXPECT_LT(count_units_of_size(f, 64), 16 * 16);
    }
  }
}

TEST(ModeDecision, BorderSuperblockOfAPFrame) {
  // 72x40: the second superblock has 8x40 visible samples. Its right
  // quarters lie outside; the left ones are partial and may be one skip
  // block each; every visible unit is coded and nothing else is touched.
  enc_fixture f(72, 40);
  fill_texture(f.orig.y, 72, 40, 72, 2);
  std::memset(f.orig.u, 100, 36 * 20);
  std::memset(f.orig.v, 140, 36 * 20);
  f.set_reference(0, f.orig, 0);
  f.start_frame(P_FRAME, 30, 1);
  uint32_t cost = process_block(&f.ei, 64, 0, 64, 30);
  EXPECT_LT(cost, 1u << 28);
  for (int r = 0; r < 10; r++) {
    const deblock_data_t& d = f.deblock_data[(size_t)(r * 18 + 16)];
    EXPECT_GT(d.size, 0) << r;
    if (d.size > 8) {
      EXPECT_EQ(d.mode, MODE_SKIP) << r;
    }
  }
  EXPECT_EQ(f.deblock_data[0].size, 0);  // the first superblock is untouched
}

TEST(ModeDecision, IntraChoicesAndBipredNeedsTwoReferences) {
  // 10 intra modes with intra_rdo: planar and up-right are never chosen.
  {
    enc_fixture f(64, 64, {"-intra_rdo", "1"});
    fill_texture(f.orig.y, 64, 64, 64, 4);
    f.start_frame(I_FRAME, 27, 0);
    f.ei.frame_info.num_intra_modes = 10;
    process_block(&f.ei, 64, 0, 0, 27);
    alignas(32) yuv_block_t org, rec;
    for (int y = 8; y < 64; y += 16) {
      for (int x = 8; x < 64; x += 16) {
        block_info_t bi{};
        block_context_t ctx{-1, -1, -1, -1, -1};
        bi.block_pos = block_pos_t{(uint16_t)y, (uint16_t)x, 8, 8, 8};
        bi.org_block = &org;
        bi.rec_block = &rec;
        bi.block_context = &ctx;
        bi.max_num_tb_part = bi.max_num_pb_part = 1;
        copy_frame_to_block(&org, &f.orig, &bi.block_pos);
        mv_t cand[4] = {};
        mode_decision_rdo(&f.ei, &bi, cand);
        EXPECT_EQ(bi.pred_data.mode, MODE_INTRA);
        EXPECT_NE(bi.pred_data.intra_mode, MODE_PLANAR);
        EXPECT_NE(bi.pred_data.intra_mode, MODE_UPRIGHT);
      }
    }
  }
  // One reference: no bi-prediction even when it is enabled.
  enc_fixture f(64, 64, {"-enable_bipred", "1", "-max_num_ref", "2"});
  fill_texture(f.orig.y, 64, 64, 64, 6);
  f.set_reference(0, f.orig, 0);
  f.start_frame(P_FRAME, 30, 1);
  process_block(&f.ei, 64, 0, 0, 30);
  for (const deblock_data_t& d : f.deblock_data) EXPECT_NE(d.mode, MODE_BIPRED);
}
