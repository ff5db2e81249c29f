// vuro-analyze against the decoder program on a stream of the demo's
// settings: the page's bits per frame and block counts are the decoder
// report's; a damaged stream still gives a page of the frames before the
// fault.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helper_enc_files.h"
#include "tests/helper_process.h"

using vuro_test::read_all;
using vuro_test::run_shell;
using vuro_test::scratch_path;

namespace {

const std::string kBuild = VURO_BUILD_DIR;

struct page_frame {
  int coding = -1;
  long long display = -1, bits = -1;
  int type = -1;
  unsigned units[5] = {};
};

// The frame objects of the page's data: one a line, starting {"c":.
std::vector<page_frame> page_frames(const std::string& html) {
  std::vector<page_frame> v;
  size_t pos = 0;
  while ((pos = html.find("{\"c\":", pos)) != std::string::npos) {
    page_frame f;
    int qp;
    EXPECT_EQ(sscanf(html.c_str() + pos, "{\"c\":%d,\"d\":%lld,\"type\":%d,\"qp\":%d,\"bits\":%lld", &f.coding,
                     &f.display, &f.type, &qp, &f.bits),
              5);
    size_t u = html.find("\"units\":[", pos);
    EXPECT_NE(u, std::string::npos);
    EXPECT_EQ(sscanf(html.c_str() + u, "\"units\":[%u,%u,%u,%u,%u]", &f.units[0], &f.units[1], &f.units[2],
                     &f.units[3], &f.units[4]),
              5);
    v.push_back(f);
    pos++;
  }
  return v;
}

// "decode_frame_num= N display_frame_num= D ... bitcnt= B" lines.
struct report_frame {
  int coding;
  long long display, bit_end;
};
std::vector<report_frame> report_frames(const std::string& report) {
  std::vector<report_frame> v;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    report_frame r;
    long long size;
    if (sscanf(line.c_str(), "decode_frame_num= %d display_frame_num= %lld input_file_size= %lld bitcnt= %lld",
               &r.coding, &r.display, &size, &r.bit_end) == 4)
      v.push_back(r);
  }
  return v;
}

// The I and P totals of a "label:  I total  I average  P total  P average" line.
void report_totals(const std::string& report, const std::string& label, unsigned* i_total, unsigned* p_total) {
  size_t pos = report.find("\n" + label);
  ASSERT_NE(pos, std::string::npos) << label;
  unsigned a, b;
  ASSERT_EQ(sscanf(report.c_str() + pos + 1 + label.size(), "%u %u %u %u", i_total, &a, p_total, &b), 4) << label;
}

class AnalyzerReport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    clip = new std::string(scratch_path("analyzer_clip.y4m"));
    stream = new std::string(scratch_path("analyzer_demo.bin"));
    // The demo's settings on a smaller clip of the same kind (the default
    // clip's encode takes minutes in a sanitizer build).
    auto p = run_shell(kBuild + "/tools/make_clip 176 144 12 " + *clip + " && " + kBuild + "/apps/encoder -if " +
                       *clip + " -of " + *stream +
                       " -width 176 -height 144 -n 12 -f 30 -qp 32 -num_reorder_pics 3 -max_num_ref 2"
                       " -enable_bipred 1 -enable_tb_split 1 -enable_pb_split 1 -use_block_contexts 1"
                       " -encoder_speed 1");
    ASSERT_EQ(p.status, 0) << p.err;
  }
  static void TearDownTestSuite() {
    delete clip;
    delete stream;
  }
  static std::string* clip;
  static std::string* stream;
};
std::string* AnalyzerReport::clip = nullptr;
std::string* AnalyzerReport::stream = nullptr;

