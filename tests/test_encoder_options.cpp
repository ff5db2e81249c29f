// Options beyond the fixed rules: presets, QP cascades, the low-resolution
// motion analysis, scene cuts and analysed superblock QPs. Each gives a
// valid stream that decodes to the reconstruction; none changes a stream
// unless it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enc/analysis.h"
#include "apps/app_common.h"
#include "apps/dec_app.h"
#include "apps/enc_app.h"
#include "apps/enc_options.h"
#include "enc/parameters.h"
#include "enc/schedule.h"
#include "tests/helper_enc_files.h"
#include "tools/clip_synth.h"
#include "tools/conformance.h"

using namespace vuro;
using vuro_test::scratch_path;

namespace {

std::unique_ptr<app_params> parse(std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStderr();
  auto p = parse_config_params((int)argv.size(), argv.data());
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return p;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> w;
  std::string cur;
  for (const char* c = text;; c++) {
    if (*c == ' ' || *c == 0) {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
      if (!*c) break;
    } else {
      cur.push_back(*c);
    }
  }
  return w;
}

// The coding settings of a parsed command line.
enc_params coding(const app_params& a) {
  enc_params e;
  static_cast<vuro_encoder_settings&>(e) = a;
  return e;
}

// The fields that the presets set.
void expect_same_settings(const app_params& a, const app_params& b) {
  EXPECT_EQ(a.encoder_speed, b.encoder_speed);
  EXPECT_EQ(a.num_reorder_pics, b.num_reorder_pics);
  EXPECT_EQ(a.max_num_ref, b.max_num_ref);
  EXPECT_EQ(a.enable_bipred, b.enable_bipred);
  EXPECT_EQ(a.enable_tb_split, b.enable_tb_split);
  EXPECT_EQ(a.enable_pb_split, b.enable_pb_split);
  EXPECT_EQ(a.use_block_contexts, b.use_block_contexts);
  EXPECT_EQ(a.intra_rdo, b.intra_rdo);
  EXPECT_EQ(a.rdoq, b.rdoq);
  EXPECT_EQ(a.max_delta_qp, b.max_delta_qp);
  EXPECT_EQ(a.me_predict, b.me_predict);
  EXPECT_EQ(a.scenecut, b.scenecut);
  EXPECT_EQ(a.sb_qp_tree, b.sb_qp_tree);
  EXPECT_EQ(a.split_exit, b.split_exit);
  EXPECT_EQ(a.me_skip_levels, b.me_skip_levels);
  EXPECT_EQ(a.me_interpolate, b.me_interpolate);
  EXPECT_EQ(a.ref_trials, b.ref_trials);
  EXPECT_EQ(a.mode_trials, b.mode_trials);
  EXPECT_EQ(a.me_parent, b.me_parent);
  EXPECT_EQ(a.intra_trials, b.intra_trials);
  EXPECT_EQ(a.ref_search, b.ref_search);
  EXPECT_EQ(a.trial_gap, b.trial_gap);
  EXPECT_EQ(a.frame_overlap, b.frame_overlap);
  EXPECT_EQ(0, std::memcmp(a.qp_cascade, b.qp_cascade, sizeof a.qp_cascade));
  EXPECT_EQ(0, std::memcmp(a.lambda_cascade, b.lambda_cascade, sizeof a.lambda_cascade));
}

}  // namespace

