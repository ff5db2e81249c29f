/*
 * Checks the encoder's frame schedule: the order in which frames are coded, and the type, QP,
 * reference list and intra mode count of the frames. params_from turns option pairs into settings,
 * coding_order walks the groups of frames, and run passes that order to schedule_frame one frame
 * at a time. A frame's position in the result vector is its coding index, which lets run turn
 * relative reference entries into display numbers. The tests compare the results with literal
 * tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enc/parameters.h"
#include "enc/schedule.h"

using namespace vuro;

namespace {

// Coding settings from option pairs; "-n" is the program's frame limit.
struct run_params_t : enc_params {
  int num_frames = 600;
};

// Starts from the library defaults and applies the pairs in order; a last option without a value
// is ignored. As the helper returns a value it can use EXPECT but not ASSERT, so a refused option
// is reported by name and the test goes on.
run_params_t params_from(std::vector<std::string> args) {
  run_params_t p;
  set_default_params(&p);
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "-n")
      p.num_frames = std::stoi(args[i + 1]);
    else
      EXPECT_EQ(vuro_encoder_settings_set(&p, args[i].c_str(), args[i + 1].c_str()), VURO_OK) << args[i];
  }
  return p;
}

// The frames coded from an input of frames_in_input pictures, of which the
// first num_frames are sent: each group once its anchor has arrived.
std::vector<int> coding_order(const run_params_t& p, int frames_in_input) {
  const int sent = std::min(frames_in_input, p.num_frames);
  std::vector<int> order;
  // Each f0 is a group's anchor. With groups of 4, f0 = 0 gives frame 0 alone and f0 = 4 gives 4,
  // 2, 1, 3. A group is entered only if its anchor is below sent, so frames after the last anchor
  // are left out.
  for (int f0 = 0; f0 < sent; f0 += sub_gop_size(&p)) {
    int group[MAX_SUB_GOP];
    const int n = group_coding_order(&p, f0, group);
    order.insert(order.end(), group, group + n);
  }
  return order;
}

struct coded_t {
  int display;
  frame_info_t fi;
  std::vector<int> refs;  // display numbers of the frames ref_array names
};

// Runs the schedule over an input of frames_in_input raw frames.
std::vector<coded_t> run(const run_params_t& p, int frames_in_input) {
  std::vector<coded_t> coded;
  for (int display : coding_order(p, frames_in_input)) {
    coded_t c{display, {}, {}};
    int n = (int)coded.size();
    schedule_frame(&p, display, n, &c.fi);
    for (int r = 0; r < c.fi.num_ref; r++) {
      int e = c.fi.ref_array[r];
      EXPECT_LE(e, MAX_REF_INDEX);
      // Entry 0 is the frame coded just before this one, so entry e sits at n - 1 - e: for n = 3,
      // entry 2 is coded[0]. An entry reaching back past the first frame becomes -1 instead of a
      // bad index.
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
  run_params_t p = params_from({"-num_reorder_pics", "3", "-max_num_ref", "4", "-n", "13", "-mqpB",
                              "2.0", "-qp", "32"});
  std::vector<coded_t> coded = run(p, 16);
  const int display[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};
  const char types[] = "IPBBBPBBBPBBB";
  // B frames of level 1 derive QP 64, used as 51.
  const int qps[] = {32, 32, 48, 51, 51, 32, 48, 51, 51, 32, 48, 51, 51};
  // Entries count back in coding order, not display order. Frame 8 has coding index 5 and starts
  // with 3 and 4: 5 - 1 - 3 = 1 is the anchor 4, and 5 - 1 - 4 = 0 is frame 0.
  const std::vector<int> refs[] = {{},           {0},          {1, 0},       {2, 0, 0},
                                   {1, 2, 0, 1}, {3, 4, 1, 2}, {4, 0, 0, 1}, {5, 0, 0, 1},
                                   {1, 2, 0, 1}, {3, 7, 1, 2}};
  // The tables hold 13 entries, so a longer result has to end the test before the loop indexes
  // past them.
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
  run_params_t p = params_from({"-max_num_ref", "4", "-HQperiod", "4", "-mqpP", "1.25", "-dqpP",
                              "1", "-qp", "32", "-n", "10"});
  std::vector<coded_t> coded = run(p, 20);
  // Frames 0, 4 and 8 keep the base QP of 32. The others get 32 * 1.25 + 1 = 41.
  const int qps[] = {32, 41, 41, 41, 32, 41, 41, 41, 32, 41};
  // The previous frame comes first, then the latest full-quality frame that is not already listed,
  // then the nearest ones left. For frame 7 the second entry is 2, since 7 - 1 - 2 = 4. For frame
  // 5, frame 4 is already entry 0, so the second entry is 4 and reaches frame 0.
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
  run_params_t p = params_from({"-num_reorder_pics", "7", "-max_num_ref", "2", "-n", "17"});
  std::vector<coded_t> coded = run(p, 24);
  struct expect_t {
    int display;
    std::vector<int> refs;
  };
  // These refs are display numbers. A B frame names its closest already coded neighbour on either
  // side, the earlier one first, so 6 uses 4 and 8. Anchor 16 has only past frames to use and
  // takes 8 and 0.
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
    int frames_in_input;
    std::vector<int> order;
  };
  const tcase cases[] = {
      {{"-n", "3"}, 20, {0, 1, 2}},
      {{"-n", "5", "-num_reorder_pics", "3", "-max_num_ref", "2"}, 20, {0, 4, 2, 1, 3}},
      // A group is coded once its anchor is in: 9 frames in groups of 4
      // code all 9, 8 frames leave the three after the anchor 4.
      {{"-num_reorder_pics", "3", "-max_num_ref", "2"}, 9, {0, 4, 2, 1, 3, 8, 6, 5, 7}},
      {{"-num_reorder_pics", "3", "-max_num_ref", "2"}, 8, {0, 4, 2, 1, 3}},
      {{"-num_reorder_pics", "3", "-max_num_ref", "2"}, 4, {0}},
      {{"-num_reorder_pics", "3", "-max_num_ref", "2"}, 0, {}},
      {{"-n", "5"}, 3, {0, 1, 2}},
  };
  for (const tcase& c : cases) {
    run_params_t p = params_from(c.args);
    EXPECT_EQ(coding_order(p, c.frames_in_input), c.order) << c.args[0] << " " << c.frames_in_input;
  }
}

TEST(Schedule, IntraPeriodAndModes) {
  run_params_t p = params_from({"-intra_period", "8", "-max_num_ref", "2", "-n", "17"});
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
    // Copying into the base type drops num_frames, which schedule_frame has no use for.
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
  run_params_t p16 = params_from({"-num_reorder_pics", "15", "-max_num_ref", "4", "-n", "64"});
  std::vector<coded_t> coded = run(p16, 64);
  ASSERT_EQ(coded.size(), 49u);
  EXPECT_EQ(coded[33].display, 48);
  // Anchor 32 has coding index 17, so its entry is 33 - 1 - 17 = 15, the largest that fits. Anchor
  // 16, at index 1, would need 31, and the second entry is held at 15 as well.
  EXPECT_EQ(ref_list(coded[33].fi), (std::vector<int>{15, 15, 1, 2}));
  for (const coded_t& c : coded)
    for (int r = 0; r < c.fi.num_ref; r++) EXPECT_LE(c.fi.ref_array[r], MAX_REF_INDEX);

  run_params_t hq = params_from({"-HQperiod", "16", "-max_num_ref", "4", "-n", "18"});
  coded = run(hq, 18);
  // Frame 16 is already entry 0, and the full-quality frame before it, frame 0, lies at 17 - 1 - 0
  // = 16. That is one too far, so the entry becomes 15.
  EXPECT_EQ(ref_list(coded[17].fi), (std::vector<int>{0, 15, 1, 2}));

  struct tcase {
    std::vector<std::string> args;
    int qp_first, qp_second;
  };
  // Frame 0 takes the intra offset: 32 - 40 is raised to 0 and 40 + 20 is lowered to 51. Frame 2
  // starts a new period of 2 and returns to the base QP. The factor 1e30 makes frame 1 overflow an
  // int unless the value is limited before it is converted.
  const tcase cases[] = {
      {{"-qp", "32", "-dqpI", "-40", "-mqpP", "3", "-HQperiod", "2"}, 0, 32},
      {{"-qp", "40", "-dqpI", "20", "-mqpP", "3", "-HQperiod", "2"}, 51, 40},
      {{"-qp", "10", "-dqpP", "-30", "-mqpP", "1e30", "-HQperiod", "2"}, 10, 10},
  };
  for (const tcase& c : cases) {
    run_params_t p = params_from(c.args);
    frame_info_t fi{};
    schedule_frame(&p, 0, 0, &fi);
    EXPECT_EQ(fi.qp, c.qp_first) << c.args[1];
    schedule_frame(&p, 2, 2, &fi);
    EXPECT_EQ(fi.qp, c.qp_second) << c.args[1];
    schedule_frame(&p, 1, 1, &fi);
    EXPECT_LE(fi.qp, 51);
  }
}
