#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enc/parameters.h"
#include "enc/schedule.h"

using namespace vuro;

namespace {

constexpr uint64_t FRAME_SIZE = 96;  // 8x8 4:2:0

enc_params params_from(std::vector<std::string> args) {
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  auto p = parse_config_params((int)argv.size(), argv.data());
  EXPECT_TRUE(p);
  return p ? *p : enc_params{};
}

struct coded_t {
  int display;
  frame_info_t fi;
  std::vector<int> refs;  // display numbers of the frames ref_array names
};

// Runs the schedule over an input of frames_in_input raw frames.
std::vector<coded_t> run(const enc_params& p, uint64_t frames_in_input) {
  std::vector<coded_t> coded;
  for (int display : coding_order(&p, frames_in_input * FRAME_SIZE, FRAME_SIZE)) {
    coded_t c{display, {}, {}};
    int n = (int)coded.size();
    schedule_frame(&p, display, n, &c.fi);
    for (int r = 0; r < c.fi.num_ref; r++) {
      int e = c.fi.ref_array[r];
      EXPECT_LE(e, MAX_REF_INDEX);
      c.refs.push_back(e < n ? coded[(size_t)(n - 1 - e)].display : -1);
    }
    coded.push_back(c);
  }
  return coded;
}

std::vector<int> ref_list(const frame_info_t& fi) {
  return std::vector<int>(fi.ref_array, fi.ref_array + fi.num_ref);
}

}  // namespace

TEST(Schedule, ReorderedGroupsOfFour) {
  enc_params p = params_from({"-num_reorder_pics", "3", "-max_num_ref", "4", "-n", "13", "-mqpB",
                              "2.0", "-qp", "32"});
  std::vector<coded_t> coded = run(p, 16);
  const int display[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};
  const char types[] = "IPBBBPBBBPBBB";
  // B frames of level 1 derive QP 64, used as 51.
  const int qps[] = {32, 32, 48, 51, 51, 32, 48, 51, 51, 32, 48, 51, 51};
  const std::vector<int> refs[] = {{},           {0},          {1, 0},       {2, 0, 0},
                                   {1, 2, 0, 1}, {3, 4, 1, 2}, {4, 0, 0, 1}, {5, 0, 0, 1},
                                   {1, 2, 0, 1}, {3, 7, 1, 2}};
  ASSERT_EQ(coded.size(), 13u);
  for (size_t i = 0; i < coded.size(); i++) {
    const frame_info_t& fi = coded[i].fi;
    EXPECT_EQ(coded[i].display, display[i]) << i;
    EXPECT_EQ("IPB"[fi.frame_type], types[i]) << i;
    EXPECT_EQ(fi.qp, qps[i]) << i;
    EXPECT_EQ(fi.frame_num, display[i]);
    if (i < 10) {
      EXPECT_EQ(ref_list(fi), refs[i]) << i;
    }
  }
  EXPECT_EQ(coded[2].refs[0], 0);  // frame 2 between 0 and 4
  EXPECT_EQ(coded[2].refs[1], 4);
  EXPECT_EQ(coded[3].refs[0], 0);  // frame 1 between 0 and 2
  EXPECT_EQ(coded[3].refs[1], 2);
  EXPECT_EQ(coded[4].refs[0], 2);  // frame 3 between 2 and 4
  EXPECT_EQ(coded[4].refs[1], 4);
}

TEST(Schedule, FullQualityPeriodWithoutReordering) {
  enc_params p = params_from({"-max_num_ref", "4", "-HQperiod", "4", "-mqpP", "1.25", "-dqpP",
                              "1", "-qp", "32", "-n", "10"});
  std::vector<coded_t> coded = run(p, 20);
  const int qps[] = {32, 41, 41, 41, 32, 41, 41, 41, 32, 41};
  const std::vector<int> refs[] = {{},           {0},          {0, 1},       {0, 2, 1},
                                   {0, 3, 1, 2}, {0, 4, 1, 2}, {0, 1, 2, 3}, {0, 2, 1, 3},
                                   {0, 3, 1, 2}, {0, 4, 1, 2}};
  ASSERT_EQ(coded.size(), 10u);
  for (size_t i = 0; i < coded.size(); i++) {
    EXPECT_EQ(coded[i].display, (int)i);
    EXPECT_EQ(coded[i].fi.frame_type, i == 0 ? I_FRAME : P_FRAME) << i;
    EXPECT_EQ(coded[i].fi.qp, qps[i]) << i;
    EXPECT_EQ(ref_list(coded[i].fi), refs[i]) << i;
  }
}

TEST(Schedule, ReorderedGroupsOfEight) {
  enc_params p = params_from({"-num_reorder_pics", "7", "-max_num_ref", "2", "-n", "17"});
  std::vector<coded_t> coded = run(p, 24);
  struct expect_t {
    int display;
    std::vector<int> refs;
  };
  const expect_t expect[] = {{0, {}},      {8, {0}},     {4, {0, 8}}, {2, {0, 4}}, {6, {4, 8}},
                             {1, {0, 2}},  {3, {2, 4}},  {5, {4, 6}}, {7, {6, 8}}, {16, {8, 0}}};
  ASSERT_GE(coded.size(), 10u);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(coded[i].display, expect[i].display) << i;
    EXPECT_EQ(coded[i].refs, expect[i].refs) << i;
  }
  EXPECT_EQ(coded.size(), 17u);
}