TEST(Presets, ExpandToTheirOptionsWhereTheyStand) {
  ASSERT_GE(num_presets(), 3);
  for (int i = 0; i < num_presets(); i++) {
    const char* name = preset_name(i);
    SCOPED_TRACE(name);
    auto by_name = parse({"-if", "x", "-preset", name});
    std::vector<std::string> spelled{"-if", "x"};
    for (const std::string& w : words(preset_options(name))) spelled.push_back(w);
    auto by_options = parse(spelled);
    ASSERT_TRUE(by_name && by_options);
    expect_same_settings(*by_name, *by_options);
    // A later option overrides the preset, an earlier one is overridden.
    auto later = parse({"-if", "x", "-preset", name, "-encoder_speed", "7", "-qp_cascade", "1"});
    auto earlier = parse({"-if", "x", "-encoder_speed", "7", "-preset", name});
    ASSERT_TRUE(later && earlier);
    EXPECT_EQ(later->encoder_speed, 7);
    EXPECT_EQ(later->qp_cascade[0], 1);
    EXPECT_EQ(later->qp_cascade[1], 1);
    EXPECT_EQ(earlier->encoder_speed, by_name->encoder_speed);
  }
  std::string err;
  EXPECT_FALSE(parse({"-preset", "warp"}, &err));
  EXPECT_NE(err.find("Unknown preset: warp"), std::string::npos);
  EXPECT_FALSE(parse({"-preset"}, &err));
  EXPECT_EQ(preset_options("warp"), nullptr);
}

TEST(Presets, ConfigFileCanNameOne) {
  std::string cfg = scratch_path("preset.cfg");
  vuro_test::write_text(cfg, "-preset fast\n-max_num_ref 3\n");
  auto p = parse({"-cf", cfg});
  auto direct = parse({"-preset", "fast"});
  ASSERT_TRUE(p && direct);
  EXPECT_EQ(p->encoder_speed, direct->encoder_speed);
  EXPECT_EQ(p->max_num_ref, 3);
}

TEST(QpCascade, OffsetsByTypeAndLevel) {
  // Group of 8: display 8 is the anchor, 4 level 0, 2 and 6 level 1, odd
  // frames level 2; a short list repeats its last entry.
  struct row_t {
    const char* list;
    int i, p, b0, b1, b2;
  } rows[] = {{"-3,0,1,2,3", 27, 30, 31, 32, 33}, {"-2,1,4", 28, 31, 34, 34, 34}, {"5", 35, 35, 35, 35, 35}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.list);
    auto p = parse({"-qp", "30", "-num_reorder_pics", "7", "-max_num_ref", "2", "-qp_cascade", r.list,
                    "-dqpB", "9", "-mqpB", "2"});
    ASSERT_TRUE(p);
    const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7};
    const int level_qp[] = {r.i, r.b2, r.b1, r.b2, r.b0, r.b2, r.b1, r.b2, r.p};
    for (int n = 0; n < 9; n++) {
      frame_info_t fi{};
      const enc_params e = coding(*p);
      schedule_frame(&e, order[n], n, &fi);
      EXPECT_EQ(fi.qp, level_qp[order[n]]) << "display " << order[n];
    }
  }
  // Clamped into the QP range.
  auto p = parse({"-qp", "50", "-qp_cascade", "-3,9"});
  frame_info_t fi{};
  const enc_params e = coding(*p);
  schedule_frame(&e, 1, 1, &fi);
  EXPECT_EQ(fi.qp, 51);
}

namespace {

// Smooth, nowhere periodic texture with a little grain, as camera pictures
// have: sample (r, x).
uint8_t texture(int r, int x) {
  double v = 128 + 40 * std::sin(x * 0.051 + r * 0.013) + 30 * std::sin(r * 0.071 - x * 0.023 + 1.0) +
             20 * std::sin(x * 0.137 + r * 0.113 + 2.0) + 12 * std::sin(x * 0.31 - r * 0.29);
  return (uint8_t)(v + (synth_clip_noise((uint32_t)(x + 8192), (uint32_t)r, 3) >> 5));
}

// A picture that pans by dx samples per frame.
lowres_t panned(int w, int h, int dx) {
  lowres_t l;
  l.w = w;
  l.h = h;
  l.y.resize((size_t)w * h);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) l.y[(size_t)r * w + c] = texture(4 * r, 4 * (c + dx));
  return l;
}

}  // namespace

