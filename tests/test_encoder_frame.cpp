// Frame encoding: the frame's Lagrange multiplier and the reference update.
#include <gtest/gtest.h>

#include <cstring>

#include "common/quant.h"
#include "enc/encode_frame.h"
#include "enc/quantize.h"
#include "helper_encoder.h"

using namespace vuro;
using vuro_test::enc_fixture;
using vuro_test::fill_texture;

TEST(FrameEncoding, LambdaByFrameTypeAndReferenceRotation) {
  enc_fixture f(64, 64, {"-lambda_coeffI", "0.5", "-lambda_coeffP", "2", "-lambda_coeffB", "3"});
  // Coding order I 0, P 2, B 1, each from its own picture.
  const struct {
    frame_type_t type;
    int num_ref, frame_num, qp;
    double coeff;
  } frames[] = {{I_FRAME, 0, 0, 30, 0.5}, {P_FRAME, 1, 2, 27, 2.0}, {B_FRAME, 2, 1, 33, 3.0}};
  for (const auto& fr : frames) {
    fill_texture(f.orig.y, 64, 64, 64, (uint32_t)(5 + fr.frame_num));
    std::memset(f.orig.u, 90 + fr.frame_num, 32 * 32);
    std::memset(f.orig.v, 150 - fr.frame_num, 32 * 32);
    f.start_frame(fr.type, fr.qp, fr.num_ref, fr.frame_num);
    yuv_frame_t* before[17];
    std::memcpy(before, f.ei.ref, sizeof(before));

    encode_frame(&f.ei);

    EXPECT_EQ(f.ei.frame_info.lambda, fr.coeff * squared_lambda_QP[fr.qp]) << fr.frame_num;
    // The oldest buffer becomes entry 0 and holds this frame; the others shift by one.
    EXPECT_EQ(f.ei.ref[0], before[16]);
    for (int i = 1; i < 17; i++) EXPECT_EQ(f.ei.ref[i], before[i - 1]) << i;
    const yuv_frame_t* r = f.ei.ref[0];
    EXPECT_EQ(r->frame_num, fr.frame_num);
    for (int y = 0; y < 64; y++)
      ASSERT_EQ(std::memcmp(r->y + r->offset_y + y * r->stride_y, f.rec.y + y * 64, 64), 0) << y;
  }
  EXPECT_EQ(f.ei.ref[0]->frame_num, 1);
  EXPECT_EQ(f.ei.ref[1]->frame_num, 2);
  EXPECT_EQ(f.ei.ref[2]->frame_num, 0);
}