TEST_F(AnalyzerReport, NumbersAgreeWithTheDecoderReport) {
  const std::string page = scratch_path("analyzer_demo.html");
  auto a = run_shell(kBuild + "/apps/vuro-analyze " + *stream + " -o " + page + " --source " + *clip);
  ASSERT_EQ(a.status, 0) << a.err;
  auto d = run_shell(kBuild + "/apps/decoder " + *stream);
  ASSERT_EQ(d.status, 0) << d.err;
  const std::string html = read_all(page);
  std::vector<page_frame> pf = page_frames(html);
  std::vector<report_frame> rf = report_frames(d.out);
  ASSERT_EQ(pf.size(), rf.size());
  ASSERT_GE(rf.size(), 9u);
  long long start = 46;  // the sequence header
  unsigned units[2][5] = {};
  for (size_t i = 0; i < pf.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pf[i].coding, rf[i].coding);
    EXPECT_EQ(pf[i].display, rf[i].display);
    EXPECT_EQ(pf[i].bits, rf[i].bit_end - start);
    start = rf[i].bit_end;
    for (int m = 0; m < 5; m++) units[pf[i].type][m] += pf[i].units[m];
  }
  const char* const labels[4] = {"Skip-blocks (8x8):", "Intra-blocks (8x8):", "Inter-blocks (8x8):",
                                 "Bipred-blocks (8x8):"};
  for (int m = 0; m < 4; m++) {
    unsigned it, pt;
    report_totals(d.out, labels[m], &it, &pt);
    EXPECT_EQ(units[0][m], it) << labels[m];
    EXPECT_EQ(units[1][m], pt) << labels[m];
  }
  // Every frame is shown with its pictures: decoded, source, difference.
  EXPECT_EQ(pf.size() * 3, (size_t)[&] {
    size_t n = 0;
    for (size_t p = 0; (p = html.find("data:image/jpeg;base64,", p)) != std::string::npos; p++) n++;
    return n;
  }());
  // Nothing to fetch: no linked script, style or font, no address but the
  // SVG namespace.
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  for (size_t p = 0; (p = html.find("http", p)) != std::string::npos; p++)
    EXPECT_EQ(html.compare(p, 26, "http://www.w3.org/2000/svg"), 0) << html.substr(p, 40);
}

TEST_F(AnalyzerReport, FrameRangeAndDamagedStream) {
  // --frames keeps every frame in the timeline but pictures only for the range.
  const std::string page = scratch_path("analyzer_range.html");
  auto a = run_shell(kBuild + "/apps/vuro-analyze " + *stream + " -o " + page + " --frames 3-5 --pictures png");
  ASSERT_EQ(a.status, 0) << a.err;
  std::string html = read_all(page);
  size_t pngs = 0;
  for (size_t p = 0; (p = html.find("data:image/png;base64,", p)) != std::string::npos; p++) pngs++;
  EXPECT_EQ(pngs, 3u);
  EXPECT_GE(page_frames(html).size(), 9u);

  // A stream cut inside a frame: a page of the frames before it, and the error.
  std::string bytes = read_all(*stream);
  const std::string cut = scratch_path("analyzer_cut.bin");
  vuro_test::write_text(cut, bytes.substr(0, bytes.size() / 2));
  const std::string cut_page = scratch_path("analyzer_cut.html");
  auto c = run_shell(kBuild + "/apps/vuro-analyze " + cut + " -o " + cut_page);
  auto d = run_shell(kBuild + "/apps/decoder " + cut);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(d.status, 1);
  // The decoder's closing count line aside, the same three-line error.
  const std::string fatal = d.err.substr(std::min(d.err.size(), d.err.find("Run-time error")));
  EXPECT_EQ(c.err, fatal);
  html = read_all(cut_page);
  size_t n = page_frames(html).size();
  EXPECT_EQ(n, report_frames(d.out).size());
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 9u);
  const std::string message = fatal.substr(fatal.find('\n') + 1, fatal.find("\n...") - fatal.find('\n') - 1);
  EXPECT_NE(html.find("\"error\":\"" + message + "\""), std::string::npos) << message;

  const struct {
    const char* args;
    const char* message;
  } bad[] = {{"", "A stream and -o report.html are needed."},
             {"x.bit -o y.html --frames 5-2", "Bad frame range: 5-2"},
             {"x.bit -o y.html --pictures gif", "--pictures takes png, jpeg or auto."},
             {"/nonexistent.bit -o y.html", "Could not open the stream /nonexistent.bit."}};
  for (const auto& b : bad) {
    auto r = run_shell(kBuild + "/apps/vuro-analyze " + b.args);
    EXPECT_EQ(r.status, 1) << b.args;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

}  // namespace
