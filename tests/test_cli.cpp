// The command lines around the codec: decoder output formats and
// checksums, standard streams, help and version, and whole pipelines of
// the built programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dec/decoder_context.h"
#include "enc/encoder_context.h"
#include "dec/getbits.h"
#include "common/common_block.h"
#include "common/sequence_header.h"
#include "apps/dec_app.h"
#include "apps/enc_app.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/write_sequence_header.h"
#include "tests/helper_enc_files.h"
#include "tests/helper_process.h"

using namespace vuro;
using vuro_test::process_t;
using vuro_test::read_all;
using vuro_test::run_shell;
using vuro_test::scratch_path;
using vuro_test::write_text;

namespace {

constexpr int W = 16;
constexpr int H = 8;
constexpr int FRAME = W * H * 3 / 2;

// Stands in for frame decoding: 12 bits per frame; every sample tells its
// frame and its place in the picture.
void pattern_decode(decoder_info_t* info) {
  getbits(info->stream, 12);
  const int d = info->frame_info.display_frame_num;
  yuv_frame_t* rec = info->rec;
  const int w = info->width, h = info->height;
  for (int i = 0; i < w * h; i++) rec->y[i / w * rec->stride_y + i % w] = (uint8_t)(d * 17 + i);
  for (int i = 0; i < w * h / 4; i++) {
    const int at = i / (w / 2) * rec->stride_c + i % (w / 2);
    rec->u[at] = (uint8_t)(d * 5 + 3 * i);
    rec->v[at] = (uint8_t)(255 - d - i);
  }
}

// A sequence header for 16x8 pictures in groups of four, then nine frames.
std::string pattern_stream() {
  sequence_header_t sh;
  sh.width = W;
  sh.height = H;
  sh.num_reorder_pics = 3;
  sh.max_num_ref = 2;
  stream_t w;
  write_sequence_header(&w, sh);
  for (int f = 0; f < 9; f++) putbits(12, 0xabc, &w);
  std::vector<uint8_t> bytes = stream_bytes(&w);
  return std::string(bytes.begin(), bytes.end());
}

struct dec_run_t {
  bool failed = false;
  std::string error, report, out, err;
};

// In-process decoder run; stdin_from names a file fed through a pipe.
// The report goes where the program's would, standard output.
dec_run_t decode(std::vector<std::string> args, const std::string& stdin_from = "") {
  args.insert(args.begin(), "decoder");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const std::string out_path = scratch_path("cli_stdout"), err_path = scratch_path("cli_stderr");
  std_streams_t io;
  io.out = std::fopen(out_path.c_str(), "wb");
  io.err = std::fopen(err_path.c_str(), "wb");
  if (!stdin_from.empty()) io.in = popen(("cat " + stdin_from).c_str(), "r");
  dec_run_t r;
  try {
    run_decoder((int)argv.size(), argv.data(), io.out,
                [](vuro_decoder* d) { set_frame_decoder(d, pattern_decode); }, io);
  } catch (const app_error& e) {
    r.failed = true;
    r.error = e.what();
  }
  if (!stdin_from.empty()) pclose(io.in);
  std::fclose(io.out);
  std::fclose(io.err);
  r.out = read_all(out_path);
  r.err = read_all(err_path);
  return r;
}

std::string last_line(const std::string& text) {
  size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// A /bin/sh command line; $ENC and $DEC name the built programs.
process_t shell(const std::string& command) {
  const std::string dir = VURO_BUILD_DIR;
  return run_shell("ENC=" + dir + "/apps/encoder DEC=" + dir + "/apps/decoder; cd " + scratch_path("") +
                   " && (" + command + ")");
}

// An independent MD5: the system's md5sum.
std::string md5sum_of(const std::string& path) {
  process_t p = shell("md5sum " + path);
  return p.status == 0 ? p.out.substr(0, 32) : "";
}

std::string clip(int frames, bool y4m) {
  std::string s = y4m ? "YUV4MPEG2 W16 H8 F25:1 Ip C420jpeg\n" : "";
  for (int k = 0; k < frames; k++) {
    if (y4m) s += "FRAME\n";
    for (int i = 0; i < FRAME; i++) s += (char)((k * 9 + i * (i % 5 + 1)) & 255);
  }
  return s;
}

}  // namespace

TEST(DecoderCli, OutputFormatsAndTheirChecksum) {
  const std::string stream = scratch_path("pattern.bit");
  write_text(stream, pattern_stream());
  const std::string raw = scratch_path("pattern.yuv"), y4m = scratch_path("pattern.y4m");

  dec_run_t r = decode({"--md5", stream, raw});
  ASSERT_FALSE(r.failed) << r.error;
  const std::string frames = read_all(raw);
  ASSERT_EQ(frames.size(), 9u * FRAME);
  const std::string sum = md5sum_of(raw);
  ASSERT_EQ(sum.size(), 32u) << "md5sum is needed";
  const std::string tail = std::string(65, '-') + "\n" + sum + "\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

  // YUV4MPEG2: a header line, a marker before every frame; the checksum
  // stays that of the planar frames.
  r = decode({"--fps", "30000:1001", "--md5", stream, y4m});
  ASSERT_FALSE(r.failed) << r.error;
  std::string expect = "YUV4MPEG2 W16 H8 F30000:1001 Ip A0:0 C420jpeg XYSCSS=420JPEG\n";
  for (int k = 0; k < 9; k++) expect += "FRAME\n" + frames.substr((size_t)k * FRAME, FRAME);
  EXPECT_EQ(read_all(y4m), expect);
  EXPECT_EQ(last_line(r.out), sum);

  // Without an output file, and from a pipe to standard output, where the
  // report moves to standard error.
  r = decode({"--md5", stream});
  EXPECT_EQ(last_line(r.out), sum);
  r = decode({"--md5", "-", "-"}, stream);
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(r.out, frames);
  EXPECT_EQ(r.err.substr(0, 17), "width=  16 height");
  EXPECT_NE(r.err.find("\n" + sum + "\nDecoded 9 frames; the stream ends after a whole frame.\n"), std::string::npos);
  // Options may also follow the files.
  r = decode({stream, raw, "--md5"});
  EXPECT_EQ(last_line(r.out), sum);
  EXPECT_EQ(r.err, "Decoded 9 frames; the stream ends after a whole frame.\n");
}

TEST(DecoderCli, VerifyAndBadOptions) {
  const std::string stream = scratch_path("verify.bit");
  write_text(stream, pattern_stream());
  const std::string sum = last_line(decode({"--md5", stream}).out);
  std::string upper = sum;
  for (char& c : upper) c = (char)std::toupper((unsigned char)c);
  std::string wrong = sum;
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  const std::string bad_sum = "--verify needs an MD5 sum of 32 hex digits.";
  const std::string bad_fps =
      "--fps needs a positive frame rate: N:D, an integer or a decimal (30000:1001, 30, 29.97).";
  const std::string bad_threads = "--threads needs a thread count from 0 (one per core) to 1024.";
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: the run succeeds
  } cases[] = {
      {{"--verify", upper, stream}, ""},
      {{"--verify", wrong, stream},
       "MD5 mismatch: the decoded frames have " + sum + ", expected " + wrong + "."},
      {{"--verify", sum.substr(0, 31), stream}, bad_sum},
      {{"--verify"}, bad_sum},
      {{"--fps", "0:1", stream}, bad_fps},
      {{"--fps", "1:0", stream}, bad_fps},
      {{"--fps", "abc", stream}, bad_fps},
      {{"--fps", "29.", stream}, bad_fps},
      {{"--fps", "-30", stream}, bad_fps},
      {{"--fps", "30x", stream}, bad_fps},
      {{"--fps", "0.0", stream}, bad_fps},
      {{"--threads", "3", "--verify", sum, stream}, ""},
      {{"--threads", "0", "--verify", sum, stream}, ""},
      {{"--threads", "-1", stream}, bad_threads},
      {{"--threads", "2x", stream}, bad_threads},
      {{"--threads"}, bad_threads},
      {{"--frobnicate", stream}, "Unknown option: --frobnicate"},
      {{stream, "-x"}, "Unknown option: -x"},
      {{stream, scratch_path("v.yuv"), "extra"}, "Too many arguments: extra follows infile and outfile."},
      {{"--md5"}, "Wrong number of arguments."},
      {{"--", stream}, ""},
  };
  for (const auto& c : cases) {
    dec_run_t r = decode(c.args);
    EXPECT_EQ(r.failed, !c.error.empty()) << c.args[0] << " " << r.error;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(decode({"--md5"}).out, "usage: decoder infile [outfile]\n");

  // --fps as a ratio, an integer or a decimal; "--" lets a file name start with "-".
  const std::string y4m = scratch_path("fps.y4m");
  const struct {
    const char* fps;
    const char* tag;
  } rates[] = {{"30000:1001", "F30000:1001 "}, {"30", "F30:1 "}, {"29.97", "F2997:100 "}, {"12.5", "F25:2 "},
               {"23.976", "F2997:125 "}};
  for (const auto& c : rates) {
    dec_run_t r = decode({stream, "--fps", c.fps, y4m});
    ASSERT_FALSE(r.failed) << c.fps << " " << r.error;
    EXPECT_EQ(read_all(y4m).substr(17, std::strlen(c.tag)), c.tag) << c.fps;
  }
  const std::string dashed = scratch_path("-dashed.bit");
  write_text(dashed, pattern_stream());
  dec_run_t r = decode({"--md5", "--", dashed});
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(last_line(r.out), sum);
}

TEST(DecoderCli, SaysHowTheStreamEnded) {
  const std::string whole = pattern_stream();
  const std::string stream = scratch_path("ends.bit");
  // Nine frames of 12 bits after the 46-bit header: 154 bits, 20 bytes.
  write_text(stream, whole);
  EXPECT_EQ(decode({stream}).err, "Decoded 9 frames; the stream ends after a whole frame.\n");
  // One byte fewer: the ninth frame lacks bits.
  write_text(stream, whole.substr(0, whole.size() - 1));
  dec_run_t r = decode({stream});
  EXPECT_EQ(r.err, "Decoded 9 frames; the stream ends inside the last of them (2 bits were missing).\n") << r.error;
  // Two fewer: what is left is the last byte's padding, as at any end.
  write_text(stream, whole.substr(0, whole.size() - 2));
  EXPECT_EQ(decode({stream}).err, "Decoded 8 frames; the stream ends after a whole frame.\n");
}

TEST(DecoderCli, Y4mOutputReadsBackIntoTheEncoder) {
  const std::string stream = scratch_path("back.bit");
  write_text(stream, pattern_stream());
  const std::string y4m = scratch_path("back.y4m"), raw = scratch_path("back.yuv");
  ASSERT_FALSE(decode({"--fps", "24:1", stream, y4m}).failed);
  ASSERT_FALSE(decode({stream, raw}).failed);

  // An encoder run whose reconstruction is its input shows what it read;
  // the picture size and rate come from the file.
  const std::string rec = scratch_path("back_rec.y4m");
  const std::string out = scratch_path("back_enc.bit");
  const char* argv[] = {"encoder", "-if", y4m.c_str(), "-of", out.c_str(), "-rf", rec.c_str()};
  FILE* report = std::tmpfile();
  testing::internal::CaptureStderr();
  run_encoder(7, argv, report, [](vuro_encoder* enc) {
    set_frame_coder(enc, [](encoder_info_t* e) {
      const size_t luma = (size_t)e->width * (size_t)e->height;
      std::memcpy(e->rec->y, e->orig->y, luma);
      std::memcpy(e->rec->u, e->orig->u, luma / 4);
      std::memcpy(e->rec->v, e->orig->v, luma / 4);
    });
  });
  testing::internal::GetCapturedStderr();
  std::fclose(report);
  EXPECT_EQ(read_all(rec), read_all(y4m));
}

TEST(ProgramCli, HelpAndVersion) {
  // Help lists every option of the table with its default.
  process_t p = shell("$ENC --help");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out.substr(0, 7), "usage: ");
  enc_params scratch;
  param_list list;
  build_param_list(&list, &scratch);
  for (int r = 0; r < list.num; r++) {
    const param_desc& row = list.params[r];
    std::string line = std::string("  ") + row.name;
    line.resize(23, ' ');
    line += row.default_string ? row.default_string : "none";
    EXPECT_NE(p.out.find(line), std::string::npos) << row.name;
  }
  const struct {
    const char* command;
    const char* first_line;
  } cases[] = {
      {"$ENC -h", "usage: "},
      {"$ENC -qp 30 --help", "usage: "},
      {"$ENC --version", "encoder (vuro) "},
      {"$DEC --help", "usage: "},
      {"$DEC --md5 -h", "usage: "},
      {"$DEC --version", "decoder (vuro) "},
  };
  for (const auto& c : cases) {
    p = shell(c.command);
    EXPECT_EQ(p.status, 0) << c.command;
    EXPECT_EQ(p.out.compare(0, std::strlen(c.first_line), c.first_line), 0) << c.command;
    EXPECT_EQ(p.err, "") << c.command;
  }
  // An option value of "-h" is just a value.
  p = shell("$ENC -if -h -of x.bit");
  EXPECT_EQ(p.status, 1);
}

