// Encode-then-decode: the decoder's output equals the encoder's
// reconstruction byte for byte, and the report's bits are the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/simd.h"
#include "helper_enc_files.h"
#include "tools/conformance.h"

using namespace vuro;

namespace {

void expect_conformance(const conformance_case_t& c, const std::string& tag) {
  std::string opts;
  for (const std::string& o : c.options) opts += " " + o;
  SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " x" << c.frames << opts
                                  << (c.y4m_input ? " y4m-in" : "") << (c.y4m_output ? " y4m-out" : ""));
  std::string dir = vuro_test::scratch_path("");
  conformance_result_t r = run_conformance(c, dir, tag);
  ASSERT_EQ(r.error, "");
  EXPECT_GT(r.frames, 1);
  EXPECT_EQ(r.rec_bytes, (size_t)r.frames * c.width * c.height * 3 / 2);
  EXPECT_EQ(r.decoded_bytes, r.rec_bytes);
  EXPECT_TRUE(r.identical);
  EXPECT_EQ(r.stream_bytes, (size_t)((r.report_bits + 7) / 8));
}

}  // namespace

// Each row turns tools on together with those they interact with; the
// speeds 2 and 3 keep the sanitizer build quick. The full matrix is the
// conformance_matrix tool.
const conformance_case_t conformance_cases[] = {
    {64, 64, 17, {"-qp", "30", "-encoder_speed", "3"}},
    {72, 40, 17, {"-encoder_speed", "2", "-enable_tb_split", "1", "-enable_pb_split", "1",
                  "-use_block_contexts", "1", "-deblocking", "1", "-clpf", "1"}},
    {72, 40, 9, {"-encoder_speed", "1", "-max_num_ref", "2", "-enable_bipred", "1",
                 "-num_reorder_pics", "1", "-rdoq", "1"}},
    // A group of 16 is coded only once the input holds all of it.
    {64, 64, 32, {"-encoder_speed", "3", "-max_num_ref", "4", "-enable_bipred", "1",
                  "-num_reorder_pics", "15", "-clpf", "1"}},
    {64, 64, 16, {"-encoder_speed", "2", "-max_num_ref", "3", "-enable_bipred", "1",
                 "-num_reorder_pics", "7", "-max_delta_qp", "3", "-qp", "2"}},
    {64, 64, 9, {"-encoder_speed", "3", "-num_reorder_pics", "3", "-max_num_ref", "2",
                 "-max_delta_qp", "1", "-use_block_contexts", "1", "-enable_pb_split", "1"}},
    {200, 104, 5, {"-encoder_speed", "3", "-max_num_ref", "4", "-HQperiod", "4", "-dqpP", "2",
                   "-mqpP", "1.2", "-max_delta_qp", "2", "-early_skip_thr", "1.5"}},
    // Only the value 1 allows the split: other values leave the header's
    // flag clear and no block may signal it.
    {72, 40, 5, {"-encoder_speed", "2", "-enable_tb_split", "2", "-enable_pb_split", "1"}},
    {64, 64, 5, {"-encoder_speed", "3", "-enable_tb_split", "3", "-intra_period", "2"}},
    {176, 144, 3, {"-encoder_speed", "2", "-intra_rdo", "1", "-intra_period", "2",
                   "-enable_tb_split", "1", "-skip", "1", "-deblocking", "0", "-clpf", "1"}},
    // 128 wide: a 64x64 block of the first row takes a vector predictor from
    // inside itself, which must be read before the split trial writes there.
    {128, 64, 9, {"-encoder_speed", "0", "-qp", "40", "-enable_pb_split", "1"}},
    // ... and every superblock QP trial starts from the side information the
    // decoder will see, not from the previous trial's.
    {128, 64, 9, {"-encoder_speed", "1", "-qp", "44", "-max_delta_qp", "1"}},
    {72, 40, 5, {"-encoder_speed", "0", "-enable_pb_split", "1", "-enable_tb_split", "1",
                 "-max_num_ref", "2", "-enable_bipred", "1", "-intra_rdo", "1",
                 "-early_skip_thr", "0.8"},
     true, true},
};

struct EncoderConformance : testing::TestWithParam<int> {};

TEST_P(EncoderConformance, DecodesToTheReconstruction) {
  expect_conformance(conformance_cases[GetParam()], "conf" + std::to_string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Matrix, EncoderConformance,
                         testing::Range(0, (int)(sizeof conformance_cases / sizeof conformance_cases[0])));

TEST(EncoderRate, BitsAndQualityFallAsQpRises) {
  const std::vector<std::vector<std::string>> configs = {
      {"-encoder_speed", "3"},
      {"-encoder_speed", "3", "-num_reorder_pics", "3", "-max_num_ref", "2", "-enable_bipred", "1"},
  };
  for (const auto& cfg : configs) {
    int64_t last_bits = -1;
    double last_psnr = 1e9;
    for (const char* qp : {"22", "27", "32", "37"}) {
      conformance_case_t c{64, 64, 5, cfg};
      c.options.insert(c.options.end(), {"-qp", qp});
      conformance_result_t r = run_conformance(c, vuro_test::scratch_path(""), std::string("rq") + qp);
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.identical) << qp;
      if (last_bits >= 0) {
        EXPECT_LT(r.report_bits, last_bits) << qp;
        EXPECT_LT(r.psnr_y, last_psnr) << qp;
      }
      last_bits = r.report_bits;
      last_psnr = r.psnr_y;
    }
  }
}

TEST(EncoderDeterminism, PlainAndVectorKernelsWriteTheSameStream) {
  conformance_case_t c{72, 40, 5, {"-encoder_speed", "1", "-enable_pb_split", "1", "-enable_tb_split", "1",
                                   "-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "1"}};
  vuro_dsp_init(0);
  conformance_result_t plain = run_conformance(c, vuro_test::scratch_path(""), "plain");
  vuro_dsp_init(1);
  conformance_result_t vector = run_conformance(c, vuro_test::scratch_path(""), "vector");
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(vector.error, "");
  EXPECT_TRUE(plain.identical);
  EXPECT_FALSE(plain.stream.empty());
  EXPECT_TRUE(plain.stream == vector.stream);
}