TEST(MotionAnalysis, FindsA720pPanAtEveryReferenceDistance) {
  // 24 samples a frame at 1280x720 are 6 low-resolution samples; four
  // frames away (a group of 4) they are 24, well beyond the first window.
  for (int dist : {1, 2, 4, 8}) {
    SCOPED_TRACE(dist);
    const int shift = 6 * dist;
    lowres_t ref = panned(320, 180, 0), cur = panned(320, 180, shift);
    std::vector<block_motion_t> found;
    block_motion_search(cur, ref, nullptr, 4, 16, &found);
    int right = 0, interior = 0;
    const int bw = (320 + AN_BLOCK - 1) / AN_BLOCK;
    for (size_t i = 0; i < found.size(); i++) {
      const int bx = (int)(i % (size_t)bw);
      // Blocks whose match lies inside the reference.
      if ((bx + 1) * AN_BLOCK + shift > 320) continue;
      interior++;
      right += found[i].x == shift && found[i].y == 0;
    }
    EXPECT_EQ(right, interior);
  }
}


TEST(MotionAnalysis, SumsPastThePictureEdgeRepeatTheEdge) {
  // Pictures of partial blocks, the reference moved so that the blocks at
  // two edges match past it: every sum the search reports must be the one
  // over the edge-repeated reference, wherever its vector points.
  const struct {
    int w, h, dx, dy;
  } cases[] = {{83, 61, 3, -5}, {83, 61, -6, 4}, {40, 33, 9, 9}, {97, 45, -12, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " moved " << c.dx << "," << c.dy);
    lowres_t cur, ref;
    cur.w = ref.w = c.w;
    cur.h = ref.h = c.h;
    cur.y.resize((size_t)c.w * c.h);
    ref.y.resize(cur.y.size());
    for (int r = 0; r < c.h; r++)
      for (int x = 0; x < c.w; x++) {
        cur.y[(size_t)r * c.w + x] = texture(3 * r, 3 * x);
        ref.y[(size_t)r * c.w + x] = texture(3 * (r - c.dy), 3 * (x - c.dx));
      }
    std::vector<block_motion_t> found;
    block_motion_search(cur, ref, nullptr, 4, 16, &found);
    const int bw = (c.w + AN_BLOCK - 1) / AN_BLOCK, bh = (c.h + AN_BLOCK - 1) / AN_BLOCK;
    ASSERT_EQ(found.size(), (size_t)(bw * bh));
    int past_edge = 0;
    for (int by = 0; by < bh; by++)
      for (int bx = 0; bx < bw; bx++) {
        const block_motion_t& f = found[(size_t)(by * bw + bx)];
        uint32_t sad = 0;
        bool outside = false;
        for (int r = by * AN_BLOCK; r < std::min(c.h, (by + 1) * AN_BLOCK); r++)
          for (int x = bx * AN_BLOCK; x < std::min(c.w, (bx + 1) * AN_BLOCK); x++) {
            const int ry = r + f.y, rx = x + f.x;
            outside = outside || ry < 0 || rx < 0 || ry >= c.h || rx >= c.w;
            sad += (uint32_t)std::abs(cur.at(r, x) - ref.at(std::clamp(ry, 0, c.h - 1), std::clamp(rx, 0, c.w - 1)));
          }
        EXPECT_EQ(f.sad, sad) << "block " << bx << "," << by;
        past_edge += outside;
      }
    EXPECT_GT(past_edge, 0);
  }
}

