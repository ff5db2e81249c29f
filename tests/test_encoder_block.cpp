// Block encoding, its cost, the side information it records, and the
// early skip test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/transform.h"
#include "enc/early_skip.h"
#include "enc/encode_block.h"
#include "helper_encoder.h"

using namespace vuro;
using vuro_test::enc_fixture;
using vuro_test::fill_texture;

TEST(BlockCost, SsdOfThreePlanesPlusRoundedRate) {
  alignas(32) yuv_block_t a, b;
  std::memset(&a, 0, sizeof(a));
  std::memset(&b, 0, sizeof(b));
  // SSD 100 in luma, 10 in each chroma plane (16x16 block, strides 16 and 8).
  b.y[0] = 10;
  b.u[8 * 3 + 1] = 3, b.u[0] = 1;
  b.v[7] = 1, b.v[8] = 3;
  EXPECT_EQ(cost_calc(&a, &b, 16, 16, 16, 7, 2.25), 136u);
  // Only width x height is measured: luma column 15 and V column 7 fall outside.
  b.y[15] = 200;
  EXPECT_EQ(cost_calc(&a, &b, 16, 8, 8, 0, 0.0), 100u + 10u + 9u);
}

TEST(BlockCopies, VisiblePartOnlyAndSideInformationPerQuarter) {
  enc_fixture f(48, 24);
  fill_texture(f.orig.y, 48, 24, 48, 1);
  fill_texture(f.orig.u, 24, 12, 24, 2);
  alignas(32) yuv_block_t blk;
  std::memset(&blk, 0xAB, sizeof(blk));
  const block_pos_t bp{16, 32, 16, 16, 8};  // bottom half outside the picture
  copy_frame_to_block(&blk, &f.orig, &bp);
  EXPECT_EQ(blk.y[7 * 16 + 15], f.orig.y[23 * 48 + 47]);
  EXPECT_EQ(blk.y[8 * 16], 0xAB);
  EXPECT_EQ(blk.u[3 * 8 + 7], f.orig.u[11 * 24 + 23]);
  EXPECT_EQ(blk.u[4 * 8], 0xAB);
  copy_block_to_frame(&f.rec, &blk, &bp);
  EXPECT_EQ(f.rec.y[23 * 48 + 47], f.orig.y[23 * 48 + 47]);

  block_info_t bi{};
  bi.block_pos = bp;
  bi.pred_data.mode = MODE_INTER;
  bi.pred_data.PBpart = PART_QUAD;
  for (int q = 0; q < 4; q++) bi.pred_data.mv_arr0[q] = mv_t{(int16_t)q, (int16_t)(10 * q)};
  bi.pred_data.ref_idx0 = 2;
  bi.tb_param = 1;
  bi.cbp = {1, 1, 1};
  copy_deblock_data(&f.ei, &bi);
  const int w4 = 12;
  auto unit = [&](int y, int x) { return f.deblock_data[(size_t)((y / 4) * w4 + x / 4)]; };
  EXPECT_EQ(unit(16, 32).mvb.x0, 0);
  EXPECT_EQ(unit(16, 40).mvb.x0, 1);
  EXPECT_EQ(unit(20, 44).mvb.y0, 10);
  EXPECT_EQ(unit(20, 44).pb_part, PART_QUAD);
  EXPECT_EQ(unit(20, 44).tb_split, 1);
  EXPECT_EQ(unit(20, 44).size, 16);
  EXPECT_EQ(unit(20, 44).mvb.ref_idx0, 2);
  EXPECT_EQ(unit(12, 44).size, 0);  // above the block: untouched
}

