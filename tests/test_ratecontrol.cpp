// Rate control: the model and the bucket on their own, the first-pass file
// through the program, and whole runs that must land near their target
// and still decode to the reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/app_common.h"
#include "apps/enc_app.h"
#include "enc/ratecontrol.h"
#include "tests/helper_enc_files.h"
#include "tools/clip_synth.h"

using namespace vuro;
using vuro_test::scratch_path;

TEST(RateControl, ModelFollowsTheFramesCoded) {
  rate_control_t rc;
  rc.start(RC_BITRATE, 300, 0, 30, 352 * 288, 0, 0);
  // A kind seen once predicts its own bits at its QP, and half as many
  // 6 QP higher.
  rc.update(0, 1, 0, 30, 8000);
  EXPECT_NEAR(rc.estimate(1, 0, 30), 8000, 1e-6);
  EXPECT_NEAR(rc.estimate(1, 0, 36), 4000, 1e-6);
  // Later frames move the model halfway.
  rc.update(1, 1, 0, 30, 4000);
  EXPECT_NEAR(rc.estimate(1, 0, 30), 6000, 1e-6);
  // A budget above what the model predicts lowers the QP, one below raises it.
  const int at = rc.choose_qp(2, 1, 0, 0);
  rc.bits -= 200000;  // far under the target so far
  EXPECT_LT(rc.choose_qp(2, 1, 0, 0), at);
  rc.bits += 400000;
  EXPECT_GT(rc.choose_qp(2, 1, 0, 0), at);
  // Frames keep their offset from the base QP.
  EXPECT_EQ(rc.choose_qp(2, 2, 3, 0) - rc.choose_qp(2, 1, 0, 0) >= 2, true);
}

TEST(RateControl, BucketArithmetic) {
  // 100 kbit/s at 25 frames per second: 4000 bits per frame into a bucket
  // of 20000, which starts 90 % full.
  rate_control_t rc;
  rc.start(RC_BITRATE, 100, 0, 25, 64 * 64, 100, 20);
  vbv_t& v = rc.vbv;
  ASSERT_TRUE(v.active());
  EXPECT_DOUBLE_EQ(v.fill, 18000);
  const double frames[] = {10000, 4000, 4000, 9000, 500};
  const double fill_after[] = {12000, 12000, 12000, 7000, 10500};
  const double lowest[] = {8000, 8000, 8000, 3000, 3000};
  for (int i = 0; i < 5; i++) {
    v.add_frame(frames[i]);
    EXPECT_DOUBLE_EQ(v.fill, fill_after[i]) << i;
    EXPECT_DOUBLE_EQ(v.min_fill, lowest[i]) << i;
  }
  // Never above its size.
  for (int i = 0; i < 10; i++) v.add_frame(0);
  EXPECT_DOUBLE_EQ(v.fill, 20000);
  // The QP rises until the expected frame leaves a tenth of the bucket:
  // here a constant quality that alone would code at QP 0.
  rate_control_t crf;
  crf.start(RC_CRF, 0, 10, 25, 64 * 64, 100, 20);
  for (int i = 0; i < 10; i++) crf.vbv.add_frame(0);
  crf.update(0, 1, 0, 20, 16000);  // leaves 8000 bits
  EXPECT_DOUBLE_EQ(crf.vbv.fill, 8000);
  const int qp = crf.choose_qp(1, 1, 0, 0);
  EXPECT_EQ(qp, 29);  // 16000 x 2^(-9/6) = 5657 <= 6000 < 6350 at QP 28
  EXPECT_GE(crf.vbv.after(crf.estimate(1, 0, qp)), 0.1 * crf.vbv.size);
  EXPECT_LT(crf.vbv.after(crf.estimate(1, 0, qp - 1)), 0.1 * crf.vbv.size);
}

namespace {

struct run_t {
  bool failed = false;
  std::string error, report;
  double kbps = 0;
};

run_t encode(std::vector<std::string> args) {
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const std::string report_path = scratch_path("rc_report.txt");
  FILE* report = std::fopen(report_path.c_str(), "w");
  run_t r;
  testing::internal::CaptureStderr();
  try {
    run_encoder((int)argv.size(), argv.data(), report);
  } catch (const app_error& e) {
    r.failed = true;
    r.error = e.what();
  }
  testing::internal::GetCapturedStderr();
  std::fclose(report);
  r.report = vuro_test::read_all(report_path);
  const size_t k = r.report.find("kbps            :");
  if (k != std::string::npos) r.kbps = std::atof(r.report.c_str() + k + 17);
  return r;
}

std::string make_clip(const std::string& name, int w, int h, int frames, uint32_t seed) {
  const std::string path = scratch_path(name);
  const std::vector<uint8_t> clip = synth_clip(w, h, frames, seed);
  vuro_test::write_text(path, std::string(clip.begin(), clip.end()));
  return path;
}

}  // namespace

