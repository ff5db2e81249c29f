// The encoder program on hostile input and option values, end to end with
// the built programs: every failure exits 1 with a message, and a stream
// written before a failure decodes to the frames coded before it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/helper_enc_files.h"
#include "tests/helper_process.h"
#include "vuro/encoder.h"

using vuro_test::process_t;
using vuro_test::read_all;
using vuro_test::run_shell;
using vuro_test::scratch_path;
using vuro_test::write_text;

#ifdef VURO_BUILD_DIR
namespace {

constexpr int W = 16, H = 8, FRAME = W * H * 3 / 2;

process_t shell(const std::string& command) {
  const std::string dir = VURO_BUILD_DIR;
  return run_shell("ENC=" + dir + "/apps/encoder DEC=" + dir + "/apps/decoder; cd " + scratch_path("") +
                   " && (" + command + ")");
}

std::string frame_bytes(int k) {
  std::string f(FRAME, '\0');
  for (int i = 0; i < FRAME; i++) f[(size_t)i] = (char)((k * 13 + i * (i % 3 + 1)) & 255);
  return f;
}

std::string y4m_clip(int frames, const std::string& marker = "FRAME\n") {
  std::string s = "YUV4MPEG2 W16 H8 F25:1 Ip C420jpeg\n";
  for (int k = 0; k < frames; k++) s += marker + frame_bytes(k);
  return s;
}

std::string raw_clip(int frames) {
  std::string s;
  for (int k = 0; k < frames; k++) s += frame_bytes(k);
  return s;
}

// The third line of standard error is the message of a fatal error.
std::string fatal_text(const std::string& err) {
  const std::string head = "Run-time error...\n";
  size_t a = err.find(head);
  if (a == std::string::npos) return "";
  a += head.size();
  return err.substr(a, err.find('\n', a) - a);
}

}  // namespace

TEST(EncoderInput, BrokenInputStillEndsTheStream) {
  // Each input breaks off after `whole` frames; from a file (also read
  // ahead, with threads) and through a pipe the run exits 1, names the
  // frame, and its stream decodes to the reconstruction of the frames coded
  // before.
  struct tcase {
    const char* name;
    std::string input;
    std::string args;
    int whole;
    const char* error;
  };
  const std::string reorder = " -num_reorder_pics 1 -max_num_ref 2";
  const tcase cases[] = {
      {"bad marker in frame 2", y4m_clip(2) + "FRAMX\n" + frame_bytes(2), "", 2,
       "Corrupt Y4M file: no FRAME marker before frame 2"},
      {"last frame cut in V", y4m_clip(3) + "FRAME\n" + frame_bytes(3).substr(0, FRAME - 1), "", 3,
       "Error reading V from file (frame 3 of the input is incomplete)"},
      {"raw, cut in Y, reorder", raw_clip(5) + frame_bytes(5).substr(0, 7), reorder, 5,
       "Error reading Y from file (frame 5 of the input is incomplete)"},
      {"marker cut", y4m_clip(4) + "FRAME Ix", reorder, 4,
       "Error reading Y from file (frame 4 of the input is incomplete)"},
  };
  for (const tcase& c : cases) {
    write_text(scratch_path("broken.in"), c.input);
    const bool raw = c.input.compare(0, 9, "YUV4MPEG2") != 0;
    const std::string size = raw ? " -width 16 -height 8" : "";
    for (const std::string input : {"-if broken.in", "-if - <broken.in", "-if broken.in -threads 3"}) {
      const std::string what = std::string(c.name) + ", " + input;
      process_t e = shell("$ENC " + input + size + c.args + " -qp 20 -of b.bit -rf b_rec.yuv");
      EXPECT_EQ(e.status, 1) << what;
      EXPECT_EQ(fatal_text(e.err), c.error) << what << "\n" << e.err;
      process_t d = shell("$DEC b.bit b_dec.yuv");
      EXPECT_EQ(d.status, 0) << what << "\n" << d.err;
      const std::string rec = read_all(scratch_path("b_rec.yuv"));
      // All whole frames are coded but those after the last group anchor.
      const int coded = c.args.empty() ? c.whole : (c.whole - 1) / 2 * 2 + 1;
      EXPECT_EQ(rec.size(), (size_t)coded * FRAME) << what;
      EXPECT_EQ(read_all(scratch_path("b_dec.yuv")), rec) << what;
    }
  }
}

TEST(EncoderInput, MarkerLinesOfAnyLength) {
  // 40 frames behind 200-byte and 300-byte marker lines: all coded, from a
  // file as through a pipe.
  for (size_t len : {200u, 300u}) {
    const std::string marker = "FRAME " + std::string(len - 7, 'x') + "\n";
    write_text(scratch_path("long.y4m"), y4m_clip(40, marker));
    write_text(scratch_path("plain.y4m"), y4m_clip(40));
    ASSERT_EQ(shell("$ENC -if plain.y4m -qp 30 -of plain.bit").status, 0);
    for (const std::string input : {"-if long.y4m", "-if - <long.y4m"}) {
      process_t e = shell("$ENC " + input + " -qp 30 -of long.bit -rf long_rec.yuv");
      EXPECT_EQ(e.status, 0) << len << input << e.err;
      EXPECT_EQ(read_all(scratch_path("long.bit")), read_all(scratch_path("plain.bit"))) << len << input;
      EXPECT_EQ(read_all(scratch_path("long_rec.yuv")).size(), 40u * FRAME) << len << input;
    }
  }
}