namespace {

// A P frame whose reference 0 is a textured picture and whose input is a
// copy of it: every zero-vector prediction is exact.
struct p_frame : enc_fixture {
  explicit p_frame(int w = 64, int h = 64, const std::vector<const char*>& opt = {}) : enc_fixture(w, h, opt) {
    fill_texture(orig.y, w, h, w, 3);
    fill_texture(orig.u, w / 2, h / 2, w / 2, 4);
    fill_texture(orig.v, w / 2, h / 2, w / 2, 5);
    set_reference(0, orig, 0);
    start_frame(P_FRAME, 30, 1);
  }
};

}  // namespace

TEST(EncodeBlock, SkipAtTheBorderPredictsOnlyVisibleSamples) {
  p_frame f(40, 40);
  alignas(32) yuv_block_t org, rec;
  std::memset(&rec, 0xEE, sizeof(rec));
  block_info_t bi{};
  bi.block_pos = block_pos_t{0, 32, 16, 8, 16};
  bi.org_block = &org;
  bi.rec_block = &rec;
  bi.num_skip_vec = 1;
  bi.max_num_tb_part = bi.max_num_pb_part = 1;
  copy_frame_to_block(&org, &f.orig, &bi.block_pos);
  pred_data_t pd{};
  pd.mode = MODE_SKIP;
  encode_block(&f.ei, &f.stream, &bi, &pd, MODE_SKIP, 0);
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 8; c++) EXPECT_EQ(rec.y[r * 16 + c], f.orig.y[r * 40 + 32 + c]);
    for (int c = 8; c < 16; c++) EXPECT_EQ(rec.y[r * 16 + c], 0xEE);
  }
  EXPECT_EQ(rec.u[7 * 8 + 3], f.orig.u[7 * 20 + 19]);
  EXPECT_EQ(rec.u[7 * 8 + 4], 0xEE);
  EXPECT_EQ(bi.cbp.y + bi.cbp.u + bi.cbp.v, 0);
}

TEST(EncodeBlock, ResidualChoices) {
  p_frame f(64, 64, {"-enable_tb_split", "1"});
  alignas(32) yuv_block_t org, rec;
  block_info_t bi{};
  bi.block_pos = block_pos_t{16, 16, 16, 16, 16};
  bi.org_block = &org;
  bi.rec_block = &rec;
  bi.max_num_tb_part = 2;
  bi.max_num_pb_part = 1;
  copy_frame_to_block(&org, &f.orig, &bi.block_pos);
  // A strong difference in the bottom-right luma quarter.
  for (int r = 8; r < 16; r++)
    for (int c = 8; c < 16; c++) org.y[r * 16 + c] = (uint8_t)(org.y[r * 16 + c] > 128 ? 10 : 250);
  pred_data_t pd{};
  pd.mode = MODE_INTER;

  // No residual: the reconstruction is the prediction, the pattern empty.
  encode_block(&f.ei, &f.stream, &bi, &pd, MODE_INTER, -1);
  EXPECT_EQ(bi.cbp.y + bi.cbp.u + bi.cbp.v, 0);
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) ASSERT_EQ(rec.y[r * 16 + c], f.orig.y[(16 + r) * 64 + 16 + c]);

  // Split: a residual in quarter k alone (0 top-left .. 3 bottom-right)
  // sets bit 3 - k of the plane's mask; without split the pattern is 1.
  alignas(32) uint8_t pblock[256], orig[256], out[256];
  int16_t coeffq[256];
  std::memset(pblock, 100, sizeof(pblock));
  for (int k = 0; k < 4; k++) {
    std::memset(orig, 100, sizeof(orig));
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) orig[((k >> 1) * 8 + r) * 16 + (k & 1) * 8 + c] = 160;
    EXPECT_EQ(encode_and_reconstruct_block(orig, 16, 16, 30, pblock, coeffq, out, P_FRAME, 0, 1, 0, 0), 8 >> k);
    // The quarters' coefficients follow one another in the same order.
    for (int j = 0; j < 4; j++) {
      bool any = false;
      for (int i = 0; i < 64; i++) any |= coeffq[j * 64 + i] != 0;
      EXPECT_EQ(any, j == k) << k << " " << j;
    }
    // Quarters without coefficients reconstruct as their prediction; the
    // coded one comes close to its input.
    for (int i = 0; i < 256; i++) {
      bool in_k = ((i / 16) / 8) * 2 + (i % 16) / 8 == k;
      if (in_k) {
        EXPECT_NEAR(out[i], 160, 6) << k << " " << i;
      } else {
        EXPECT_EQ(out[i], 100) << k << " " << i;
      }
    }
    EXPECT_EQ(encode_and_reconstruct_block(orig, 16, 16, 30, pblock, coeffq, out, P_FRAME, 0, 0, 0, 0), 1);
  }
  std::memset(orig, 100, sizeof(orig));
  EXPECT_EQ(encode_and_reconstruct_block(orig, 16, 16, 30, pblock, coeffq, out, P_FRAME, 0, 1, 0, 0), 0);

  // After a split coding the recorded pattern is (1, 1, 1) whatever was coded.
  encode_block(&f.ei, &f.stream, &bi, &pd, MODE_INTER, 1);
  EXPECT_EQ(bi.cbp.y, 1);
  EXPECT_EQ(bi.cbp.u, 1);
  EXPECT_EQ(bi.cbp.v, 1);
}