namespace {

struct encode_result_t {
  std::vector<char> types;
  std::vector<int> bits;
  bool conforms = false;
  std::string error;
};

// Encodes frames made by make(t) and decodes the stream; the decoded video
// must equal the reconstruction.
template <class F>
encode_result_t encode_clip(int w, int h, int frames, std::vector<std::string> options, F make,
                            const std::string& tag) {
  encode_result_t res;
  const std::string in = scratch_path(tag + ".yuv"), bit = scratch_path(tag + ".bit");
  const std::string rec = scratch_path(tag + "_rec.yuv"), dec = scratch_path(tag + "_dec.yuv");
  {
    FILE* f = std::fopen(in.c_str(), "wb");
    for (int t = 0; t < frames; t++) {
      std::vector<uint8_t> fr = make(t);
      std::fwrite(fr.data(), 1, fr.size(), f);
    }
    std::fclose(f);
  }
  std::vector<std::string> args = {"encoder", "-if", in, "-of", bit, "-rf", rec, "-n", std::to_string(frames),
                                   "-width", std::to_string(w), "-height", std::to_string(h)};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  FILE* report = std::tmpfile();
  try {
    run_encoder((int)argv.size(), argv.data(), report);
    std::rewind(report);
    char line[512];
    while (std::fgets(line, sizeof line, report)) {
      int fn, qp, b;
      char type;
      if (std::sscanf(line, "%d %c %d %d", &fn, &type, &qp, &b) == 4 && (type == 'I' || type == 'P' || type == 'B')) {
        if ((int)res.types.size() <= fn) res.types.resize((size_t)fn + 1, '-'), res.bits.resize((size_t)fn + 1, 0);
        res.types[(size_t)fn] = type;
        res.bits[(size_t)fn] = b;
      }
    }
    FILE* sf = std::fopen(bit.c_str(), "rb");
    FILE* of = std::fopen(dec.c_str(), "wb");
    FILE* dreport = std::tmpfile();
    app_file_source src(sf);
    decode_stream(&src, of, dreport);
    std::fclose(sf);
    std::fclose(of);
    std::fclose(dreport);
    res.conforms = conformance_read_file(rec) == conformance_read_file(dec) && !conformance_read_file(rec).empty();
  } catch (const app_error& e) {
    res.error = e.what();
  }
  std::fclose(report);
  return res;
}

std::vector<uint8_t> pan_frame(int w, int h, int t, int step, uint32_t seed) {
  std::vector<uint8_t> f((size_t)w * h * 3 / 2, 128);
  (void)seed;
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) f[(size_t)r * w + c] = texture(r, c + step * t);
  return f;
}

}  // namespace

TEST(MotionAnalysis, SearchKeepsUpWithA24SamplePan) {
  // Groups of 4: the anchors lie 96 samples apart, beyond the fixed window.
  const int w = 320, h = 128;
  auto make = [&](int t) { return pan_frame(w, h, t, 24, 5); };
  const std::vector<std::string> base = {"-qp", "30", "-encoder_speed", "2", "-num_reorder_pics", "3",
                                         "-max_num_ref", "2", "-enable_bipred", "1"};
  std::vector<std::string> hinted = base;
  hinted.insert(hinted.end(), {"-me_predict", "1"});
  encode_result_t fixed = encode_clip(w, h, 13, base, make, "pan_fixed");
  encode_result_t found = encode_clip(w, h, 13, hinted, make, "pan_hint");
  ASSERT_EQ(fixed.error, "");
  ASSERT_EQ(found.error, "");
  EXPECT_TRUE(found.conforms);
  ASSERT_GE(found.bits.size(), 9u);
  // The anchors bring 96 new columns of 320 and cost less than half of what
  // the fixed window leaves; the B frames between, whose references lie 48
  // samples away, a fifth.
  for (int f : {4, 8}) EXPECT_LT(found.bits[(size_t)f] * 2, fixed.bits[(size_t)f]) << f;
  for (int f : {2, 6}) EXPECT_LT(found.bits[(size_t)f] * 5, fixed.bits[(size_t)f]) << f;
}

TEST(SceneCut, IFrameWhereTheContentCuts) {
  const int w = 128, h = 96;
  auto make = [&](int t) {
    std::vector<uint8_t> f;
    synth_clip_frame(f, w, h, t, t < 6 ? 1 : 99);
    if (t >= 6)
      for (size_t i = 0; i < (size_t)w * h; i++) f[i] = (uint8_t)(255 - f[i]);
    return f;
  };
  for (const char* reorder : {"0", "3"}) {
    SCOPED_TRACE(reorder);
    std::vector<std::string> o = {"-qp", "32", "-encoder_speed", "3", "-num_reorder_pics", reorder,
                                  "-max_num_ref", "2"};
    encode_result_t plain = encode_clip(w, h, 13, o, make, "cut_plain");
    o.insert(o.end(), {"-scenecut", "70"});
    encode_result_t cut = encode_clip(w, h, 13, o, make, "cut");
    ASSERT_EQ(cut.error, "");
    EXPECT_TRUE(cut.conforms);
    int plain_i = 0, cut_i = 0;
    for (char c : plain.types) plain_i += c == 'I';
    for (size_t f = 1; f < cut.types.size(); f++) {
      cut_i += cut.types[f] == 'I';
      if (cut.types[f] == 'I') {
        EXPECT_GE(f, 6u);  // none before the cut
      }
    }
    EXPECT_EQ(plain_i, 1);
    EXPECT_GE(cut_i, 1);
    EXPECT_LE(cut_i, 2);
  }
}