TEST(Schedule, InputLimits) {
  struct tcase {
    std::vector<std::string> args;
    uint64_t input_bytes;
    std::vector<int> order;
  };
  const uint64_t fs = FRAME_SIZE;
  const tcase cases[] = {
      {{"-skip", "10", "-n", "3"}, 20 * fs, {10, 11, 12}},
      {{"-skip", "10", "-n", "5", "-num_reorder_pics", "3", "-max_num_ref", "2"}, 20 * fs,
       {10, 14, 12, 11, 13}},
      // Exactly skip + sub_gop frames: only the first frame is coded.
      {{"-skip", "2", "-num_reorder_pics", "3", "-max_num_ref", "2"}, 6 * fs, {2}},
      {{"-skip", "2", "-num_reorder_pics", "3", "-max_num_ref", "2"}, 6 * fs - 1, {}},
      {{"-n", "5"}, 3 * fs + 95, {0, 1, 2}},
      // Header lengths count: 3 frames behind a 49-byte header and markers.
      {{"-ph", "49", "-fh", "6"}, 49 + 3 * (fs + 6), {0, 1, 2}},
      {{"-ph", "49", "-fh", "6"}, 49 + 3 * (fs + 6) - 1, {0, 1}},
      // Sizes beyond 32 bits.
      {{"-n", "2"}, (uint64_t)1 << 33, {0, 1}},
  };
  for (const tcase& c : cases) {
    enc_params p = params_from(c.args);
    EXPECT_EQ(coding_order(&p, c.input_bytes, FRAME_SIZE), c.order) << c.args[0] << " " << c.input_bytes;
  }

  enc_params p = params_from({"-skip", "10"});
  frame_info_t fi{};
  schedule_frame(&p, 10, 0, &fi);
  EXPECT_EQ(fi.frame_num, 0);
  EXPECT_EQ(fi.frame_type, I_FRAME);
  EXPECT_EQ(fi.num_ref, 0);
}

TEST(Schedule, IntraPeriodAndModes) {
  enc_params p = params_from({"-intra_period", "8", "-max_num_ref", "2", "-n", "17"});
  std::vector<coded_t> coded = run(p, 17);
  for (size_t i = 0; i < coded.size(); i++)
    EXPECT_EQ(coded[i].fi.frame_type, i % 8 == 0 ? I_FRAME : P_FRAME) << i;
  EXPECT_EQ(coded[8].fi.num_ref, 2);  // listed, though no block uses them

  struct tcase {
    const char* intra_rdo;
    const char* speed;
    int modes_i, modes_p;
  };
  const tcase cases[] = {{"0", "0", 4, 4}, {"1", "0", 10, 10}, {"1", "1", 10, 4}, {"1", "-1", 10, 10}};
  for (const tcase& c : cases) {
    enc_params q = params_from({"-intra_rdo", c.intra_rdo, "-encoder_speed", c.speed});
    frame_info_t fi{};
    schedule_frame(&q, 0, 0, &fi);
    EXPECT_EQ(fi.num_intra_modes, c.modes_i) << c.intra_rdo << c.speed;
    schedule_frame(&q, 1, 1, &fi);
    EXPECT_EQ(fi.num_intra_modes, c.modes_p) << c.intra_rdo << c.speed;
  }
}

TEST(Schedule, DerivedValuesStayInRange) {
  // Reference entries fit their 4 bits: the third anchor of 16-frame groups
  // would name buffer 16, and B frames of such groups 16 to 23.
  enc_params p16 = params_from({"-num_reorder_pics", "15", "-max_num_ref", "4", "-n", "64"});
  std::vector<coded_t> coded = run(p16, 64);
  ASSERT_EQ(coded.size(), 49u);
  EXPECT_EQ(coded[33].display, 48);
  EXPECT_EQ(ref_list(coded[33].fi), (std::vector<int>{15, 15, 1, 2}));
  for (const coded_t& c : coded)
    for (int r = 0; r < c.fi.num_ref; r++) EXPECT_LE(c.fi.ref_array[r], MAX_REF_INDEX);

  enc_params hq = params_from({"-HQperiod", "16", "-max_num_ref", "4", "-n", "18"});
  coded = run(hq, 18);
  EXPECT_EQ(ref_list(coded[17].fi), (std::vector<int>{0, 15, 1, 2}));

  struct tcase {
    std::vector<std::string> args;
    int qp_first, qp_second;
  };
  const tcase cases[] = {
      {{"-qp", "32", "-dqpI", "-40", "-mqpP", "3", "-HQperiod", "2"}, 0, 32},
      {{"-qp", "40", "-dqpI", "20", "-mqpP", "3", "-HQperiod", "2"}, 51, 40},
      {{"-qp", "10", "-dqpP", "-30", "-mqpP", "1e30", "-HQperiod", "2"}, 10, 10},
  };
  for (const tcase& c : cases) {
    enc_params p = params_from(c.args);
    frame_info_t fi{};
    schedule_frame(&p, 0, 0, &fi);
    EXPECT_EQ(fi.qp, c.qp_first) << c.args[1];
    schedule_frame(&p, 2, 2, &fi);
    EXPECT_EQ(fi.qp, c.qp_second) << c.args[1];
    schedule_frame(&p, 1, 1, &fi);
    EXPECT_LE(fi.qp, 51);
  }
}
