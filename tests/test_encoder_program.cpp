/*
 * Runs the encoder's command-line program inside the test process and compares its messages,
 * report, stream and reconstruction byte for byte with expected text. Apart from the tests of rate
 * ratios, PSNR and the built binary, the tests go through run(), which installs fake_encode in
 * place of real frame coding, so results depend on argument handling, file access, frame order and
 * reporting rather than on compression. Clips come from clip_frame, whose samples identify the
 * frame, and the reconstruction is the same clip with the lowest bits flipped. Inputs and outputs
 * live at scratch paths, some of them reused, so several tests delete or rewrite files before a
 * run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enc/encoder_context.h"
#include "common/common_block.h"
#include "common/snr.h"
#include "apps/enc_app.h"
#include "apps/ssim.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "tests/helper_enc_files.h"
#include "tests/helper_process.h"

using namespace vuro;
using vuro_test::file_exists;
using vuro_test::process_t;
using vuro_test::run_shell;
using vuro_test::read_all;
using vuro_test::scratch_path;
using vuro_test::write_text;

namespace {

// Small enough to give exact bit counts by hand: a 4:2:0 frame is 128 luma samples plus two chroma
// planes of 32, so FRAME is 192 bytes.
constexpr int W = 16;
constexpr int H = 8;
constexpr int FRAME = W * H * 3 / 2;

// Frame k of a test clip: every sample tells its frame.
std::string clip_frame(int k) {
  // Frame k holds the values 8k to 8k+6, for example 24 to 30 for frame 3. The ranges of different
  // frames do not meet until the byte wraps: frame 32 starts at 256, which is 0 again, so only
  // clips of up to 32 frames can be told apart by content.
  std::string f(FRAME, '\0');
  for (int i = 0; i < FRAME; i++) f[(size_t)i] = (char)(k * 8 + i % 7);
  return f;
}

// Applies the same change as fake_encode, turning an input clip into the expected reconstruction.
// Flipping bit 0 keeps a sample within 8k to 8k+7, so a flipped frame still can't be taken for its
// neighbour.
std::string flipped(std::string s) {
  for (char& c : s) c = (char)(c ^ 1);
  return s;
}

// Stands in for frame encoding: reconstruction = input with the lowest
// bit flipped (PSNR 48.1308 in every plane), 10 bits per frame.
void fake_encode(encoder_info_t* e) {
  // The loops below index the planes without a stride, which matches a 16x8 picture with no row
  // padding. For a larger picture only the first 128 luma and 32 samples of each chroma plane are
  // written, so tests with other sizes must not check the reconstruction.
  const yuv_frame_t* o = e->orig;
  yuv_frame_t* r = e->rec;
  for (int i = 0; i < W * H; i++) r->y[i] = (uint8_t)(o->y[i] ^ 1);
  for (int i = 0; i < W * H / 4; i++) {
    r->u[i] = (uint8_t)(o->u[i] ^ 1);
    r->v[i] = (uint8_t)(o->v[i] ^ 1);
  }
  // Writing the frame number makes the order of frames visible in the stream, and the fixed 10
  // bits make its length predictable: header bits plus 10 per coded frame.
  putbits(10, (uint32_t)e->frame_info.frame_num, e->stream);
}

// One run's outcome. The error text is kept apart from standard error because the program uses
// both: details may be printed to err while the exception carries a general message.
struct run_result_t {
  bool failed = false;
  std::string error;   // fatal_error text
  std::string report;  // what the program printed as its reports
  std::string err;     // standard error
};

run_result_t run(std::vector<std::string> args) {
  // The program name must go in before the pointers are gathered, since inserting into the vector
  // can move the strings and leave earlier c_str() results dangling.
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string report_path = scratch_path("report.txt");
  FILE* report = std::fopen(report_path.c_str(), "w");
  run_result_t r;
  // Capturing starts here and has to be ended by GetCapturedStderr below. Catching app_error in
  // between makes sure that a failing run gets there too, so the next run can start its own
  // capture.
  testing::internal::CaptureStderr();
  try {
    // The callback gets the encoder from run_encoder and swaps in the fake frame coder; the rest
    // of the program runs as usual.
    run_encoder((int)argv.size(), argv.data(), report, [](vuro_encoder* e) { set_frame_coder(e, fake_encode); });
  } catch (const app_error& e) {
    r.failed = true;
    r.error = e.what();
  }
  r.err = testing::internal::GetCapturedStderr();
  // Closing flushes the buffered report, so it must come before the file is read back.
  std::fclose(report);
  r.report = read_all(report_path);
  return r;
}

std::vector<std::string> size_args() {
  return {"-width", std::to_string(W), "-height", std::to_string(H), "-f", "30"};
}

// Appends b after a, so an option given in both appears twice and the later one counts. The
// start-up cases rely on this: "-width 0" after size_args() replaces the width of 16.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(EncoderProgram, UsageAndParameterErrors) {
  // A single argument can't form an option with its value, so the program prints its usage and
  // fails with an empty error text.
  run_result_t r = run({"-qp"});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.report, "usage: encoder <parameters>\n");

  // An unknown option is named on standard error, while the exception only says that reading the
  // parameters failed.
  r = run({"-bogus", "1"});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "Error while reading encoder paramaters.");
  EXPECT_EQ(r.err, "Unknown parameter: -bogus\n");
}

TEST(EncoderProgram, StartUpFailuresWriteNothing) {
  std::string in = scratch_path("start.yuv");
  write_text(in, clip_frame(0));
  std::string out = scratch_path("start_out.bit");
  struct tcase {
    std::vector<std::string> args;
    std::string error;
  };
  // The numeric cases sit just outside the allowed range, such as qp 52 with a limit of 51, or
  // HQperiod 0 with a minimum of 1.
  const tcase cases[] = {
      // Open failures: the program's line, then the name and the system's reason.
      {{"-if", scratch_path("nothere.yuv"), "-of", out},
       "Could not open in-file for reading.\n" + scratch_path("nothere.yuv") + ": No such file or directory"},
      {{"-if", in, "-of", scratch_path("no/dir.bit")},
       "Could not open out-file for writing.\n" + scratch_path("no/dir.bit") + ": No such file or directory"},
      {{"-if", in, "-of", out, "-rf", scratch_path("no/dir.yuv")},
       "Could not open recon-file for reading.\n" + scratch_path("no/dir.yuv") + ": No such file or directory"},
      {{"-if", in, "-of", out, "-qp", "52"}, "qp must lie in 0 to 51\n"},
      {{"-if", in, "-of", out, "-HQperiod", "0"}, "HQperiod must be at least 1\n"},
      {{"-if", in, "-of", out, "-skip", "-1"}, "skip must not be negative\n"},
      {{"-if", in, "-of", out, "-width", "0"}, "Width and height must lie in 8 to 65528\n"},
      {{"-if", in, "-of", out, "-f", "0"}, "Frame rate must be positive and finite\n"},
      {{"-if", in}, "No output file given (-of)\n"},
  };
  for (const tcase& c : cases) {
    // Without this, a stream file left by the preceding case would make the check for an absent
    // output fail.
    std::remove(out.c_str());
    run_result_t r = run(with(size_args(), c.args));
    EXPECT_TRUE(r.failed) << c.error;
    EXPECT_EQ(r.error, c.error);
    const std::string& e = c.error;
    // Two cases are left out: the one with the bad output path never names this file, and for a
    // bad -rf path the test makes no demand on the stream file.
    if (e.find("out-file") == std::string::npos && e.find("recon") == std::string::npos) {
      EXPECT_FALSE(file_exists(out)) << c.error;
    }
  }

  // Two reordered pictures would mean groups of 3, which is not among the permitted group sizes,
  // so this fails while the parameters are being read.
  run_result_t r = run({"-num_reorder_pics", "2", "-max_num_ref", "2", "-if", in, "-of", out});
  EXPECT_EQ(r.error, "Error while reading encoder paramaters.");
  EXPECT_EQ(r.err, "num_reorder_pics must be 0, 1, 3, 7 or 15.\nGroups hold num_reorder_pics+1 frames: 1, 2, 4, 8 or 16.\n");
}

TEST(EncoderProgram, ReportAndStream) {
  std::string in = scratch_path("three.yuv");
  write_text(in, clip_frame(0) + clip_frame(1) + clip_frame(2));
  std::string out = scratch_path("three.bit");
  std::string stat = scratch_path("three.stat");
  // The program appends to the statistics file, so leftovers from an earlier test run would add
  // lines to the comparison at the end.
  std::remove(stat.c_str());
  // Five frames are requested but the clip holds three. The report covers the three that exist,
  // while the NFR column of the statistics file shows the requested 5.
  auto args = with(size_args(), {"-if", in, "-of", out, "-n", "5", "-stat", stat});
  run_result_t r = run(args);
  ASSERT_FALSE(r.failed) << r.error;
  // The rate counts the bits before padding: 46 + 30 = 76 bits over 3 frames at 30 frames per
  // second is 76 x 30 / 3 = 760 bits per second, or 0.760 kbps.
  EXPECT_EQ(r.report,
            "SH:    46 bits\n"
            "   0 I   32         10    48.1308  48.1308  48.1308 \n"
            "   1 P   32         10    48.1308  48.1308  48.1308   0\n"
            "   2 P   32         10    48.1308  48.1308  48.1308   0\n"
            "final flush: bytes=   2\n"
            "------------------- Average data for all frames ------------------------------\n"
            "kbps            :        0.760\n"
            "PSNR Y          :       48.131\n"
            "PSNR U          :       48.131\n"
            "PSNR V          :       48.131\n"
            "------------------------------------------------------------------------------\n");
  // 46 + 3 x 10 bits, padded to 10 bytes; the frames carry 0, 1, 2.
  std::string bits = read_all(out);
  ASSERT_EQ(bits.size(), 10u);
  // The header opens with the picture width as 16 bits, high byte first, so 16 gives the bytes 0
  // and 16.
  EXPECT_EQ((uint8_t)bits[0], W >> 8);
  EXPECT_EQ((uint8_t)bits[1], W & 255);

  // A second identical run must add a data line without repeating the column header.
  run(args);
  EXPECT_EQ(read_all(stat),
            " NFR     kbps     PSNRY  PSNRU  PSNRV\n"
            "   5        0.760 48.131 48.131 48.131\n"
            "   5        0.760 48.131 48.131 48.131\n");
}

TEST(EncoderProgram, TransformSplitFlagOnlyForTheValueOne) {
  // The header's split flag is bit 33: the second bit of byte 4.
  std::string in = scratch_path("split.yuv");
  write_text(in, clip_frame(0));
  // The values 2, 3 and -1 separate an exact comparison with 1 from looser ones: a nonzero test
  // would set the flag for all three, and a test of the lowest bit would set it for 3 and -1.
  const struct {
    const char* value;
    int flag;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 0}, {"3", 0}, {"-1", 0}};
  for (const auto& c : cases) {
    std::string out = scratch_path("split.bit");
    run_result_t r = run(with(size_args(), {"-if", in, "-of", out, "-n", "1", "-enable_tb_split", c.value}));
    ASSERT_FALSE(r.failed) << r.error;
    std::string bits = read_all(out);
    // Guards the access to byte 4. A one-frame stream has 46 + 10 = 56 bits, which is 7 bytes.
    ASSERT_GT(bits.size(), 4u);
    EXPECT_EQ(((uint8_t)bits[4] >> 6) & 1, c.flag) << "-enable_tb_split " << c.value;
  }
}

TEST(EncoderProgram, ReadsFramesAtTheirPositions) {
  // Raw input behind a 7-byte file header and 3-byte frame headers.
  std::string raw;
  raw += "HEADER!";
  // The samples of frame k start at 7 + 195k + 3, so frame 2 starts at byte 400. Missing either
  // header would shift the samples and spoil the comparison.
  for (int k = 0; k < 10; k++) raw += "hdr" + clip_frame(k);
  std::string in = scratch_path("headers.yuv");
  write_text(in, raw);

  std::string y4m = "YUV4MPEG2 W16 H8 F30000:1001 Ip C420jpeg\n";
  // Frame 3 has a marker of 11 bytes instead of 6, which moves the later frames by 5 bytes. Their
  // positions therefore can't be worked out from a constant frame size.
  for (int k = 0; k < 10; k++) y4m += (k == 3 ? "FRAME Ixyz\n" : "FRAME\n") + clip_frame(k);
  std::string in_y4m = scratch_path("input.y4m");
  write_text(in_y4m, y4m);

  struct tcase {
    std::vector<std::string> args;
    std::string rec_header;
    std::vector<int> frames;  // display order
  };
  const std::string rate60 = "YUV4MPEG2 W16 H8 F60:1 Ip A0:0 C420jpeg XYSCSS=420JPEG\n";
  // The raw inputs give no rate, so their reconstruction header shows the default 60:1, while the
  // Y4M input passes on its own 30000:1001. In the second case the anchors are frames 2 and 6, so
  // the output ends at 6 although -n asks for 7.
  const tcase cases[] = {
      {{"-if", in, "-ph", "7", "-fh", "3", "-n", "4", "-width", "16", "-height", "8"}, rate60,
       {0, 1, 2, 3}},
      {{"-if", in, "-ph", "7", "-fh", "3", "-skip", "2", "-n", "7", "-num_reorder_pics", "3",
        "-max_num_ref", "2", "-width", "16", "-height", "8"},
       rate60, {2, 3, 4, 5, 6}},
      {{"-if", in_y4m, "-n", "9", "-num_reorder_pics", "1", "-max_num_ref", "2"},
       "YUV4MPEG2 W16 H8 F30000:1001 Ip A0:0 C420jpeg XYSCSS=420JPEG\n", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const tcase& c : cases) {
    std::string rec = scratch_path("rec.y4m");
    run_result_t r = run(with(c.args, {"-of", scratch_path("pos.bit"), "-rf", rec}));
    ASSERT_FALSE(r.failed) << r.error;
    std::string expect = c.rec_header;
    // The reconstruction must be in display order even where groups make the coding order differ,
    // so the frames are simply expected in rising order.
    for (int k : c.frames) expect += "FRAME\n" + flipped(clip_frame(k));
    EXPECT_EQ(read_all(rec), expect) << c.args[1] << " " << c.frames.size();
  }

  // A broken marker is a corrupt input, not a read at a wrong offset.
  std::string bad = "YUV4MPEG2 W16 H8 F25:1\nFRAME\n" + clip_frame(0) + "FRAMX\n" + clip_frame(1);
  std::string in_bad = scratch_path("bad_marker.y4m");
  // The extra frame's worth of bytes keeps the file long enough, so the failure has to come from
  // the marker and not from the end of the file.
  write_text(in_bad, bad + std::string(FRAME, 'x'));
  run_result_t r = run({"-if", in_bad, "-of", scratch_path("bad.bit"), "-n", "2"});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "Corrupt Y4M file: no FRAME marker before frame 1");
}

TEST(EncoderProgram, InputBeyondFourGiB) {
  // A sparse file whose only frame lies past 2^32 bytes.
  const int skip = (int)((1ull << 32) / FRAME) + 1;
  const uint64_t pos = (uint64_t)skip * FRAME;
  std::string in = scratch_path("big.yuv");
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_TRUE(f);
  // Seeking past the end before writing leaves a hole, so on a file system with sparse files the 4
  // GiB take up almost no disk space.
  bool placed = fseeko(f, (off_t)pos, SEEK_SET) == 0;
  std::string frame = clip_frame(5);
  placed = placed && std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
  std::fclose(f);
  struct stat st;
  // More than 1 MiB of allocated blocks means the hole was really stored; the test is then skipped
  // after the large file has been removed.
  if (!placed || stat(in.c_str(), &st) != 0 || (uint64_t)st.st_blocks * 512 > (1u << 20)) {
    std::remove(in.c_str());
    GTEST_SKIP() << "no sparse files here";
  }
  std::string rec = scratch_path("big_rec.yuv");
  run_result_t r = run(with(size_args(), {"-if", in, "-of", scratch_path("big.bit"), "-rf", rec,
                                           "-skip", std::to_string(skip)}));
  // The input is removed before the assertions, because a failing ASSERT leaves the test at once
  // and would keep the file on disk.
  std::remove(in.c_str());
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(read_all(rec), flipped(frame));
  // Frame numbers in the report count from the start of the input, skipped frames included. The 15
  // characters of the header line, 8 digits and 7 more characters make up the 30 compared.
  EXPECT_EQ(r.report.substr(0, 30), "SH:    46 bits\n" + std::to_string(skip) + " I   32");
}

TEST(EncoderProgram, NoFrameCoded) {
  std::string in = scratch_path("short.yuv");
  // The one frame is skipped: nothing reaches the encoder. The summary of
  // zeros is printed, then the run fails.
  write_text(in, clip_frame(0));
  std::string rec = scratch_path("short_rec.y4m");
  run_result_t r = run(with(size_args(), {"-if", in, "-of", scratch_path("short.bit"), "-rf", rec,
                                           "-skip", "1", "-num_reorder_pics", "1", "-max_num_ref",
                                           "2", "-f", "29.97"}));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "No frame was coded: the input holds 1 frame of 16x8 and -skip 1 passes over them all.");
  EXPECT_EQ(r.report,
            "SH:    46 bits\n"
            "final flush: bytes=   2\n"
            "------------------- Average data for all frames ------------------------------\n"
            "kbps            :        0.000\n"
            "PSNR Y          :        0.000\n"
            "PSNR U          :        0.000\n"
            "PSNR V          :        0.000\n"
            "------------------------------------------------------------------------------\n");
  // The reconstruction file holds just its header, with the rate 29.97 written as 2997:100.
  EXPECT_EQ(read_all(rec), "YUV4MPEG2 W16 H8 F2997:100 Ip A0:0 C420jpeg XYSCSS=420JPEG\n");

  // An empty input, and one shorter than a frame (the partial frame is named).
  const struct {
    std::string content;
    const char* error;
  } inputs[] = {{std::string(), "No frame was coded: the input holds no whole frame of 16x8."},
                {std::string(FRAME - 1, 'x'), "Error reading V from file (frame 0 of the input is incomplete)"}};
  // The second input is 191 bytes: Y takes 128 and U takes 32, leaving 31 of the 32 bytes for V,
  // which is why the message names that plane.
  for (const auto& c : inputs) {
    write_text(in, c.content);
    r = run(with(size_args(), {"-if", in, "-of", scratch_path("short.bit")}));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, c.error);
  }
}

namespace {
// The frame lines of a report ("   4 P ..."), in coding order.
std::vector<std::string> frame_lines(const std::string& report) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < report.size()) {
    size_t end = report.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then passes the size and ends
    // the loop.
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(pos, end - pos);
    if (line.size() > 6 && line[4] == ' ' && (line[5] == 'I' || line[5] == 'P' || line[5] == 'B')) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}
}  // namespace

TEST(EncoderProgram, GroupsAreCodedOnceTheirAnchorArrives) {
  std::string clip;
  // Sample values repeat from frame 32 on, which does no harm because this test looks at report
  // lines, stream bytes and warnings, not at reconstructed samples.
  for (int k = 0; k < 60; k++) clip += clip_frame(k);
  const std::string in = scratch_path("groups.yuv");
  write_text(in, clip);
  const std::vector<std::string> groups_of_4 = {"-num_reorder_pics", "3", "-max_num_ref", "2"};

  // 9 frames in groups of 4: all 9, the first five exactly as a run of
  // five (which the old rule coded whole as well) codes them.
  run_result_t five = run(with(with(size_args(), groups_of_4), {"-if", in, "-of", scratch_path("five.bit"), "-n", "5"}));
  run_result_t nine = run(with(with(size_args(), groups_of_4), {"-if", in, "-of", scratch_path("nine.bit"), "-n", "9"}));
  ASSERT_FALSE(five.failed || nine.failed) << five.error << nine.error;
  const std::vector<std::string> lines5 = frame_lines(five.report), lines9 = frame_lines(nine.report);
  ASSERT_EQ(lines5.size(), 5u);
  ASSERT_EQ(lines9.size(), 9u);
  EXPECT_TRUE(std::equal(lines5.begin(), lines5.end(), lines9.begin()));
  // The sixth line in coding order belongs to frame 8: a group's anchor is coded before the frames
  // 5 to 7 that precede it in display order.
  EXPECT_EQ(lines9[5].substr(0, 6), "   8 P");
  // The stream bytes completed by the first five frames (46 + 5 x 10 bits).
  EXPECT_EQ(read_all(scratch_path("nine.bit")).substr(0, 12), read_all(scratch_path("five.bit")).substr(0, 12));
  EXPECT_EQ(nine.err.find("Warning"), std::string::npos) << nine.err;

  // 60 frames in groups of 16: anchors 0, 16, 32, 48 code 49 frames; the
  // 11 after the last anchor are named.
  run_result_t r = run(with(size_args(), {"-if", in, "-of", scratch_path("sixty.bit"), "-num_reorder_pics", "15",
                                           "-max_num_ref", "2"}));
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(frame_lines(r.report).size(), 49u);
  EXPECT_NE(r.err.find("Warning: 11 of 60 input frames were not coded: they follow the last group's anchor (its "
                       "last frame), and a group of 16 frames is coded only when its anchor is in the input; "
                       "-num_reorder_pics 0 (groups of 1) codes them all.\n"),
            std::string::npos)
      << r.err;
  // 57 frames in groups of 16: groups of 8 would code them all.
  r = run(with(size_args(), {"-if", in, "-of", scratch_path("sixty.bit"), "-num_reorder_pics", "15",
                             "-max_num_ref", "2", "-n", "57"}));
  // The anchors 0, 16, 32 and 48 again give 49 coded frames, leaving 57 - 49 = 8. A group size
  // codes everything when it divides the last index: 8 divides 56, whereas 59, the last index of
  // the 60-frame run, is odd and leaves only groups of 1.
  EXPECT_NE(r.err.find("Warning: 8 of 57 input frames were not coded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-num_reorder_pics 7 (groups of 8) codes them all."), std::string::npos) << r.err;
}

TEST(EncoderProgram, RefusesToWriteOverTheInput) {
  const std::string in = scratch_path("precious.yuv");
  const std::string content = clip_frame(0) + clip_frame(1);
  write_text(in, content);
  const std::string link = scratch_path("precious_link.yuv");
  // symlink() fails if the name already exists, so a link from an earlier run has to go first.
  std::remove(link.c_str());
  ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
  const std::string other = scratch_path("other.bit");
  const std::string dir = scratch_path("a_dir");
  // The result is not checked, since a directory that already exists serves just as well.
  mkdir(dir.c_str(), 0755);
  // The symlink cases show that the files themselves are compared, not their path strings. The
  // directory cases fail on opening, and a bad -rf must not leave a new stream file behind.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-if", in, "-of", in}, "The output file " + in + " (-of) is the input file: writing it would destroy the input."},
      {{"-if", in, "-of", link}, "The output file " + link + " (-of) is the input file: writing it would destroy the input."},
      {{"-if", link, "-of", other, "-rf", in},
       "The output file " + in + " (-rf) is the input file: writing it would destroy the input."},
      {{"-if", in, "-of", other, "-rf", other},
       "The stream file (-of) and the reconstruction file (-rf) are the same file: " + other},
      {{"-if", in, "-of", dir}, "Could not open out-file for writing.\n" + dir + ": Is a directory"},
      {{"-if", in, "-of", scratch_path("new.bit"), "-rf", dir}, "Could not open recon-file for reading.\n" + dir + ": Is a directory"},
  };
  for (const auto& c : cases) {
    // Fresh known content in the existing output shows whether a refused run truncated it: opening
    // it for writing before the checks would lose the "keep".
    write_text(other, "keep");
    std::remove(scratch_path("new.bit").c_str());
    run_result_t r = run(with(size_args(), c.args));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(read_all(in), content);
    EXPECT_EQ(read_all(other), "keep");
    EXPECT_FALSE(file_exists(scratch_path("new.bit")));
  }
}

TEST(EncoderProgram, RawInputSizeWarning) {
  const std::string in = scratch_path("rawsize.yuv");
  write_text(in, clip_frame(0));
  const std::string out = scratch_path("rawsize.bit");
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"-width", "16", "-height", "8"}, ""},
      {{"-width", "16"}, "Warning: raw input without -height: coded as 16x1080, the default picture size; give -width and -height.\n"},
      {{}, "Warning: raw input without -width and -height: coded as 1920x1080, the default picture size; give -width and -height.\n"},
  };
  for (const auto& c : cases) {
    run_result_t r = run(with(c.args, {"-if", in, "-of", out}));
    // Only the start of standard error is compared. The 192-byte input is less than one 16x1080
    // frame of 25920 bytes, so in the default-size cases the test asks nothing about how the run
    // ends.
    EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning);
    // An empty prefix matches any text, so the case without a warning needs this separate search.
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    }
  }
  // A YUV4MPEG2 input brings its size.
  const std::string y4m = scratch_path("rawsize.y4m");
  write_text(y4m, "YUV4MPEG2 W16 H8 F25:1\nFRAME\n" + clip_frame(0));
  EXPECT_EQ(run({"-if", y4m, "-of", out}).err.find("Warning"), std::string::npos);
}

TEST(EncoderProgram, SsimInTheSummary) {
  const std::string in = scratch_path("ssim.yuv");
  write_text(in, clip_frame(0) + clip_frame(1) + clip_frame(2) + clip_frame(3) + clip_frame(4));
  run_result_t plain = run(with(size_args(), {"-if", in, "-of", scratch_path("ssim.bit")}));
  run_result_t r = run(with(size_args(), {"-if", in, "-of", scratch_path("ssim.bit"), "-ssim", "1",
                                           "-num_reorder_pics", "3", "-max_num_ref", "2"}));
  ASSERT_FALSE(r.failed) << r.error;
  // The frame lines keep their format; two lines join the summary.
  const size_t at = r.report.find("PSNR V          :       48.131\n");
  // Guards the offset used below: 31 is the length of the PSNR V line with its newline, so the
  // comparison starts right after it. SSIM All weights the planes by their sample counts, (4 x
  // 0.985057 + 1 + 1) / 6 = 0.990038.
  ASSERT_NE(at, std::string::npos) << r.report;
  // Every sample off by one: ffmpeg's ssim filter gives Y 0.985057 for
  // these frames; the 8x4 chroma planes hold no window and count as 1.
  EXPECT_EQ(r.report.substr(at + 31),
            "SSIM Y          :     0.985057\n"
            "SSIM All        :     0.990038\n"
            "------------------------------------------------------------------------------\n");
  EXPECT_EQ(plain.report.find("SSIM"), std::string::npos);

  // Identical pictures: 1; a flat picture against a texture: far below.
  std::vector<uint8_t> a(64 * 64), b(64 * 64);
  for (size_t i = 0; i < a.size(); i++) a[i] = b[i] = (uint8_t)(i * 7 % 251);
  EXPECT_DOUBLE_EQ(plane_ssim(a.data(), 64, b.data(), 64, 64, 64), 1.0);
  // A flat plane has no variance and no covariance with the texture, which pulls the structural
  // part of the measure towards zero.
  std::fill(b.begin(), b.end(), 128);
  EXPECT_LT(plane_ssim(a.data(), 64, b.data(), 64, 64, 64), 0.1);
}

TEST(EncoderProgram, FrameRateRatios) {
  struct tcase {
    float rate;
    int num, den;
  };
  // The expected ratios are in lowest terms: 23.976 is 23976/1000, reduced by 8 to 2997/125.
  const tcase cases[] = {{60, 60, 1},       {29.97f, 2997, 100}, {25, 25, 1},
                         {23.976f, 2997, 125}, {12.5f, 25, 2},   {0.5f, 1, 2}};
  for (const tcase& c : cases) {
    int num = 0, den = 0;
    frame_rate_ratio(c.rate, &num, &den);
    EXPECT_EQ(num, c.num) << c.rate;
    EXPECT_EQ(den, c.den) << c.rate;
  }
  int num = 0, den = 0;
  frame_rate_ratio(30000.0f / 1001.0f, &num, &den);
  // No particular pair is demanded for this rate; the ratio only has to round back to the same
  // float.
  EXPECT_EQ((float)((double)num / den), 30000.0f / 1001.0f);
}

TEST(EncoderProgram, Psnr) {
  // Padded frames: the samples beyond each row's width must not count.
  yuv_frame_t a, b;
  // Nothing here writes to a, so the expected values presuppose that its planes start out as
  // zeros.
  create_yuv_frame(&a, 16, 8, 0, 4, 0, 2);
  create_yuv_frame(&b, 16, 8, 0, 4, 0, 2);
  // The whole buffer, padding included, is set to 200 first, and the loops below then overwrite
  // only the visible samples. If padding were counted, its large differences would change all
  // three results.
  std::memset(b.y, 200, (size_t)b.stride_y * 8);
  std::memset(b.u, 200, (size_t)b.stride_c * 4);
  std::memset(b.v, 200, (size_t)b.stride_c * 4);
  for (int r = 0; r < 8; r++) std::memset(b.y + r * b.stride_y, 1, 16);
  for (int r = 0; r < 4; r++) std::memset(b.u + r * b.stride_c, 0, 8);
  for (int r = 0; r < 4; r++) std::memset(b.v + r * b.stride_c, 0, 8);
  // The bottom right sample of the 8x4 plane is the only one that differs, so a loop ending one
  // row or column early would miss it. The mean squared error is 65025 / 32, which gives 10
  // log10(32), about 15.05 dB.
  b.u[3 * b.stride_c + 7] = 255;
  snrvals s;
  EXPECT_EQ(snr_yuv(&s, &a, &b, 8, 16, b.stride_y, b.stride_c), 0);
  EXPECT_NEAR(s.y, 10 * std::log10(65025.0), 1e-9);  // every sample off by 1
  EXPECT_NEAR(s.u, 10 * std::log10(32.0), 1e-9);     // one of 32 off by 255
  // The V planes are equal, and an error of zero is reported as positive infinity, not as a capped
  // number.
  EXPECT_TRUE(std::isinf(s.v) && s.v > 0);
}

#ifdef VURO_BUILD_DIR
// Runs the built program through the shell, covering what run() can't see: the exit status, the
// split between standard output and standard error, and the closing messages. It is compiled only
// when the build directory is defined.
TEST(EncoderProgram, BinaryExitStatus) {
  const std::string bin = std::string(VURO_BUILD_DIR) + "/apps/encoder";
  struct tcase {
    std::string args;
    std::string out, err;
  };
  // Without arguments the usage goes to standard output, and the empty error text leaves the blank
  // line in the middle of the error message. The hint about --help follows only when parameters
  // were given and rejected.
  const tcase cases[] = {
      {"", "usage: " + bin + " <parameters>\n",
       "Run-time error...\n\n...now exiting to system...\n"},
      {"-x 1", "",
       "Unknown parameter: -x\nRun-time error...\nError while reading encoder paramaters.\n"
       "...now exiting to system...\nRun \"" + bin + " --help\" for the options, their defaults and meanings.\n"},
      {"-qp 30.5 -if x -of y", "",
       "Invalid value for parameter -qp: \"30.5\" is not a whole number.\nRun-time error...\n"
       "Error while reading encoder paramaters.\n...now exiting to system...\nRun \"" + bin +
           " --help\" for the options, their defaults and meanings.\n"},
  };
  for (const tcase& c : cases) {
    const std::string cmd = bin + " " + c.args;
    const process_t p = run_shell(cmd);
    EXPECT_EQ(p.status, 1) << cmd;
    EXPECT_EQ(p.out, c.out) << cmd;
    EXPECT_EQ(p.err, c.err) << cmd;
  }
}
#endif