// Every preset, and the analysed decisions with the tools they meet, give
// streams that decode to the reconstruction.
TEST(Presets, EveryPresetDecodesToTheReconstruction) {
  std::vector<std::vector<std::string>> cases;
  for (int i = 0; i < num_presets(); i++) cases.push_back({"-preset", preset_name(i)});
  cases.push_back({"-preset", "fast", "-max_delta_qp", "3", "-sb_qp_tree", "20"});
  cases.push_back({"-max_delta_qp", "2", "-sb_qp_tree", "10", "-qp", "1"});
  cases.push_back({"-num_reorder_pics", "7", "-max_num_ref", "2", "-qp_cascade", "-3,0,1,2,3",
                   "-lambda_cascade", "60,100,120,140", "-max_delta_qp", "1", "-sb_qp_tree", "30"});
  for (const auto& o : cases) {
    std::string line;
    for (const std::string& s : o) line += " " + s;
    SCOPED_TRACE(line);
    conformance_case_t c;
    c.width = 200;
    c.height = 104;
    c.frames = 17;
    c.options = o;
    c.options.insert(c.options.end(), {"-qp", "34"});
    conformance_result_t r = run_conformance(c, scratch_path(""), "preset");
    ASSERT_EQ(r.error, "");
    EXPECT_GT(r.frames, 1);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.stream_bytes, (size_t)((r.report_bits + 7) / 8));
  }
}

namespace {

conformance_result_t fast_case(const std::vector<std::string>& options, const char* tag) {
  conformance_case_t c;
  c.width = 200;
  c.height = 104;
  c.frames = 17;
  c.options = options;
  c.options.insert(c.options.end(), {"-qp", "30"});
  return run_conformance(c, scratch_path(""), tag);
}

std::string joined(const std::vector<std::string>& o) {
  std::string line;
  for (const std::string& s : o) line += " " + s;
  return line;
}

}  // namespace

// The cheaper decisions decode to the reconstruction, alone and with the
// tools whose paths they cut short, and they do decide differently.
TEST(FastDecisions, DecodeToTheReconstructionAndChangeTheStream) {
  const std::vector<std::string> base = {"-encoder_speed", "2", "-max_num_ref", "2", "-me_predict", "1"};
  const conformance_result_t plain = fast_case(base, "fast_plain");
  ASSERT_EQ(plain.error, "");
  const std::vector<std::vector<std::string>> alone = {
      {"-split_exit", "1"}, {"-split_exit", "2"}, {"-me_skip_levels", "3"}, {"-ref_trials", "1"},
      {"-mode_trials", "1"}, {"-me_parent", "3", "-split_exit", "1"}, {"-me_interpolate", "3"},
      {"-me_interpolate", "4"}, {"-intra_rdo", "1", "-intra_trials", "2"}, {"-ref_search", "100"},
      {"-mode_trials", "2", "-trial_gap", "10"},
  };
  for (const auto& o : alone) {
    std::vector<std::string> opts = base;
    opts.insert(opts.end(), o.begin(), o.end());
    SCOPED_TRACE(joined(opts));
    const conformance_result_t r = fast_case(opts, "fast_alone");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.stream_bytes, (size_t)((r.report_bits + 7) / 8));
    // On this small clip a whole block that is skipped never loses to its
    // quarters, so the early exit saves time without changing a bit.
    if (o[0] != "-split_exit") {
      EXPECT_TRUE(r.stream != plain.stream);
    }
  }
  const std::vector<std::vector<std::string>> with_tools = {
      {"-split_exit", "2", "-enable_tb_split", "1", "-enable_pb_split", "1", "-max_delta_qp", "2",
       "-use_block_contexts", "1"},
      {"-mode_trials", "2", "-ref_trials", "1", "-max_num_ref", "3", "-enable_bipred", "1", "-num_reorder_pics", "3",
       "-enable_pb_split", "1", "-enable_tb_split", "1"},
      {"-mode_trials", "1", "-intra_rdo", "1", "-early_skip_thr", "1.5", "-encoder_speed", "0", "-rdoq", "1"},
      {"-preset", "ultrafast", "-split_exit", "2", "-me_skip_levels", "5", "-me_interpolate", "3", "-me_parent", "2",
       "-enable_pb_split", "1"},
  };
  for (const auto& o : with_tools) {
    std::vector<std::string> opts = base;
    opts.insert(opts.end(), o.begin(), o.end());
    SCOPED_TRACE(joined(opts));
    const conformance_result_t r = fast_case(opts, "fast_tools");
    ASSERT_EQ(r.error, "");
    EXPECT_GT(r.frames, 1);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.stream_bytes, (size_t)((r.report_bits + 7) / 8));
  }
}