TEST(EncoderInput, HeadersRefusedBeforeAnyAllocation) {
  const std::string frame = "FRAME\n" + frame_bytes(0);
  struct tcase {
    std::string header;
    const char* err;  // first line of standard error
  } cases[] = {
      {"YUV4MPEG2 H8 F25:1\n", "Corrupt Y4M file: no W or H in the header"},
      {"YUV4MPEG2 W16 F25:1\n", "Corrupt Y4M file: no W or H in the header"},
      // Far beyond what the decoder accepts: refused at once, before the
      // encoder takes gigabytes.
      {"YUV4MPEG2 W65528 H65528 F25:1\n", "Run-time error..."},
      {"YUV4MPEG2 W-16 H8 F25:1\n", "Run-time error..."},
  };
  for (const tcase& c : cases) {
    write_text(scratch_path("hdr.y4m"), c.header + frame);
    for (const std::string input : {"-if hdr.y4m", "-if - <hdr.y4m"}) {
      process_t e = shell("ulimit -t 20; $ENC " + input + " -of hdr.bit");
      EXPECT_EQ(e.status, 1) << c.header << input;
      EXPECT_EQ(e.err.substr(0, e.err.find('\n')), c.err) << c.header << input;
      EXPECT_EQ(read_all(scratch_path("hdr.bit")), "") << c.header << input;
    }
  }
}

TEST(EncoderInput, OptionValuesOutOfRange) {
  // Values that reached undefined behaviour in the coder; each now stops
  // the program at start-up with a message.
  write_text(scratch_path("r.y4m"), y4m_clip(3));
  const char* cases[] = {
      "-lambda_coeffP inf", "-lambda_coeffP -1",  "-lambda_coeffP 1e6", "-lambda_coeffI 1001",
      "-lambda_coeffB -0.5", "-mqpB 1e30",        "-mqpP -1",           "-dqpI 2147483647",
      "-dqpP -2147483648",  "-dqpB 52",           "-early_skip_thr inf", "-threads 100000",
  };
  for (const char* opt : cases) {
    process_t e = shell(std::string("$ENC -if r.y4m -of r.bit -n 3 ") + opt);
    EXPECT_EQ(e.status, 1) << opt << "\n" << e.err;
    EXPECT_NE(e.err.find("Run-time error..."), std::string::npos) << opt << "\n" << e.err;
  }
  // NaN and infinities by the library's check, whatever the text parser
  // makes of "nan".
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct fcase {
    float vuro_encoder_settings::*field;
    float value;
  } fields[] = {
      {&vuro_encoder_settings::lambda_coeffI, nan}, {&vuro_encoder_settings::lambda_coeffP, inf},
      {&vuro_encoder_settings::lambda_coeffB, -inf}, {&vuro_encoder_settings::mqpP, nan},
      {&vuro_encoder_settings::mqpB, nan},           {&vuro_encoder_settings::early_skip_thr, nan},
      {&vuro_encoder_settings::frame_rate, inf},
  };
  for (const fcase& f : fields) {
    vuro_encoder_settings s;
    vuro_encoder_default_settings(&s);
    s.width = 16;
    s.height = 8;
    ASSERT_EQ(vuro_encoder_check_settings(&s, VURO_CHECK_RANGES, nullptr, 0), VURO_OK);
    s.*f.field = f.value;
    char msg[200] = "";
    EXPECT_EQ(vuro_encoder_check_settings(&s, VURO_CHECK_RANGES, msg, sizeof msg), VURO_ERROR_INVALID_ARG)
        << f.value;
    EXPECT_NE(msg[0], '\0');
    vuro_encoder* enc = nullptr;
    EXPECT_EQ(vuro_encoder_open(&enc, &s, nullptr, 0), VURO_ERROR_INVALID_ARG);
    EXPECT_EQ(enc, nullptr);
  }
  // The bounds themselves are fine.
  process_t ok = shell(
      "$ENC -if r.y4m -of r.bit -n 3 -lambda_coeffP 1000 -lambda_coeffI 0 -mqpB 100 -mqpP 0 -dqpI 51 "
      "-dqpP -51");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(EncoderInput, ConfigFileThatCannotBeRead) {
  write_text(scratch_path("r.y4m"), y4m_clip(1));
  shell("mkdir -p cfgdir");
  process_t e = shell("$ENC -if r.y4m -of r.bit -cf cfgdir");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err.substr(0, e.err.find('\n')), "Cannot read config file: cfgdir");
  e = shell("$ENC -if r.y4m -of r.bit -cf no_such.cfg");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err.substr(0, e.err.find('\n')), "Cannot open config file: no_such.cfg");
}

TEST(EncoderInput, DecoderRefusesToOverwriteItsInput) {
  write_text(scratch_path("r.y4m"), y4m_clip(2));
  ASSERT_EQ(shell("$ENC -if r.y4m -of same.bit").status, 0);
  const std::string stream = read_all(scratch_path("same.bit"));
  ASSERT_FALSE(stream.empty());
  for (const char* out : {"same.bit", "./same.bit", "link.bit"}) {
    shell("ln -sf same.bit link.bit");
    process_t d = shell(std::string("$DEC same.bit ") + out);
    EXPECT_EQ(d.status, 1) << out;
    EXPECT_EQ(fatal_text(d.err), "The output file is the input file.") << out;
    EXPECT_EQ(read_all(scratch_path("same.bit")), stream) << out;
  }
  EXPECT_EQ(shell("$DEC same.bit other.yuv").status, 0);
}
#endif
