/*
 * Runs pieces of the block and frame decoder on small prepared inputs and compares the results
 * with values obtained another way: from simpler calls of the same routine, from a second frame
 * laid out differently, or from a formula for the expected sample. The block tests that need
 * decoder state zero a decoder_info_t and fill in just the fields they use. The last test decodes
 * a generated stream instead and hooks the frame decoder, so that the reference list can be
 * inspected after each frame. What the hook finds travels through one shared log, which has to be
 * reset before decoding starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dec/decoder_context.h"
#include "common/common_frame.h"
#include "dec/decode_block.h"
#include "dec/decode_frame.h"
#include "apps/dec_app.h"
#include "apps/frame_writer.h"
#include "dec/getbits.h"
#include "dec/dec_state.h"
#include "helper_seed.h"
#include "tests/helper_stream_gen.h"
#include "tests/helper_syntax.h"

using namespace vuro;
using vuro_test::test_reader;

namespace {

// Start value for a grid of side information: a unit that still has size 99 after the calls was
// left alone, so stray writes outside a block show up as well as missing ones.
deblock_data_t marked_unit() {
  deblock_data_t u;
  std::memset(&u, 0, sizeof u);
  u.size = 99;  // no block writes this
  return u;
}

}  // namespace

TEST(DecodeBlock, SplitTransformPlacesQuartersInRasterOrder) {
  // Quarter k of a split residual is the k-th run of coefficients, decoded
  // on its own and placed at row (k >> 1) * h, column (k & 1) * h.
  std::mt19937 rng(test_seed("DecodeBlock.SplitTransformPlacesQuartersInRasterOrder"));
  for (int size : {8, 16, 32}) {
    SCOPED_TRACE(size);
    const int h = size / 2;
    std::vector<int16_t> coeff(size * size);
    std::vector<uint8_t> pred(size * size), rec(size * size);
    // The remainder is made signed before 4 is taken off, which gives coefficients from -4 to 4.
    for (auto& c : coeff) c = (int16_t)((int)(rng() % 9) - 4);
    for (auto& p : pred) p = (uint8_t)(rng() % 256);
    decode_and_reconstruct_block(rec.data(), size, size, 30, pred.data(), coeff.data(), 1);
    for (int k = 0; k < 4; k++) {
      // For size 16, h is 8: quarter 2 starts at row 8, column 0 and owns coefficients 128 to 191,
      // quarter 3 starts at row 8, column 8 and owns 192 to 255.
      const int r0 = (k >> 1) * h, c0 = (k & 1) * h;
      std::vector<uint8_t> qpred(h * h), qrec(h * h);
      // The prediction is laid out as the whole block with stride size, so a quarter is gathered
      // row by row; its coefficients are already consecutive and need one range copy.
      for (int r = 0; r < h; r++) std::memcpy(&qpred[r * h], &pred[(r0 + r) * size + c0], h);
      std::vector<int16_t> run(coeff.begin() + k * h * h, coeff.begin() + (k + 1) * h * h);
      // The last argument is 0 here and 1 above: the unsplit path, at half the size and the same
      // quantizer, serves as the reference for the split one.
      decode_and_reconstruct_block(qrec.data(), h, h, 30, qpred.data(), run.data(), 0);
      for (int r = 0; r < h; r++)
        for (int c = 0; c < h; c++)
          ASSERT_EQ(rec[(r0 + r) * size + c0 + c], qrec[r * h + c]) << "quarter " << k << " at " << r << "," << c;
    }
  }
}

TEST(DecodeBlock, SideInformationTakesEachUnitsQuarter) {
  // A 16x16 block with four vectors: each 4x4 unit records the vector of
  // the quarter that holds it; a 32x32 block at the right border of a
  // 48-wide picture records only its 16 visible columns.
  const int width = 48, height = 32;
  // 8 rows of 12 units, row by row, one unit for each 4x4 samples.
  std::vector<deblock_data_t> dd((height / 4) * (width / 4), marked_unit());
  decoder_info_t di;
  std::memset(&di, 0, sizeof di);
  di.deblock_data = dd.data();
  di.width = width;
  di.height = height;

  block_info_dec_t quad;
  std::memset(&quad, 0, sizeof quad);
  // Row 16, column 0, size 16, wholly visible: unit rows 4 to 7 and unit columns 0 to 3.
  quad.block_pos = {16, 0, 16, 16, 16};
  quad.pred_data.mode = MODE_INTER;
  quad.pred_data.PBpart = PART_QUAD;
  for (int q = 0; q < 4; q++) {
    // Every component differs between quarters and between the two lists, so a swapped index
    // cannot pass: quarter 3 holds (13, 23) and (33, 43).
    quad.pred_data.mv_arr0[q] = {(int16_t)(10 + q), (int16_t)(20 + q)};
    quad.pred_data.mv_arr1[q] = {(int16_t)(30 + q), (int16_t)(40 + q)};
  }
  quad.pred_data.ref_idx0 = quad.pred_data.ref_idx1 = 1;
  quad.tb_split = 0;
  quad.cbp = {1, 0, 0};
  copy_deblock_data(&di, &quad);

  block_info_dec_t border;
  std::memset(&border, 0, sizeof border);
  // The size stays 32 while the visible width is 16. The recorded size must be the full 32, the
  // units written only those of the visible width.
  border.block_pos = {0, 32, 32, 16, 32};
  border.pred_data.mode = MODE_INTRA;
  border.pred_data.PBpart = PART_QUAD;  // not an inter block: no partition recorded
  border.pred_data.dir = -1;
  border.tb_split = 1;
  border.cbp = {1, 1, 1};
  copy_deblock_data(&di, &border);

  for (int m = 0; m < height / 4; m++)
    for (int n = 0; n < width / 4; n++) {
      SCOPED_TRACE(testing::Message() << "unit row " << m << " column " << n);
      const deblock_data_t& u = dd[m * (width / 4) + n];
      if (n < 4 && m >= 4 && m < 8) {
        // Unit row 6, column 1 lies in the lower left quarter: q = 2 * 1 + 0 = 2, so x0 must be
        // 12.
        int q = 2 * (m >= 6) + (n >= 2);
        EXPECT_EQ(u.size, 16);
        EXPECT_EQ(u.pb_part, PART_QUAD);
        EXPECT_EQ(u.tb_split, 0);
        EXPECT_EQ(u.mvb.x0, 10 + q);
        EXPECT_EQ(u.mvb.y0, 20 + q);
        EXPECT_EQ(u.mvb.x1, 30 + q);
        EXPECT_EQ(u.mvb.y1, 40 + q);
      } else if (n >= 8) {
        EXPECT_EQ(u.size, 32);
        EXPECT_EQ(u.mode, MODE_INTRA);
        EXPECT_EQ(u.pb_part, PART_NONE);
        EXPECT_EQ(u.tb_split, 1);
        EXPECT_EQ(u.mvb.dir, -1);
      } else {
        // Columns 4 to 7, and the four unit rows above the first block, belong to neither block
        // and must keep the mark.
        EXPECT_EQ(u.size, 99);
      }
    }
}

TEST(DecodeBlock, UprightEdgePastThePictureWrapsInAPaddedFrame) {
  // A frame without margin continues the row above past the right edge
  // in the block's own first row (or its last sample above, where that row
  // is not reconstructed yet); a padded frame, whatever its margin holds,
  // must predict the same. 136 wide: the 64x64 block at column 64 reads
  // columns up to 191, the 32x32 block at column 96 up to 159; 72 wide,
  // the 64x64 block at column 0 wraps onto itself.
  const int H = 136;
  std::mt19937 rng(test_seed("DecodeBlock.UprightEdgePastThePictureWrapsInAPaddedFrame"));
  // Each block lies wholly inside its picture, so the visible width and height set below equal its
  // size; only the edge samples it reads can lie outside.
  struct { int W, size, ypos, xpos; } blocks[] = {
      {136, 64, 64, 64}, {136, 32, 64, 96}, {136, 32, 32, 64}, {136, 16, 64, 112}, {72, 64, 64, 0}};
  for (const auto& b : blocks)
    for (intra_mode_t mode : {MODE_UPRIGHT, MODE_UPUPRIGHT}) {
      const int W = b.W;
      SCOPED_TRACE(std::to_string(W) + " wide, " + std::to_string(b.size) + " at " + std::to_string(b.ypos) + "," +
                   std::to_string(b.xpos) + ", mode " + std::to_string((int)mode));
      yuv_frame_t plain, padded;
      create_yuv_frame(&plain, W, H, 0, 0, 0, 0);
      create_yuv_frame(&padded, W, H, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
      // Fills margins and picture alike. The picture part is copied to the plain frame below, so
      // the two frames differ only in what surrounds the picture.
      for (uint8_t* p = padded.y; p < padded.y + (size_t)padded.stride_y * (H + 2 * PADDING_Y); p++) *p = (uint8_t)rng();
      // One loop covers both chroma planes, which relies on V following U directly in memory.
      for (uint8_t* p = padded.u; p < padded.u + 2 * (size_t)padded.stride_c * (H / 2 + 2 * PADDING_UV); p++)
        *p = (uint8_t)rng();
      // Borrows the padded frame's memory with pointers moved to the first picture sample, so that
      // row and column 0 mean the same place as in the plain frame. It owns nothing and is not
      // closed.
      yuv_frame_t view;
      view.y = padded.y + padded.offset_y;
      view.u = padded.u + padded.offset_c;
      view.v = padded.v + padded.offset_c;
      view.width = W;
      view.height = H;
      view.stride_y = padded.stride_y;
      view.stride_c = padded.stride_c;
      for (int r = 0; r < H; r++) std::memcpy(plain.y + r * W, view.y + r * view.stride_y, W);
      for (int r = 0; r < H / 2; r++) {
        std::memcpy(plain.u + r * (W / 2), view.u + r * view.stride_c, W / 2);
        std::memcpy(plain.v + r * (W / 2), view.v + r * view.stride_c, W / 2);
      }
      block_info_dec_t bi;
      std::memset(&bi, 0, sizeof bi);
      bi.block_pos.ypos = (uint16_t)b.ypos;
      bi.block_pos.xpos = (uint16_t)b.xpos;
      bi.block_pos.size = bi.block_pos.bwidth = bi.block_pos.bheight = (uint8_t)b.size;
      bi.pred_data.mode = MODE_INTRA;
      bi.pred_data.intra_mode = mode;
      for (yuv_frame_t* f : {&plain, &view}) {
        // A fresh state for each frame leaves rec as the only difference between the two runs.
        decoder_info_t di{};
        di.width = W;
        di.height = H;
        di.rec = f;
        reconstruct_decoded_block(&di, bi, 30);
      }
      for (int r = 0; r < b.size; r++)
        for (int c = 0; c < b.size; c++)
          ASSERT_EQ(view.y[(b.ypos + r) * view.stride_y + b.xpos + c], plain.y[(b.ypos + r) * W + b.xpos + c])
              << "luma " << r << "," << c;
      for (int r = 0; r < b.size / 2; r++)
        for (int c = 0; c < b.size / 2; c++) {
          // The same chroma sample in both layouts: i steps by the padded stride, j by the bare
          // picture width.
          const int i = (b.ypos / 2 + r) * view.stride_c + b.xpos / 2 + c, j = (b.ypos / 2 + r) * (W / 2) + b.xpos / 2 + c;
          ASSERT_EQ(view.u[i], plain.u[j]) << "U " << r << "," << c;
          ASSERT_EQ(view.v[i], plain.v[j]) << "V " << r << "," << c;
        }
      close_yuv_frame(&plain);
      close_yuv_frame(&padded);
    }
}

TEST(DecodeBlock, SkipBlockAtRightBorder) {
  // 64x64 skip block at column 64 of a 72x40 picture, displayed as frame
  // 4: only its 8 x 40 visible samples of the reconstruction and 2 x 10
  // units of side information are written. Every neighbour carries the
  // vector (4, 0), one sample to the right, which a reference shown later
  // than the current frame takes mirrored.
  const int width = 72, height = 40;
  // The current frame is displayed as 4. A reference shown as 4 itself counts as not later, so its
  // vector is not mirrored; 5 is the first that is.
  const struct {
    int ref_display, shift;
  } cases[] = {{0, 1}, {3, 1}, {4, 1}, {5, -1}, {8, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reference displayed as " << c.ref_display);
    deblock_data_t neighbour;
    std::memset(&neighbour, 0, sizeof neighbour);
    neighbour.mode = MODE_INTER;
    neighbour.size = 8;
    neighbour.mvb.x0 = neighbour.mvb.x1 = 4;
    std::vector<deblock_data_t> dd((height / 4) * (width / 4), neighbour);
    yuv_frame_t pic, rec, refs[17];
    create_yuv_frame(&pic, width, height, 0, 0, 0, 0);
    create_yuv_frame(&rec, width, height, 0, 0, 0, 0);
    // Horizontal neighbours differ by 7 modulo 256, so a prediction shifted by a wrong number of
    // samples cannot match by accident.
    for (int i = 0; i < width * height; i++) pic.y[i] = (uint8_t)(i * 7 + 3);
    for (int i = 0; i < width * height / 4; i++) pic.u[i] = (uint8_t)(i * 5 + 1), pic.v[i] = (uint8_t)(i * 3 + 2);
    // Has to precede the making of the references: they take their display number from this
    // picture, and the direction of the vector depends on it.
    pic.frame_num = c.ref_display;
    std::memset(rec.y, 9, width * height);
    std::memset(rec.u, 9, width * height / 4);
    std::memset(rec.v, 9, width * height / 4);
    rec.frame_num = 4;

    test_reader reader(std::vector<uint8_t>(8, 0));  // candidate 0: the left neighbour
    decoder_info_t di;
    std::memset(&di, 0, sizeof di);
    // All 17 entries hold the same picture and display number, so the outcome does not depend on
    // which buffer the reference index leads to.
    for (int i = 0; i < 17; i++) {
      create_yuv_frame(&refs[i], width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
      create_reference_frame(&refs[i], &pic);
      di.ref[i] = &refs[i];
    }
    di.rec = &rec;
    di.stream = reader.get();
    di.deblock_data = dd.data();
    di.width = width;
    di.height = height;
    di.mode = MODE_SKIP;
    di.frame_info.frame_type = P_FRAME;
    di.frame_info.qp = di.frame_info.qpb = 30;
    di.frame_info.num_ref = 1;
    di.frame_info.decode_order_frame_num = 1;
    di.frame_info.display_frame_num = 4;
    decode_block(&di, 64, 0, 64);

    for (int m = 0; m < height / 4; m++)
      for (int n = 0; n < width / 4; n++) {
        const deblock_data_t& u = dd[m * (width / 4) + n];
        // Column 64 is unit column 64 / 4 = 16, which leaves units 16 and 17 of the 18 in a row.
        bool inside = n >= 16;
        ASSERT_EQ(u.size, inside ? 64 : 8) << "unit " << m << "," << n;
        if (inside) {
          ASSERT_EQ(u.mode, MODE_SKIP);
          // The vector is stored as the neighbour had it, even in the cases where the prediction
          // used it mirrored.
          ASSERT_EQ(u.mvb.x0, 4);
          ASSERT_EQ(u.mvb.y0, 0);
          ASSERT_EQ(u.mvb.dir, 0);
        }
      }
    for (int r = 0; r < height; r++)
      for (int x = 0; x < width; x++) {
        bool inside = x >= 64;
        // With shift 1, column 71 would read column 72, which the reference margin fills with the
        // last sample, hence the clamp to 71. With shift -1, column 64 reads column 63, left of
        // the block.
        int from = std::min(std::max(x + c.shift, 0), width - 1);
        ASSERT_EQ(rec.y[r * width + x], inside ? pic.y[r * width + from] : 9) << "luma " << r << "," << x;
      }
    for (int r = 0; r < height / 2; r++)
      for (int x = 0; x < width / 2; x++) {
        bool inside = x >= 32;
        int i = r * (width / 2) + x;
        // Inside the block no chroma value is checked: one luma sample is half a chroma sample, so
        // no single source sample gives the answer.
        if (!inside) {
          ASSERT_EQ(rec.u[i], 9) << "U " << r << "," << x;
          ASSERT_EQ(rec.v[i], 9) << "V " << r << "," << x;
        }
      }
    close_yuv_frame(&pic);
    close_yuv_frame(&rec);
    for (auto& r : refs) close_yuv_frame(&r);
  }
}

namespace {

struct rotation_log_t {
  int frames = 0;
  bool ok = true;
  std::string fault;
};
// Shared because the hook receives nothing but the decoder state and has no other way to report to
// the test.
rotation_log_t rotation_log;

// Keeps the first fault only, since later ones usually follow from it. The text must be stored
// before ok is cleared, as ok decides whether to store it.
void fail_rotation(const std::string& what) {
  if (rotation_log.ok) rotation_log.fault = what + " after frame " + std::to_string(rotation_log.frames);
  rotation_log.ok = false;
}

// Decodes one frame and checks what the reference update left behind.
void decode_and_check_references(decoder_info_t* di) {
  // The pointers are saved first because decode_frame reorders the list in place; comparing
  // addresses shows that buffers are reused rather than replaced.
  yuv_frame_t* before[17];
  std::copy(di->ref, di->ref + 17, before);
  decode_frame(di);
  rotation_log.frames++;
  if (di->ref[0] != before[16]) fail_rotation("ref[0] is not the oldest buffer");
  for (int i = 1; i < 17; i++)
    if (di->ref[i] != before[i - 1]) fail_rotation("ref[" + std::to_string(i) + "] did not move up");
  const yuv_frame_t& ref = *di->ref[0];
  const yuv_frame_t& rec = *di->rec;
  if (ref.frame_num != rec.frame_num) fail_rotation("frame_num not copied");
  const int w = di->width, h = di->height;
  for (int r = -PADDING_Y; r < h + PADDING_Y; r++)
    for (int c = -PADDING_Y; c < w + PADDING_Y; c++) {
      // Clamping names the picture sample that a margin position must repeat: in a picture 72
      // wide, column 75 expects column 71 and column -3 expects column 0.
      int rr = std::min(std::max(r, 0), h - 1), cc = std::min(std::max(c, 0), w - 1);
      // The reference's y points at the start of its margin and needs offset_y, while rec is
      // indexed from its first picture sample. The first mismatch ends the check of this frame.
      if (ref.y[ref.offset_y + r * ref.stride_y + c] != rec.y[rr * rec.stride_y + cc])
        return fail_rotation("luma margin");
    }
  for (int r = -PADDING_UV; r < h / 2 + PADDING_UV; r++)
    for (int c = -PADDING_UV; c < w / 2 + PADDING_UV; c++) {
      int rr = std::min(std::max(r, 0), h / 2 - 1), cc = std::min(std::max(c, 0), w / 2 - 1);
      int i = ref.offset_c + r * ref.stride_c + c, j = rr * rec.stride_c + cc;
      if (ref.u[i] != rec.u[j] || ref.v[i] != rec.v[j]) return fail_rotation("chroma margin");
    }
}

}  // namespace

TEST(DecodeFrame, NewestReferenceFirstWithMargins) {
  // Each decoded frame goes, filtered and padded, into the oldest buffer,
  // which becomes ref[0]; the others move up by one.
  vuro_test::gen_params gp;
  gp.seed = 7;
  gp.seq = vuro_test::gen_sequence(72, 40, vuro_test::GEN_ALL_FLAGS, 7);
  gp.num_frames = 5;
  vuro_test::gen_stream s = vuro_test::generate_stream(gp);
  // The log outlives a test run, so a repeated run would otherwise start with old counts and
  // faults.
  rotation_log = rotation_log_t{};
  app_memory_source src(s.bytes.data(), s.bytes.size());
  frame_writer_t writer;
  FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  // The hook calls decode_frame itself, so the stream is still decoded in full, with the checks
  // added after each frame.
  decode_stream_to(&src, &writer, report,
                   [](vuro_decoder* d) { set_frame_decoder(d, decode_and_check_references); });
  std::fclose(report);
  // Without this count the test would pass if the hook were never called, because ok starts out
  // true.
  EXPECT_EQ(rotation_log.frames, 5);
  EXPECT_TRUE(rotation_log.ok) << rotation_log.fault;
}