TEST(ProgramCli, PipelinesGiveWhatTheFileCommandsGive) {
  const std::string opts = "-width 16 -height 8 -qp 36 ";
  const struct {
    const char* name;
    bool y4m;
    int frames;
    std::string args;
  } cases[] = {
      {"raw", false, 4, opts + "-skip 1"},
      {"y4m, reorder 3", true, 8, opts + "-num_reorder_pics 3 -max_num_ref 2"},
      {"y4m, reorder 7", true, 16, opts + "-num_reorder_pics 7 -max_num_ref 2 -n 8"},
  };
  for (const auto& c : cases) {
    write_text(scratch_path("in.clip"), clip(c.frames, c.y4m));
    process_t file = shell("$ENC -if in.clip -of file.bit " + c.args);
    ASSERT_EQ(file.status, 0) << c.name << file.err;
    process_t pipe = shell("cat in.clip | $ENC -if - -of - " + c.args + " >pipe.bit");
    ASSERT_EQ(pipe.status, 0) << c.name << pipe.err;
    EXPECT_EQ(read_all(scratch_path("pipe.bit")), read_all(scratch_path("file.bit"))) << c.name;
    // The report moved to standard error, followed by the file run's
    // standard error (a warning on frames after the last anchor) and the
    // speed line.
    EXPECT_EQ(pipe.err.substr(0, file.out.size()), file.out) << c.name;
    const size_t speed = file.err.find("Encoded ");
    ASSERT_NE(speed, std::string::npos) << file.err;
    EXPECT_EQ(pipe.err.substr(file.out.size(), speed + 8), file.err.substr(0, speed + 8)) << c.name;

    process_t dec_file = shell("$DEC file.bit file.y4m");
    process_t dec_pipe = shell("$DEC - pipe.y4m <pipe.bit");
    EXPECT_EQ(dec_pipe.status, dec_file.status) << c.name;
    EXPECT_EQ(dec_pipe.out, dec_file.out) << c.name;
    const std::string decoded = read_all(scratch_path("pipe.y4m"));
    EXPECT_EQ(decoded, read_all(scratch_path("file.y4m"))) << c.name;
    EXPECT_EQ(decoded.substr(0, 24), "YUV4MPEG2 W16 H8 F25:1 I") << c.name;
  }
}