TEST(RateControl, RunsLandNearTheTargetAndDecode) {
  const std::string clip = make_clip("rc_clip.yuv", 96, 64, 25, 4);
  const std::vector<std::string> base = {"-if", clip, "-width", "96", "-height", "64", "-f", "25",
                                         "-num_reorder_pics", "3", "-max_num_ref", "2"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::string bit = scratch_path("rc.bit"), rec = scratch_path("rc_rec.yuv"),
                    stats = scratch_path("rc.stats");
  struct tcase {
    const char* name;
    std::vector<std::string> args;
    double target;  // kbit/s, 0: none
    double tolerance;
  } cases[] = {
      {"one pass", {"-bitrate", "120"}, 120, 0.25},
      {"first pass", {"-bitrate", "120", "-pass", "1", "-stats", stats}, 120, 0.25},
      {"second pass", {"-bitrate", "120", "-pass", "2", "-stats", stats}, 120, 0.1},
      {"constant quality", {"-crf", "30"}, 0, 0},
      {"buffer bound", {"-bitrate", "120", "-vbv-maxrate", "120", "-vbv-bufsize", "60"}, 120, 0.3},
  };
  for (const tcase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-of", bit, "-rf", rec});
    run_t r = encode(with(args));
    ASSERT_FALSE(r.failed) << c.name << ": " << r.error;
    if (c.target > 0) {
      EXPECT_NEAR(r.kbps, c.target, c.target * c.tolerance) << c.name;
    }
    // The decoded video is the reconstruction.
    const std::string dec = scratch_path("rc_dec.yuv");
    const std::string cmd = std::string(VURO_BUILD_DIR) + "/apps/decoder " + bit + " " + dec + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    EXPECT_EQ(vuro_test::read_all(dec), vuro_test::read_all(rec)) << c.name;
  }
}

TEST(RateControl, FirstPassFileIsChecked) {
  const std::string clip = make_clip("rc_a.yuv", 64, 64, 9, 1), other = make_clip("rc_b.yuv", 64, 64, 9, 2);
  const std::string stats = scratch_path("rc_check.stats"), bit = scratch_path("rc_check.bit");
  const std::vector<std::string> common = {"-width", "64", "-height", "64", "-of", bit, "-bitrate", "100"};
  auto run = [&](const std::string& in, std::vector<std::string> more) {
    std::vector<std::string> a = {"-if", in};
    a.insert(a.end(), common.begin(), common.end());
    a.insert(a.end(), more.begin(), more.end());
    return encode(a);
  };
  ASSERT_FALSE(run(clip, {"-pass", "1", "-stats", stats}).failed);
  const std::string text = vuro_test::read_all(stats);
  EXPECT_EQ(text.rfind("vuro first pass 1\nsize 64 64 reorder 0 intra_period 0 frames 9\n0 I ", 0), 0u) << text;
  EXPECT_FALSE(run(clip, {"-pass", "2", "-stats", stats}).failed);

  struct tcase {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string stats_text;  // empty: the file as the first pass wrote it
    const char* message_part;
  } cases[] = {
      {"other clip", other, {}, "", "other pictures: picture 0 differs"},
      {"other settings", clip, {"-num_reorder_pics", "1", "-max_num_ref", "2"}, "", "made with other settings"},
      {"not a statistics file", clip, {}, "hello\n", "not a first-pass statistics file"},
      {"damaged line", clip, {}, text.substr(0, text.find(" I ")) + " X 3 4 5\n", "damaged frame line 3"},
      {"no bit rate", clip, {"-bitrate", "0"}, "", "add -bitrate"},
  };
  for (const tcase& c : cases) {
    const std::string path = scratch_path("rc_case.stats");
    vuro_test::write_text(path, c.stats_text.empty() ? text : c.stats_text);
    std::vector<std::string> args = {"-pass", "2", "-stats", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_t r = run(c.input, args);
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << c.name << ": " << r.error;
  }
}