// Intra trials limited to the modes of lowest SAD: keeping every mode keeps
// the stream of the full trials; fewer decide differently and still decode
// to the reconstruction. Without -intra_rdo the option changes nothing.
TEST(FastDecisions, IntraTrialsKeepTheStreamWhenEveryModeIsKept) {
  for (const char* speed : {"0", "2"}) {
    const std::vector<std::string> base = {"-encoder_speed", speed, "-max_num_ref", "2", "-intra_period", "8"};
    std::vector<std::string> rdo = base;
    rdo.insert(rdo.end(), {"-intra_rdo", "1"});
    const conformance_result_t full = fast_case(rdo, "intra_full");
    ASSERT_EQ(full.error, "");
    struct variant_t {
      std::vector<std::string> extra;
      bool with_rdo, same;
    };
    const variant_t variants[] = {
        {{"-intra_trials", "8"}, true, true},
        {{"-intra_trials", "10"}, true, true},
        {{"-intra_trials", "2"}, true, false},
        {{"-intra_trials", "1", "-mode_trials", "2"}, true, false},
        {{"-intra_trials", "2"}, false, true},
    };
    const conformance_result_t plain = fast_case(base, "intra_plain");
    ASSERT_EQ(plain.error, "");
    for (const variant_t& v : variants) {
      std::vector<std::string> opts = v.with_rdo ? rdo : base;
      opts.insert(opts.end(), v.extra.begin(), v.extra.end());
      SCOPED_TRACE(joined(opts));
      const conformance_result_t r = fast_case(opts, "intra_trials");
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.identical);
      const conformance_result_t& ref = v.with_rdo ? full : plain;
      if (v.extra.size() > 2) continue;  // with mode_trials: another decision anyway
      EXPECT_EQ(r.stream == ref.stream, v.same);
    }
  }
}

// The interpolated search planes are a cache: with them, with the
// half-sample ones only or with none, the search finds the same vectors.
TEST(FastDecisions, SearchPlanesLeaveTheStreamAlone) {
  for (const char* speed : {"0", "2"}) {
    const std::vector<std::string> base = {"-encoder_speed", speed, "-max_num_ref", "2", "-enable_pb_split", "1"};
    const conformance_result_t full = fast_case(base, "planes_full");
    ASSERT_EQ(full.error, "");
    for (const char* mode : {"1", "2"}) {
      std::vector<std::string> opts = base;
      opts.insert(opts.end(), {"-me_interpolate", mode});
      SCOPED_TRACE(joined(opts));
      const conformance_result_t r = fast_case(opts, "planes_part");
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.identical);
      EXPECT_EQ(r.stream, full.stream);
    }
  }
}