TEST(EarlySkip, ThresholdsAtQp22) {
  EXPECT_DOUBLE_EQ(early_skip_step(22), 256.0);
  enc_fixture f(64, 64);
  uint8_t orig[64], pred[64];
  std::memset(pred, 100, sizeof(pred));
  // Chroma 4x4: a flat residual of 2 (DC 256) is not above the limit 256, 3 is.
  const struct {
    int size, v, significant;
  } cases[] = {{4, 2, 0}, {4, -2, 0}, {4, 3, 1}, {4, -3, 1}, {8, 1, 0}, {8, -1, 0}, {8, 2, 1}, {8, -2, 1}};
  for (auto& c : cases) {
    std::memset(orig, 100 + c.v, sizeof(orig));
    EXPECT_EQ(check_early_skip_8x8_block(&f.ei, orig, c.size, c.size, 22, pred, 1.0f), c.significant)
        << c.size << " " << c.v;
  }
  int16_t coeff[16] = {};
  coeff[15] = 257;
  EXPECT_EQ(check_early_skip_transform_coeff(coeff, 22, 4, 1.0), 1);
  coeff[15] = 256;
  EXPECT_EQ(check_early_skip_transform_coeff(coeff, 22, 4, 1.0), 0);
}

TEST(EarlySkip, CandidateSearch) {
  p_frame f(128, 128, {"-early_skip_thr", "1.0"});
  alignas(32) yuv_block_t org, rec;
  block_info_t bi{};
  bi.block_pos = block_pos_t{64, 64, 64, 64, 64};
  bi.org_block = &org;
  bi.rec_block = &rec;
  bi.max_num_tb_part = bi.max_num_pb_part = 1;
  copy_frame_to_block(&org, &f.orig, &bi.block_pos);
  // Two equal zero candidates: both qualify at equal cost, the first wins.
  bi.num_skip_vec = 2;
  bi.mvb_skip[0] = mvb_t{0, 0, 0, 0, 0, 0, 0};
  bi.mvb_skip[1] = mvb_t{0, 0, 0, 0, 0, 0, 0};
  bi.tb_param = -1;
  EXPECT_EQ(search_early_skip_candidates(&f.ei, &bi), 1);
  EXPECT_EQ(bi.pred_data.mode, MODE_SKIP);
  EXPECT_EQ(bi.pred_data.skip_idx, 0);
  EXPECT_EQ(bi.tb_param, 0);

  // A candidate far off leaves a large residual: nothing qualifies and the
  // record is left as it was.
  bi.num_skip_vec = 1;
  bi.mvb_skip[0] = mvb_t{40, 24, 0, 0, 0, 0, 0};
  bi.pred_data.skip_idx = 5;
  bi.tb_param = -1;
  EXPECT_EQ(search_early_skip_candidates(&f.ei, &bi), 0);
  EXPECT_EQ(bi.pred_data.skip_idx, 5);
  EXPECT_EQ(bi.tb_param, -1);
}