TEST(ProgramCli, TruncatedPipe) {
  // Three whole frames, then the writer stops inside the fourth's V plane.
  write_text(scratch_path("cut.yuv"), clip(4, false));
  process_t p = shell("head -c " + std::to_string(4 * FRAME - 3) +
                      " cut.yuv | $ENC -if - -width 16 -height 8 -of cut.bit -rf cut_rec.yuv");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err,
            "Run-time error...\nError reading V from file (frame 3 of the input is incomplete)\n"
            "...now exiting to system...\n");
  EXPECT_NE(p.out.find("\n   2 P"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("\n   3 P"), std::string::npos) << p.out;
  // The stream and reconstruction are those of a file of the whole frames.
  write_text(scratch_path("whole.yuv"), clip(3, false));
  ASSERT_EQ(shell("$ENC -if whole.yuv -width 16 -height 8 -of whole.bit -rf whole_rec.yuv").status,
            0);
  EXPECT_EQ(read_all(scratch_path("cut.bit")), read_all(scratch_path("whole.bit")));
  EXPECT_EQ(read_all(scratch_path("cut_rec.yuv")), read_all(scratch_path("whole_rec.yuv")));
}

TEST(ProgramCli, InterruptedEncodeLeavesADecodableStream) {
  // A clip long enough that the signal arrives while it is being coded.
  ASSERT_EQ(shell("$(dirname $ENC)/../tools/make_clip 176 144 300 long.yuv >/dev/null").status, 0);
  const struct {
    const char* kill;
    int status;
  } cases[] = {{"kill -INT $pid", 130}, {"kill -TERM $pid", 143}, {"kill -INT $pid; kill -INT $pid", 130}};
  for (const auto& c : cases) {
    const std::string encode =
        // The last case's log must not answer for this run.
        "rm -f int.log int.err; "
        "$ENC -if long.yuv -width 176 -height 144 -of int.bit -rf int_rec.yuv -num_reorder_pics 3 "
        "-max_num_ref 2 -encoder_speed 2 >int.log 2>int.err & pid=$!; "
        "n=0; while ! grep -q '^ *8 P' int.log && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; " +
        std::string(c.kill) + "; wait $pid; echo $?";
    process_t p = shell(encode);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, std::to_string(c.status) + "\n") << c.kill;
    const std::string log = read_all(scratch_path("int.log"));
    // Frame lines: "%4d T ..." with T one of I, P, B.
    int frames = 0;
    for (size_t at = 0; at + 6 <= log.size(); at = log.find('\n', at) + 1) {
      frames += log[at + 4] == ' ' && std::strchr("IPB", log[at + 5]) && log[at + 5] && log[at + 6] == ' ';
      if (log.find('\n', at) == std::string::npos) break;
    }
    // A second signal ends the run at once: only the status tells.
    if (std::string(c.kill).find("; kill") == std::string::npos) {
      EXPECT_GT(frames, 8) << log;
      EXPECT_LT(frames, 300) << "the signal came too late to show anything";
      // Reported, written and decodable: exactly the frames coded.
      EXPECT_NE(log.find("Average data for all frames"), std::string::npos) << log;
      EXPECT_NE(read_all(scratch_path("int.err")).find("Interrupted by SIG"), std::string::npos);
      process_t dec = shell("$DEC int.bit int_dec.yuv >/dev/null");
      EXPECT_EQ(dec.status, 0) << dec.err;
      EXPECT_EQ(dec.err, "Decoded " + std::to_string(frames) + " frames; the stream ends after a whole frame.\n");
      EXPECT_EQ(read_all(scratch_path("int_dec.yuv")), read_all(scratch_path("int_rec.yuv")));
      EXPECT_EQ(read_all(scratch_path("int_rec.yuv")).size(), (size_t)frames * 176 * 144 * 3 / 2);
    }
  }
}

