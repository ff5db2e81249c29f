// The encoder fed through a pipe and writing its stream to standard output
// gives what it gives from and to files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "enc/encoder_context.h"
#include "common/common_block.h"
#include "apps/enc_app.h"
#include "enc/putbits.h"
#include "tests/helper_enc_files.h"

using namespace vuro;
using vuro_test::read_all;
using vuro_test::scratch_path;
using vuro_test::write_text;

namespace {

constexpr int W = 16;
constexpr int H = 8;
constexpr int YSIZE = W * H;
// 4:2:0 layout: 128 luma bytes plus 32 each for U and V make 192.
constexpr int FRAME = YSIZE * 3 / 2;

std::string clip_frame(int k) {
  std::string f(FRAME, '\0');
  // The step of 13 exceeds the spread of 11 values, so neighbouring frames share no byte value:
  // frame 0 holds 0 to 10 and frame 1 holds 13 to 23. Later frames wrap at 256.
  for (int i = 0; i < FRAME; i++) f[(size_t)i] = (char)(k * 13 + i % 11);
  return f;
}

// Stands in for frame encoding: the bits carry a sum of the input picture,
// and the reconstruction is the input with its frame number mixed in, so
// that both show which input frame was coded where.
void pattern_encode(encoder_info_t* e) {
  const yuv_frame_t* o = e->orig;
  yuv_frame_t* r = e->rec;
  // Kept to seven bits to match the width of the field written below.
  const int tag = e->frame_info.frame_num & 0x7f;
  uint32_t sum = 0;
  for (int i = 0; i < YSIZE; i++) {
    // Multiplying before adding makes the sum depend on the order of the samples. Unsigned
    // overflow wraps by definition, and the low 16 bits are what gets written.
    sum = sum * 31 + o->y[i];
    r->y[i] = (uint8_t)(o->y[i] ^ tag);
  }
  for (int i = 0; i < YSIZE / 4; i++) {
    r->u[i] = (uint8_t)(o->u[i] ^ tag);
    r->v[i] = (uint8_t)(o->v[i] ^ 1);
  }
  putbits(16, sum & 0xffff, e->stream);
  putbits(7, (uint32_t)tag, e->stream);
}

struct run_t {
  bool failed = false;
  std::string error;
  // After a failed run these hold what had been written before the error.
  std::string report, stream, rec;
};

// One run; with pipe_from the input arrives through a pipe from that
// command, and the stream goes to the standard output stand-in.
run_t run(std::vector<std::string> args, const std::string& pipe_from, bool stream_to_stdout) {
  // The paths are the same for each run, so the results are read into the run_t before returning;
  // the next run overwrites the files.
  const std::string report_path = scratch_path("pipe_report.txt");
  const std::string out_path = scratch_path("pipe_stdout.bit");
  const std::string file_out = scratch_path("pipe_file.bit");
  const std::string rec_path = scratch_path("pipe_rec.y4m");
  args.insert(args.begin(), "encoder");
  // The list ends with -rf, whose value is the next argument pushed.
  for (const char* a : {"-width", "16", "-height", "8", "-rf"}) args.push_back(a);
  args.push_back(rec_path);
  args.push_back("-of");
  args.push_back(stream_to_stdout ? "-" : file_out);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  run_t r;
  std_streams_t io;
  FILE* report = std::fopen(report_path.c_str(), "wb");
  io.out = std::fopen(out_path.c_str(), "wb");
  io.err = std::fopen(scratch_path("pipe_err.txt").c_str(), "wb");
  if (!pipe_from.empty()) io.in = popen(pipe_from.c_str(), "r");
  try {
    run_encoder((int)argv.size(), argv.data(), report, [](vuro_encoder* e) { set_frame_coder(e, pattern_encode); }, io);
  } catch (const app_error& e) {
    // The error is kept instead of passed on, so that the files still get closed and their partial
    // content can be compared.
    r.failed = true;
    r.error = e.what();
  }
  if (!pipe_from.empty()) pclose(io.in);
  // Closing writes out what is still buffered, so it has to come before the files are read back.
  std::fclose(report);
  std::fclose(io.out);
  std::fclose(io.err);
  r.report = read_all(report_path);
  r.stream = read_all(stream_to_stdout ? out_path : file_out);
  r.rec = read_all(rec_path);
  return r;
}

std::string raw_clip(int frames) {
  std::string s;
  for (int k = 0; k < frames; k++) s += clip_frame(k);
  return s;
}

std::string y4m_clip(int frames) {
  std::string s = "YUV4MPEG2 W16 H8 F25:1 Ip C420jpeg\n";
  // Frame 2 has a marker of 11 bytes instead of 6, so frame positions cannot be worked out from
  // one fixed length.
  for (int k = 0; k < frames; k++) s += (k == 2 ? "FRAME Ixyz\n" : "FRAME\n") + clip_frame(k);
  return s;
}

}  // namespace