TEST(EarlySkip, LargeBlocksAtHighSpeedUseACoarserThreshold) {
  // A flat luma residual of 2 at QP 22 has DC 256; with threshold 1.6 the
  // limit is 0.5 x 1.6 x 256 = 204.8, with 1.3 x 1.6 it is 266.24.
  const struct {
    int size, speed, qualifies;
  } cases[] = {{64, 2, 1}, {64, 1, 0}, {32, 2, 0}};
  for (auto& c : cases) {
    std::string speed = std::to_string(c.speed);
    p_frame f(128, 128, {"-early_skip_thr", "1.6", "-encoder_speed", speed.c_str()});
    f.start_frame(P_FRAME, 22, 1);
    for (int i = 0; i < 128 * 128; i++) f.orig.y[i] = (uint8_t)(f.orig.y[i] < 250 ? f.orig.y[i] + 2 : f.orig.y[i]);
    alignas(32) yuv_block_t org, rec;
    block_info_t bi{};
    bi.block_pos = block_pos_t{0, 0, (uint8_t)c.size, (uint8_t)c.size, (uint8_t)c.size};
    bi.org_block = &org;
    bi.rec_block = &rec;
    copy_frame_to_block(&org, &f.orig, &bi.block_pos);
    pred_data_t pd{};
    pd.mode = MODE_SKIP;
    EXPECT_EQ(check_early_skip_block(&f.ei, &bi, &pd), c.qualifies) << c.size << " speed " << c.speed;
  }
}

