// The long encode-then-decode matrix: every tool on and off and the
// combinations that interact, on several picture sizes. Prints one line per
// case and a closing "N passed, N failed" line; exit status 1 on a failure.
//
// usage: conformance_matrix [scratch_dir] [max_cases | --large]
// Without scratch_dir the files go to a fresh directory under /tmp.
// --large runs the large pictures instead: 3840x2160 with and without the
// tools and at QP 2 on noise (frames beyond 4,000,000 bytes), and the
// largest width and height the programs accept.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/simd.h"
#include "tools/conformance.h"

using namespace vuro;

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vuro_matrix_XXXXXX";
  const bool own_dir = argc <= 1;
  const std::string dir = own_dir ? (mkdtemp(tmpl) ? tmpl : ".") : argv[1];
  const bool large_only = argc > 2 && std::string(argv[2]) == "--large";
  const int max_cases = large_only ? 0 : argc > 2 ? std::atoi(argv[2]) : 1 << 30;
  vuro_dsp_init(1);

  using opts = std::vector<std::string>;
  const std::vector<opts> tools = {
      {},
      {"-enable_tb_split", "1"},
      {"-enable_pb_split", "1"},
      {"-enable_pb_split", "1", "-enable_tb_split", "1"},
      {"-max_num_ref", "2"},
      {"-max_num_ref", "2", "-enable_bipred", "1"},
      {"-max_num_ref", "3", "-enable_bipred", "1", "-num_reorder_pics", "1"},
      {"-max_num_ref", "4", "-enable_bipred", "1", "-num_reorder_pics", "3"},
      {"-max_num_ref", "4", "-num_reorder_pics", "7"},
      {"-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "15"},
      {"-max_num_ref", "4", "-HQperiod", "4", "-dqpP", "2", "-mqpP", "1.25"},
      {"-max_delta_qp", "1"},
      {"-max_delta_qp", "3", "-enable_pb_split", "1", "-max_num_ref", "2"},
      {"-deblocking", "0"},
      {"-deblocking", "0", "-clpf", "0"},
      {"-clpf", "0"},
      {"-use_block_contexts", "1", "-enable_pb_split", "1", "-enable_tb_split", "1"},
      {"-rdoq", "1", "-enable_tb_split", "1"},
      {"-intra_rdo", "1"},
      {"-intra_rdo", "1", "-enable_tb_split", "1", "-intra_period", "4"},
      {"-early_skip_thr", "1.0"},
      {"-early_skip_thr", "2.5", "-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "3"},
      {"-intra_period", "8"},
      {"-intra_period", "4", "-num_reorder_pics", "3", "-max_num_ref", "2"},
      {"-skip", "3"},
      {"-qp", "2", "-max_delta_qp", "3"},
      {"-qp", "50"},
      // Presets and the analysed decisions (the speed below overrides theirs).
      {"-preset", "ultrafast"},
      {"-preset", "fast"},
      {"-preset", "medium"},
      {"-preset", "slow"},
      {"-preset", "placebo"},
      {"-preset", "fast", "-max_delta_qp", "3", "-sb_qp_tree", "20", "-lambda_cascade", "70,100,120"},
      {"-num_reorder_pics", "15", "-max_num_ref", "2", "-qp_cascade", "-4,0,1,2,3,4", "-scenecut", "40"},
      // The cheaper decisions, alone and with the tools they meet.
      {"-split_exit", "1"},
      {"-split_exit", "2", "-enable_tb_split", "1", "-enable_pb_split", "1", "-max_delta_qp", "2"},
      {"-me_skip_levels", "3", "-me_interpolate", "1", "-max_num_ref", "2"},
      {"-me_interpolate", "2", "-me_predict", "1", "-max_num_ref", "2"},
      {"-me_interpolate", "3", "-me_parent", "2", "-split_exit", "1", "-max_num_ref", "2", "-enable_tb_split", "1"},
      {"-ref_trials", "1", "-max_num_ref", "3", "-enable_pb_split", "1"},
      {"-mode_trials", "1", "-max_num_ref", "2", "-enable_bipred", "1", "-num_reorder_pics", "3"},
      {"-mode_trials", "2", "-intra_rdo", "1", "-enable_tb_split", "1", "-early_skip_thr", "1.0"},
  };
  const int sizes[][2] = {{64, 64}, {72, 40}, {200, 104}, {176, 144}, {128, 64}};
  int passed = 0, failed = 0, n = 0;
  auto report = [&](const conformance_case_t& c, const conformance_result_t& r, bool ok) {
    std::string line;
    for (const std::string& o : c.options) line += " " + o;
    std::printf("%s %dx%d%s%s%s%s frames=%d bytes=%zu psnr=%.2f %s\n", ok ? "ok  " : "FAIL", c.width, c.height,
                line.c_str(), c.y4m_input ? " y4m-in" : "", c.y4m_output ? " y4m-out" : "", c.noise ? " noise" : "",
                r.frames, r.stream_bytes, r.psnr_y, r.error.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
  };
  for (int speed = 0; speed <= 3; speed++) {
    for (const auto& wh : sizes) {
      for (size_t t = 0; t < tools.size(); t++) {
        if (n++ >= max_cases) break;
        conformance_case_t c;
        c.width = wh[0];
        c.height = wh[1];
        bool group16 = false;
        for (size_t i = 0; i + 1 < tools[t].size(); i++)
          if (tools[t][i] == "-num_reorder_pics" && tools[t][i + 1] == "15") group16 = true;
        c.frames = group16 ? 33 : 17;
        c.options = tools[t];
        c.options.insert(c.options.end(), {"-encoder_speed", std::to_string(speed)});
        c.y4m_input = (t % 5) == 1;
        c.y4m_output = (t % 7) == 2;
        conformance_result_t r = run_conformance(c, dir, "matrix");
        bool ok = r.identical && r.frames > 1 && r.stream_bytes == (size_t)((r.report_bits + 7) / 8);
        report(c, r, ok);
      }
    }
  }
  struct large_t {
    int width, height, frames;
    opts options;
    bool noise;
    size_t min_bytes;  // the stream must be at least this long
  };
  const large_t large[] = {
      {3840, 2160, 3, {"-encoder_speed", "3"}, false, 0},
      {3840, 2160, 3,
       {"-encoder_speed", "3", "-enable_tb_split", "1", "-enable_pb_split", "1", "-max_num_ref", "2", "-enable_bipred",
        "1", "-num_reorder_pics", "1", "-use_block_contexts", "1", "-deblocking", "1", "-clpf", "1"},
       false, 0},
      // A frame of pure detail at QP 2 takes more than the 4,000,000 bytes
      // the stream buffer once held.
      {3840, 2160, 2, {"-encoder_speed", "3", "-qp", "2", "-max_num_ref", "2"}, true, 4000001},
      // The 16-bit limits of the sequence header.
      {65528, 8, 3, {"-encoder_speed", "3"}, false, 0},
      {8, 65528, 3, {"-encoder_speed", "3"}, false, 0},
  };
  for (const large_t& l : large) {
    if (!large_only) break;
    conformance_case_t c;
    c.width = l.width;
    c.height = l.height;
    c.frames = l.frames;
    c.options = l.options;
    c.noise = l.noise;
    conformance_result_t r = run_conformance(c, dir, "large");
    bool ok = r.identical && r.frames == l.frames && r.stream_bytes == (size_t)((r.report_bits + 7) / 8) &&
              r.stream_bytes >= l.min_bytes;
    report(c, r, ok);
  }
  if (own_dir) rmdir(dir.c_str());
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