TEST(Pipes, StreamAndReconstructionEqualTheFileRun) {
  struct tcase {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    int coded;  // frames the file run codes
  };
  std::string headers = "HEAD";
  // 4 bytes ahead of the file and 2 ahead of each frame, matching -ph 4 and -fh 2 in the table.
  for (int k = 0; k < 9; k++) headers += "fh" + clip_frame(k);
  const std::vector<std::string> reorder3 = {"-num_reorder_pics", "3", "-max_num_ref", "2"};
  const std::vector<std::string> reorder7 = {"-num_reorder_pics", "7", "-max_num_ref", "2"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With reordering, one first frame and then only whole groups are coded. 14 frames less 2
  // skipped leave 12, which is 1 + 2 * 4 = 9 coded. 24 frames in groups of 8 give 1 + 2 * 8 = 17,
  // as a third group would need 25. With -n 6 it is 1 + 4 = 5, and 7 frames do not fill a group of
  // 8, so only the first is coded.
  const tcase cases[] = {
      {"raw, ends at a frame boundary", raw_clip(5), {}, 5},
      {"raw, -n stops before the end", raw_clip(6), {"-n", "3"}, 3},
      {"raw with headers", headers, {"-ph", "4", "-fh", "2", "-skip", "1"}, 8},
      {"raw, reorder 3, skip", raw_clip(14), with(reorder3, {"-skip", "2"}), 9},
      {"raw, reorder 7", raw_clip(20), reorder7, 17},
      {"y4m", y4m_clip(4), {}, 4},
      {"y4m, reorder 3, skip, -n", y4m_clip(16), with(reorder3, {"-skip", "3", "-n", "6"}), 5},
      {"y4m, reorder 7", y4m_clip(24), reorder7, 17},
      {"y4m, only the first anchor", y4m_clip(7), reorder7, 1},
  };
  for (const tcase& c : cases) {
    const std::string in = scratch_path("pipe_in");
    write_text(in, c.input);
    run_t file = run(with({"-if", in}, c.args), "", false);
    ASSERT_FALSE(file.failed) << c.name << ": " << file.error;
    // After its header line the reconstruction holds a 6-byte marker and 192 bytes per frame, so 5
    // frames take 990 bytes. This pins the number of coded frames; otherwise both runs could stop
    // short alike and still compare equal.
    ASSERT_EQ(file.rec.size() - file.rec.find('\n') - 1, (size_t)c.coded * (6 + FRAME)) << c.name;
    run_t pipe = run(with({"-if", "-"}, c.args), "cat " + in, true);
    ASSERT_FALSE(pipe.failed) << c.name << ": " << pipe.error;
    EXPECT_EQ(pipe.stream, file.stream) << c.name;
    EXPECT_EQ(pipe.rec, file.rec) << c.name;
    EXPECT_EQ(pipe.report, file.report) << c.name;
  }
}

TEST(Pipes, BrokenInputEndsAfterTheWholeFramesAreWritten) {
  struct tcase {
    const char* name;
    std::string input;     // what the writer sent before it stopped
    std::string complete;  // the whole frames of it, as a file
    std::vector<std::string> args;
    const char* error;
  };
  const std::string raw9 = raw_clip(9);
  const std::string y4m5 = y4m_clip(5);
  const std::vector<std::string> reorder3 = {"-num_reorder_pics", "3", "-max_num_ref", "2"};
  // The cuts fall 5 bytes into Y, one byte into U (128 + 1) and one byte before the end of V (191
  // of 192). Frames 0 to 8 are 1 + 2 * 4, so with reorder 3 the break follows a whole group. A
  // marker that is cut off counts as an incomplete frame, while a complete but wrong one counts as
  // a corrupt file.
  const tcase cases[] = {
      {"cut in Y",
       raw_clip(3) + clip_frame(3).substr(0, 5),
       raw_clip(3),
       {},
       "Error reading Y from file (frame 3 of the input is incomplete)"},
      {"cut in U",
       raw_clip(3) + clip_frame(3).substr(0, YSIZE + 1),
       raw_clip(3),
       {},
       "Error reading U from file (frame 3 of the input is incomplete)"},
      {"cut in V, reorder 3", raw9 + clip_frame(9).substr(0, FRAME - 1), raw9, reorder3,
       "Error reading V from file (frame 9 of the input is incomplete)"},
      {"cut in a marker", y4m5 + "FRA", y4m5, {}, "Error reading Y from file (frame 5 of the input is incomplete)"},
      {"broken marker",
       y4m5 + "FRAMX\n" + clip_frame(5),
       y4m5,
       {},
       "Corrupt Y4M file: no FRAME marker before frame 5"},
  };
  for (const tcase& c : cases) {
    const std::string in = scratch_path("broken_in"), whole = scratch_path("whole_in");
    write_text(in, c.input);
    write_text(whole, c.complete);
    // The input path must stay at index 1, where it is replaced for the two broken runs.
    std::vector<std::string> args = {"-if", whole};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The reference run codes just the complete frames; both broken runs must write the same bytes
    // before they fail.
    run_t file = run(args, "", false);
    ASSERT_FALSE(file.failed) << c.name << ": " << file.error;
    // The broken input read from the file and through a pipe: one rule.
    args[1] = in;
    run_t broken = run(args, "", false);
    EXPECT_TRUE(broken.failed) << c.name;
    EXPECT_EQ(broken.error, c.error) << c.name;
    EXPECT_EQ(broken.stream, file.stream) << c.name;
    EXPECT_EQ(broken.rec, file.rec) << c.name;
    args[1] = "-";
    run_t pipe = run(args, "cat " + in, true);
    EXPECT_TRUE(pipe.failed) << c.name;
    EXPECT_EQ(pipe.error, c.error) << c.name;
    EXPECT_EQ(pipe.stream, file.stream) << c.name;
    EXPECT_EQ(pipe.rec, file.rec) << c.name;
  }
}

TEST(Pipes, ProbeErrorsFromAPipe) {
  const std::string in = scratch_path("interlaced.y4m");
  write_text(in, "YUV4MPEG2 W16 H8 It\nFRAME\n" + clip_frame(0));
  // The parser prints to the process's own standard error and not to io.err, so its message is
  // captured here, while the exception carries only a general text.
  testing::internal::CaptureStderr();
  run_t r = run({"-if", "-"}, "cat " + in, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Only progressive input supported\n");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "Error while reading encoder paramaters.");
}