// Repeated inter predictions of a block, and their residual codings, come
// from the frame's cache: the codings of a sequence of trials, with repeats,
// evictions, other positions, sizes, QPs and splits, equal those made
// without it.
TEST(EncodeBlock, PredictionCacheKeepsEveryCoding) {
  p_frame plain(64, 64, {"-enable_bipred", "1", "-max_num_ref", "2"});
  p_frame cached(64, 64, {"-enable_bipred", "1", "-max_num_ref", "2"});
  for (p_frame* f : {&plain, &cached}) {
    yuv_frame_t other;
    create_yuv_frame(&other, 64, 64, 0, 0, 0, 0);
    fill_texture(other.y, 64, 64, 64, 9);
    fill_texture(other.u, 32, 32, 32, 8);
    fill_texture(other.v, 32, 32, 32, 7);
    f->set_reference(1, other, 2);
    f->start_frame(B_FRAME, 30, 2, 1);
  }
  auto cache = std::make_unique<inter_pred_cache_t>();
  cached.ei.pred_cache = cache.get();
  struct trial_t {
    int ypos, xpos, size;
    block_mode_t mode;
    int part, dir, ref0, ref1, tb;
    mv_t mv0, mv1;
    int dqp = 0;
  };
  const trial_t trials[] = {
      {0, 0, 16, MODE_SKIP, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_MERGE, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 1, 0, -1, {3, -5}, {}},  // other reference
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, -1, {3, -5}, {}},
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}, -2},  // another QP
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, 1, {3, -5}, {}, -2},  // split
      {0, 0, 16, MODE_MERGE, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_INTER, PART_QUAD, 0, 0, 0, 0, {3, -5}, {}},  // quarters differ
      {0, 0, 16, MODE_BIPRED, PART_NONE, 2, 0, 1, 0, {3, -5}, {-7, 2}},
      {0, 0, 16, MODE_SKIP, PART_NONE, 2, 0, 1, 0, {3, -5}, {-7, 2}},
      {0, 0, 16, MODE_MERGE, PART_NONE, 2, 0, 1, 0, {3, -5}, {-7, 1}},
      {16, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},  // another position
      {0, 0, 32, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},   // another size
      {0, 0, 16, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_SKIP, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {0, 0, 16, MODE_BIPRED, PART_NONE, 2, 0, 1, 0, {3, -5}, {-7, 2}},
      // 8x8: the chroma of the split trial is that of the unsplit one.
      {8, 8, 8, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}},
      {8, 8, 8, MODE_INTER, PART_NONE, 0, 0, 0, 1, {3, -5}, {}},
      {8, 8, 8, MODE_INTER, PART_NONE, 0, 0, 0, 1, {3, -5}, {}, -3},
      {8, 8, 8, MODE_INTER, PART_NONE, 0, 0, 0, 0, {3, -5}, {}, -3},
  };
  for (size_t t = 0; t < sizeof trials / sizeof trials[0]; t++) {
    const trial_t& tr = trials[t];
    uint8_t rec_bytes[2][sizeof(yuv_block_t)];
    int bits[2];
    cbp_t cbp[2];
    int k = 0;
    for (p_frame* f : {&plain, &cached}) {
      alignas(32) yuv_block_t org, rec;
      block_info_t bi{};
      bi.block_pos = block_pos_t{(uint16_t)tr.ypos, (uint16_t)tr.xpos, (uint8_t)tr.size, (uint8_t)tr.size,
                                 (uint8_t)tr.size};
      bi.org_block = &org;
      bi.rec_block = &rec;
      bi.num_skip_vec = bi.num_merge_vec = 1;
      bi.max_num_tb_part = tr.tb > 0 ? 2 : 1;
      bi.max_num_pb_part = 4;
      bi.delta_qp = tr.dqp;
      copy_frame_to_block(&org, &f->orig, &bi.block_pos);
      std::memset(&rec, 0, sizeof rec);
      pred_data_t pd{};
      pd.mode = tr.mode;
      pd.PBpart = tr.part;
      pd.dir = tr.dir;
      pd.ref_idx0 = tr.ref0;
      pd.ref_idx1 = tr.ref1;
      for (int q = 0; q < 4; q++) {
        pd.mv_arr0[q] = mv_t{(int16_t)(tr.mv0.x + (tr.part == PART_QUAD ? q : 0)), tr.mv0.y};
        pd.mv_arr1[q] = tr.mv1;
      }
      if (f == &plain) {
        // Counted only, as the trials do: the same length.
        block_info_t counted = bi;
        alignas(32) yuv_block_t crec;
        counted.rec_block = &crec;
        bits[k] = encode_block(&f->ei, nullptr, &counted, &pd, tr.mode, tr.tb);
        EXPECT_EQ(encode_block(&f->ei, &f->stream, &bi, &pd, tr.mode, tr.tb), bits[k]) << "trial " << t;
      } else {
        bits[k] = encode_block(&f->ei, &f->stream, &bi, &pd, tr.mode, tr.tb);
      }
      // A distortion the coding recorded is the one measured afterwards.
      EXPECT_EQ(cost_calc(&org, &rec, tr.size, tr.size, tr.size, bits[k], 10.0, bi.dist),
                cost_calc(&org, &rec, tr.size, tr.size, tr.size, bits[k], 10.0))
          << "trial " << t << " frame " << k;
      std::memcpy(rec_bytes[k], &rec, sizeof rec);
      cbp[k] = bi.cbp;
      k++;
    }
    EXPECT_EQ(bits[0], bits[1]) << "trial " << t;
    EXPECT_EQ(std::memcmp(rec_bytes[0], rec_bytes[1], sizeof rec_bytes[0]), 0) << "trial " << t;
    EXPECT_EQ(cbp[0].y * 4 + cbp[0].u * 2 + cbp[0].v, cbp[1].y * 4 + cbp[1].u * 2 + cbp[1].v) << "trial " << t;
  }
}
