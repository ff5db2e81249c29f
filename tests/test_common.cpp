/*
 * Checks the scan, chroma QP and log2 helpers, the fatal error type, padded frame buffers and raw
 * picture files. Frame tests address a sample as plane offset plus row times stride plus column,
 * so negative rows and columns reach the margins. File tests send a picture through a temporary
 * file and then cut the input short.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/common_block.h"
#include "apps/app_common.h"
#include "common/common_frame.h"

using namespace vuro;

TEST(Tables, ZigzagFollowsRuleAndListing) {
  const uint16_t listing[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
  for (int i = 0; i < 16; i++) EXPECT_EQ(zigzag16[i], listing[i]) << i;
  // Every table is a permutation whose inverse walks the diagonals.
  auto check = [](const uint16_t* t, int n) {
    std::vector<int> seen(n * n, 0);
    // at() throws on an entry of n * n or more, so a bad table fails instead of writing past the
    // vector.
    for (int i = 0; i < n * n; i++) seen.at(t[i])++;
    for (int i = 0; i < n * n; i++) EXPECT_EQ(seen[i], 1);
    EXPECT_EQ(t[1], 1);  // right first
    EXPECT_EQ(t[n], 2);  // then down-left
    EXPECT_EQ(t[n * n - 1], n * n - 1);
  };
  check(zigzag16, 4);
  check(zigzag64, 8);
  check(zigzag256, 16);
  // Index is raster position, value is scan position: from (1,0) at 2 the walk goes to (2,0) at 3,
  // (1,1) at 4 and (0,2) at 5.
  EXPECT_EQ(zigzag64[2 * 8 + 0], 3);
  EXPECT_EQ(zigzag64[0 * 8 + 2], 5);
}

TEST(Tables, ChromaQpAndLog2) {
  EXPECT_EQ(chroma_qp[29], 29);
  EXPECT_EQ(chroma_qp[30], 29);
  EXPECT_EQ(chroma_qp[34], 33);
  EXPECT_EQ(chroma_qp[35], 33);
  EXPECT_EQ(chroma_qp[43], 37);
  EXPECT_EQ(chroma_qp[44], 38);
  EXPECT_EQ(chroma_qp[51], 45);
  EXPECT_EQ(log2i(1), 0u);
  EXPECT_EQ(log2i(2), 1u);
  // Rounds down when the value is no power of two.
  EXPECT_EQ(log2i(3), 1u);
  EXPECT_EQ(log2i(16), 4u);
  EXPECT_EQ(log2i(0xffffffffu), 31u);
}

TEST(Errors, FatalErrorCarriesMessage) {
  try {
    fatalerror("boom");
    FAIL();
  } catch (const fatal_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

TEST(Frame, OddChromaWidthAndPadding) {
  yuv_frame_t f;
  create_yuv_frame(&f, 10, 8, 0, 0, 0, 0);
  EXPECT_EQ(f.stride_y, 10);
  EXPECT_EQ(f.stride_c, 5);
  yuv_frame_t r;
  create_yuv_frame(&r, 10, 8, 96, 96, 48, 48);
  EXPECT_EQ(r.stride_y, 10 + 192);
  // The left margin plus 96 whole rows above: 96 + 96 * 202 = 19488.
  EXPECT_EQ(r.offset_y, 96 + 96 * r.stride_y);
  EXPECT_EQ(r.offset_c, 48 + 48 * r.stride_c);
}

TEST(Frame, ReferenceMarginsEqualNearestSample) {
  yuv_frame_t rec, ref;
  create_yuv_frame(&rec, 8, 8, 0, 0, 0, 0);
  create_yuv_frame(&ref, 8, 8, 96, 96, 48, 48);
  for (int i = 0; i < 64; i++) rec.y[i] = (uint8_t)(i * 3 + 1);
  // U spans 2..107 and V 185..200, so swapped planes cannot pass.
  for (int i = 0; i < 16; i++) rec.u[i] = (uint8_t)(i * 7 + 2), rec.v[i] = (uint8_t)(200 - i);
  rec.frame_num = 5;
  create_reference_frame(&ref, &rec);
  EXPECT_EQ(ref.frame_num, 5);
  // Clamps to the nearest picture sample: row -5, column 9 expects rec.y[0 * 8 + 7], which is 22.
  auto cl = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  for (int r = -96; r < 8 + 96; r++)
    for (int c = -96; c < 8 + 96; c++)
      ASSERT_EQ(ref.y[ref.offset_y + r * ref.stride_y + c], rec.y[cl(r, 7) * 8 + cl(c, 7)]) << r << "," << c;
  for (int r = -48; r < 4 + 48; r++)
    for (int c = -48; c < 4 + 48; c++) {
      ASSERT_EQ(ref.u[ref.offset_c + r * ref.stride_c + c], rec.u[cl(r, 3) * 4 + cl(c, 3)]);
      ASSERT_EQ(ref.v[ref.offset_c + r * ref.stride_c + c], rec.v[cl(r, 3) * 4 + cl(c, 3)]);
    }
}

TEST(Frame, RawFileRoundTripAndShortReads) {
  app_frame_t f, g;
  f.create(16, 8);
  g.create(16, 8);
  for (int i = 0; i < 128; i++) f.plane(0)[i] = (uint8_t)i;
  for (int i = 0; i < 32; i++) f.plane(1)[i] = (uint8_t)(i + 50), f.plane(2)[i] = (uint8_t)(i + 100);
  FILE* tf = std::tmpfile();
  ASSERT_TRUE(tf);
  write_picture(f.view(), tf);
  std::rewind(tf);
  read_picture(&g, tf);
  EXPECT_EQ(f.data, g.data);
  std::fclose(tf);

  // A file that ends inside a plane names that plane.
  const struct {
    // A 16x8 picture takes 128 + 32 + 32 = 192 bytes, so the last case is one byte short.
    size_t bytes;
    const char* msg;
  } cases[] = {{100, "Error reading Y from file"},
               {128 + 10, "Error reading U from file"},
               {128 + 32 + 31, "Error reading V from file"}};
  for (const auto& c : cases) {
    FILE* t = std::tmpfile();
    std::vector<uint8_t> bytes(c.bytes, 7);
    fwrite(bytes.data(), 1, bytes.size(), t);
    std::rewind(t);
    try {
      read_picture(&g, t);
      // Unlike FAIL(), this does not return, so the file is still closed and later cases run.
      ADD_FAILURE() << c.msg;
    } catch (const app_error& e) {
      EXPECT_STREQ(e.what(), c.msg);
    }
    std::fclose(t);
  }
}