TEST(ProgramCli, CombinedLogKeepsTheOrderOfLines) {
  write_text(scratch_path("order.yuv"), clip(4, false));
  // A warning before the report, one after it, then the speed line; and a
  // fatal error after the frame lines.
  process_t p = shell("$ENC -if order.yuv -width 16 -height 8 -of order.bit -encoder_speed 9 "
                      "-num_reorder_pics 1 -max_num_ref 2 >order.log 2>&1");
  ASSERT_EQ(p.status, 0);
  const std::string log = read_all(scratch_path("order.log"));
  const size_t first = log.find("Warning: -encoder_speed"), sh = log.find("SH:"),
               summary = log.find("------------------------------------------------------------------------------\n"),
               not_coded = log.find("Warning: 1 of 4 input frames"), speed = log.find("Encoded 3 frames");
  EXPECT_TRUE(first < sh && sh < summary && summary < not_coded && not_coded < speed && speed != std::string::npos)
      << log;

  p = shell("head -c " + std::to_string(2 * FRAME + 7) +
            " order.yuv | $ENC -if - -width 16 -height 8 -of order.bit >order.log 2>&1");
  EXPECT_EQ(p.status, 1);
  const std::string cut = read_all(scratch_path("order.log"));
  EXPECT_LT(cut.find("   1 P"), cut.find("Run-time error")) << cut;

  // The decoder: its report, then the closing line, then a fatal error.
  write_text(scratch_path("order_dec.bit"), pattern_stream().substr(0, 6));
  p = shell("$DEC order_dec.bit >dec.log 2>&1");
  const std::string dec = read_all(scratch_path("dec.log"));
  EXPECT_LT(dec.find("BIT STATISTICS"), dec.find("Decoded 0 frames")) << dec;
}

TEST(ProgramCli, ProgressLine) {
  write_text(scratch_path("prog.yuv"), clip(6, false));
  const std::string args = "$ENC -if prog.yuv -width 16 -height 8 -of prog.bit -f 30 ";
  process_t quiet = shell(args + "-progress 0");
  process_t shown = shell(args + "-progress 1");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The reports on standard output do not change.
  EXPECT_EQ(shown.out, quiet.out);
  EXPECT_EQ(quiet.err.find('\r'), std::string::npos);
  // Rewritten in place, ending in the count of all frames and a line end.
  const size_t last = shown.err.rfind('\r');
  ASSERT_NE(last, std::string::npos) << shown.err;
  const std::string line = shown.err.substr(last + 1, shown.err.find('\n', last) - last - 1);
  EXPECT_EQ(line.substr(0, 12), "6/6 frames, ") << line;
  EXPECT_NE(line.find(" fps, "), std::string::npos) << line;
  EXPECT_NE(line.find(" kbit/s, elapsed 0:0"), std::string::npos) << line;
  EXPECT_NE(line.find(", remaining 0:00"), std::string::npos) << line;
  // Off by default when standard error is no terminal.
  EXPECT_EQ(shell(args).err.find('\r'), std::string::npos);
}
