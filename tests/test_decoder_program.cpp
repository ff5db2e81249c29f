#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dec/decoder_context.h"
#include "common/common_block.h"
#include "common/sequence_header.h"
#include "apps/dec_app.h"
#include "dec/getbits.h"
#include "enc/putbits.h"
#include "enc/write_sequence_header.h"
#include "tests/helper_enc_files.h"
#include "tests/helper_process.h"

using namespace vuro;
using vuro_test::process_t;
using vuro_test::run_shell;
using vuro_test::scratch_path;

namespace {

// The report of a run that decoded no frame, after the header lines.
const char* const kEmptyReport = R"(

BIT STATISTICS:
Sequence header:   46
                           I pictures:           P pictures:
                           total    average      total    average
Frame header:                  0          0          0          0
Super mode:                    0          0          0          0
Intra mode:                    0          0          0          0
MV:                            0          0          0          0
Skip idx:                      0          0          0          0
Coeff_y:                       0          0          0          0
Coeff_u:                       0          0          0          0
Coeff_v:                       0          0          0          0
CBP (TU-split):                0          0          0          0
CLPF:                          0          0          0          0
Total:                        46          0          0          0
-----------------------------------------------------------------

PARAMETER STATISTICS:
                           I pictures:           P pictures:
                           total    average      total    average
Skip-blocks (8x8):             0          0          0          0
Intra-blocks (8x8):            0          0          0          0
Inter-blocks (8x8):            0          0          0          0
Bipred-blocks (8x8):           0          0          0          0

8x8-blocks (8x8):              0          0          0          0
16x16-blocks (8x8):            0          0          0          0
32x32-blocks (8x8):            0          0          0          0
64x64-blocks (8x8):            0          0          0          0

Mode and size distribution for P- pictures:
                            SKIP      INTRA      INTER     BIPRED
8x8-blocks (8x8):              0          0          0          0
16x16-blocks (8x8):            0          0          0          0
32x32-blocks (8x8):            0          0          0          0
64x64-blocks (8x8):            0          0          0          0

Super-mode distribution for P pictures:
 8 x  8-blocks (8x8):        0       0       0       0       0       0       0       0       0
16 x 16-blocks (8x8):        0       0       0       0       0       0       0       0       0
32 x 32-blocks (8x8):        0       0       0       0       0       0       0       0       0
64 x 64-blocks (8x8):        0       0       0       0       0       0       0       0       0

Ref_idx and size distribution for P pictures:
 8 x  8-blocks:      0     0     0     0
16 x 16-blocks:      0     0     0     0
32 x 32-blocks:      0     0     0     0
64 x 64-blocks:      0     0     0     0

bi-ref:        0      0      0      0      0      0      0      0      0      0      0      0      0      0      0      0
-----------------------------------------------------------------
)";

// The default 16x8 size is the one FAKE_FRAME_BYTES assumes, so tests that read pictures back must
// keep it. The limit of 2 references is what the expected num_ref values level off at.
sequence_header_t small_header(int width = 16, int height = 8, int num_reorder_pics = 0) {
  sequence_header_t sh;
  sh.width = width;
  sh.height = height;
  sh.num_reorder_pics = num_reorder_pics;
  sh.max_num_ref = 2;
  return sh;
}

// A sequence header followed by frames of frame_bits bits each (all ones),
// padded to whole bytes.
std::vector<uint8_t> make_stream(const sequence_header_t& sh, int frames = 0, int frame_bits = 0) {
  stream_t w;
  write_sequence_header(&w, sh);
  for (int f = 0; f < frames; f++)
    for (int b = 0; b < frame_bits; b++) putbits(1, 1, &w);
  return stream_bytes(&w);
}

// Rewinds first, so it returns the whole file wherever the last write left the position. Appending
// by count keeps zero bytes, which picture data does contain: display number 0 paints a frame of
// zeros.
std::string read_all(FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// After a fatal error, report and output still hold what was written before it, and error holds
// the message of the exception.
struct run_result {
  int rc;  // 0, or 1 after a fatal error
  std::string report, error, output;
};

// The output file of the run in progress, for the stand-in frame decoder.
FILE* current_out = nullptr;

// The stand-in frame decoder of the run in progress.
frame_decoder_fn current_fn = nullptr;
// The hook is handed nothing but the decoder, so the function to install has to come from the
// global that decode_memory sets just before the run.
void use_current_fn(vuro_decoder* d) { set_frame_decoder(d, current_fn); }

run_result decode_memory(const std::vector<uint8_t>& bytes, frame_decoder_fn fn = nullptr) {
  app_memory_source src(bytes.data(), bytes.size());
  current_fn = fn;
  FILE* out = std::tmpfile();
  FILE* rep = std::tmpfile();
  current_out = out;
  run_result r{0, "", "", ""};
  try {
    decode_stream(&src, out, rep, use_current_fn);
  } catch (const app_error& e) {
    r.rc = 1;
    r.error = e.what();
  }
  // Read after the try block, so a failed run still yields its partial report and the frames
  // already written. It must also precede fclose, which deletes a temporary file.
  r.report = read_all(rep);
  r.output = read_all(out);
  std::fclose(out);
  std::fclose(rep);
  // The file is closed, so the pointer must not outlive this run: a later run without an output
  // file would have fake_decode call ftell on it.
  current_out = nullptr;
  return r;
}

// A stand-in frame decoder: each frame is fake.frame_bits bits, its
// picture is filled with its display number, and it notes how many
// frames had been written before it and the references it was given.
struct fake_decoder_t {
  int frame_bits = 16;
  // Decode numbers count from 0, so -1 matches no frame.
  int fail_at = -1;        // decode order number that throws
  int64_t skip_bits = 0;   // added to the bit count instead of reading
  // One entry per frame in decode order, apart from a frame that fails, which adds none.
  std::vector<int> written_before, num_ref;
} fake;

// 128 luma samples plus two chroma planes of 8x4 make 192 bytes.
constexpr int FAKE_FRAME_BYTES = 16 * 8 * 3 / 2;  // a 16x8 picture

void fake_decode(decoder_info_t* info) {
  const frame_info_dec_t& fi = info->frame_info;
  // Tested before anything is noted or read, so the failing frame leaves no entry, takes no bits
  // and paints nothing.
  if (fi.decode_order_frame_num == fake.fail_at) fatalerror("damaged frame");
  if (current_out) fflush(current_out);
  // The output only grows, so its position divided by the frame size is the number of frames
  // written so far: position 576 means 3. Without an output file the entry is 0.
  fake.written_before.push_back(current_out ? (int)(ftell(current_out) / FAKE_FRAME_BYTES) : 0);
  fake.num_ref.push_back(fi.num_ref);
  // Moves the bit position directly, so a frame of 2^31 bits costs no reading.
  if (fake.skip_bits)
    info->stream->bitcnt += fake.skip_bits;
  else
    for (int b = 0; b < fake.frame_bits; b++) getbits1(info->stream);
  yuv_frame_t* rec = info->rec;
  // Filled row by row because the stride may be larger than the width. memset keeps the low byte
  // only, so display numbers up to 255 can be told apart.
  for (int r = 0; r < info->height; r++) memset(rec->y + r * rec->stride_y, fi.display_frame_num, (size_t)info->width);
  for (int r = 0; r < info->height / 2; r++) {
    memset(rec->u + r * rec->stride_c, fi.display_frame_num, (size_t)info->width / 2);
    memset(rec->v + r * rec->stride_c, fi.display_frame_num, (size_t)info->width / 2);
  }
  info->bit_count.frame_type[0]++;
}

// Runs the fake decoder over bytes; shown gets the display numbers of
// the frames in the output file.
run_result decode_with_fake(const std::vector<uint8_t>& bytes, std::vector<int>* shown) {
  // Only the notes are cleared. frame_bits, fail_at and skip_bits stay as the test set them, so
  // they must be set before this call.
  fake.written_before.clear();
  fake.num_ref.clear();
  run_result r = decode_memory(bytes, fake_decode);
  shown->clear();
  // The first byte of each frame is its top left luma sample, which holds the display number. The
  // cast keeps values from 128 up from turning negative where char is signed.
  for (size_t i = 0; i < r.output.size(); i += (size_t)FAKE_FRAME_BYTES) shown->push_back((uint8_t)r.output[i]);
  return r;
}

// The widths in the format are minimums: 64 is padded to four places, while 65528 prints in full.
// Both split flags read 0 because small_header never turns them on.
std::string header_lines(int w, int h) {
  char buf[128];
  snprintf(buf, sizeof buf, "width=%4d height=%4d\npb_split_enable=0\ntb_split_enable=0\n", w, h);
  return buf;
}

}  // namespace

// The header takes 46 bits, padded with 2 to fill 6 bytes. Those 2 bits must not be taken for the
// start of a frame, so every frame counter stays 0 and no picture is written.
TEST(DecoderProgram, HeaderOnlyStreamReportsSequenceHeaderBits) {
  std::vector<uint8_t> bytes = make_stream(small_header(64, 48));
  ASSERT_EQ(bytes.size(), 6u);
  run_result r = decode_memory(bytes);
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.report, header_lines(64, 48) + kEmptyReport);
  EXPECT_EQ(r.output, "");
}

// Each case breaks one rule while passing those that would report something else. For instance
// 65528 is 8 x 8191, so it satisfies the multiple of 8 rule and gets as far as the size limit.
TEST(DecoderProgram, BadSequenceHeadersStop) {
  const struct {
    int width, height, num_reorder_pics;
    const char* error;
  } cases[] = {
      {0, 48, 0, "Invalid sequence header: picture width and height must not be 0."},
      {12, 48, 0, "Invalid sequence header: picture width and height must be multiples of 8."},
      {65528, 65528, 0, "Invalid sequence header: picture too large."},
      {64, 48, 2, "Invalid sequence header: num_reorder_pics must be 0, 1, 3, 7 or 15."},
  };
  for (const auto& c : cases) {
    run_result r = decode_memory(make_stream(small_header(c.width, c.height, c.num_reorder_pics)));
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.error, c.error);
    // The header values are printed before they are checked, so a rejected stream still shows
    // them, but no statistics follow.
    EXPECT_EQ(r.report, header_lines(c.width, c.height));
  }
  // An empty file reads as an all-zero header.
  EXPECT_EQ(decode_memory({}).error, "Invalid sequence header: picture width and height must not be 0.");
}

TEST(DecoderProgram, FramesComeOutInDisplayOrder) {
  // Four frames per group: display numbers 0, 4, 2, 1, 3, 8, 6, 5, 7 in
  // coding order; each frame is written as soon as all before it are
  // decoded: 0 at once, 1 after display 1, 2 to 4 after display 3.
  fake = fake_decoder_t{};
  std::vector<int> shown;
  // Three reordered pictures give groups of four: the last picture of the group is coded first,
  // then the middle one, then the two between.
  run_result r = decode_with_fake(make_stream(small_header(16, 8, 3), 9, 16), &shown);
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Before display 4, 2 and 1 are decoded only frame 0 is out. Decoding 1 releases 1 and 2, so 3
  // are out before display 3, and that one releases 3 and 4, giving 5. The second group repeats
  // the pattern.
  EXPECT_EQ(fake.written_before, (std::vector<int>{0, 1, 1, 1, 3, 5, 5, 5, 7}));
  // The first frame has nothing to refer to and the second has one picture. From the third on,
  // max_num_ref holds the number at 2.
  EXPECT_EQ(fake.num_ref, (std::vector<int>{0, 1, 2, 2, 2, 2, 2, 2, 2}));
  // The line for the second decoded frame: 46 header bits plus 2 x 16 make 78. The whole stream is
  // 46 + 9 x 16 = 190 bits, padded to 24 bytes.
  EXPECT_NE(r.report.find("decode_frame_num=   1 display_frame_num=   4 input_file_size=          24 "
                          "bitcnt=          78\n"),
            std::string::npos)
      << r.report;
  EXPECT_NE(r.report.find("Frame header:                  0          0"), std::string::npos);
}

// Padding must not be decoded as one more frame, and a short last frame must not be dropped. With
// two frames of 9 bits the stream is 64 bits long; after the first frame 55 are used and 9 remain,
// just over a byte, so the second must still be decoded. With seven of 10 bits, 116 of 120 are
// used and the last 4 are padding.
TEST(DecoderProgram, StopsWhenAtMostOneByteIsLeft) {
  const struct {
    int frame_bits, frames;
  } cases[] = {{18, 1}, {9, 2}, {16, 3}, {10, 7}};  // 18, 9: ends exactly on a byte
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing carries over from the one before.
    fake = fake_decoder_t{};
    fake.frame_bits = c.frame_bits;
    std::vector<int> shown;
    run_result r = decode_with_fake(make_stream(small_header(), c.frames, c.frame_bits), &shown);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ((int)shown.size(), c.frames) << c.frame_bits;
  }
}

TEST(DecoderProgram, DamagedFrameKeepsTheFramesBeforeIt) {
  // Coding order 0, 4, 2, 1, 3: the fault in frame 3 leaves 0, 1, 2 in
  // display order; 4 waits behind the gap and is lost.
  fake = fake_decoder_t{};
  // Counted in decode order from 0, so this is the fifth coded frame, whose display number is 3.
  fake.fail_at = 4;
  std::vector<int> shown;
  run_result r = decode_with_fake(make_stream(small_header(16, 8, 3), 9, 16), &shown);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.error, "damaged frame");
  // Output from before the fault survives because frames are written as soon as their turn comes,
  // not at the end of the run.
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
}

// A source of size bytes of which only the header is real, to run the
// frame loop past 2^31 bits without the memory.
struct sparse_source : app_source {
  sparse_source(std::vector<uint8_t> h, int64_t n) : head(std::move(h)), size(n) {}
  // Never returns a short count: beyond the header it supplies zeros, even past size. The end of
  // the stream shows only through remaining().
  size_t read(uint8_t* dst, size_t n) override {
    for (size_t i = 0; i < n; i++, pos++) dst[i] = pos < (int64_t)head.size() ? head[(size_t)pos] : 0;
    return n;
  }
  int64_t remaining() override { return size - pos; }
  std::vector<uint8_t> head;
  // 64 bits wide, as are the sizes passed in, so that positions are not the limit being tested.
  int64_t size, pos = 0;
};

// The source claims 2^29 bytes, which is 2^32 bits. After the header and one frame, 46 + 2^31 bits
// are used and much is left, so a second frame follows. It ends at 46 + 2^32 = 4294967342, past
// the end, and the loop stops. A bit count held in 32 bits, signed or not, would print another
// number.
TEST(DecoderProgram, StreamsBeyondTwoToThe28BytesDecode) {
  fake = fake_decoder_t{};
  fake.skip_bits = int64_t(1) << 31;
  sparse_source src(make_stream(small_header()), int64_t(1) << 29);
  FILE* rep = std::tmpfile();
  // No output file is given, so the frames are decoded but not kept. The lambda installs
  // fake_decode directly, since current_fn is set only by decode_memory.
  decode_stream(&src, nullptr, rep, [](vuro_decoder* d) { set_frame_decoder(d, fake_decode); });
  std::string report = read_all(rep);
  std::fclose(rep);
  EXPECT_EQ(fake.num_ref.size(), 2u);
  EXPECT_NE(report.find("input_file_size=   536870912 bitcnt=  4294967342\n"), std::string::npos) << report;
}

namespace {
// The built decoder with the given arguments and no standard input.
process_t run_program(const std::string& args) {
  // The arguments are pasted into a shell command, so blanks separate them and no path used here
  // may contain one.
  return run_shell(std::string(VURO_BUILD_DIR) + "/apps/decoder " + args + " </dev/null");
}

// The frame the program puts round every fatal message on standard error. msg itself may span
// several lines, as the messages for files that cannot be opened do.
std::string fatal_lines(const std::string& msg) {
  return "Run-time error...\n" + msg + "\n...now exiting to system...\n";
}
}  // namespace

// Each case compares exit status, standard output and standard error exactly but separately, so
// the order in which the two outputs mix is not tested. The usage line and the report belong to
// standard output, errors and the closing summary to standard error.
TEST(DecoderProgram, CommandLine) {
  // Used as a prefix for file names, so it has to end with a separator. One case also passes it as
  // the output file, to provoke the directory error.
  const std::string dir = scratch_path("");
  std::string good = dir + "vuro_header_only.bin", bad = dir + "vuro_width12.bin";
  auto save = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  save(good, make_stream(small_header(64, 48)));
  save(bad, make_stream(small_header(12, 48)));
  // The program prints the path it was started with in its usage and hint lines, so the expected
  // texts must use the same path as run_program.
  std::string decoder = std::string(VURO_BUILD_DIR) + "/apps/decoder";

  const struct {
    std::string args;
    int rc;
    std::string out, err;
  } cases[] = {
      {"", 1, "usage: " + decoder + " infile [outfile]\n", fatal_lines("Wrong number of arguments.")},
      {dir + "no_such_file.bin", 1, "",
       fatal_lines("Could not open in-file for reading.\n" + dir + "no_such_file.bin: No such file or directory")},
      {good + " " + dir + "no_such_dir/out.yuv", 1, "",
       fatal_lines("Could not open out-file for writing.\n" + dir + "no_such_dir/out.yuv: No such file or directory")},
      {good + " " + dir, 1, "", fatal_lines("Could not open out-file for writing.\n" + dir + ": Is a directory")},
      {bad, 1, header_lines(12, 48),
       "Decoded 0 frames before the error.\n" +
           fatal_lines("Invalid sequence header: picture width and height must be multiples of 8.")},
      {good, 0, header_lines(64, 48) + kEmptyReport, "Decoded 0 frames; the stream ends after a whole frame.\n"},
      {good + " " + dir + "vuro_out.yuv", 0, header_lines(64, 48) + kEmptyReport,
       "Decoded 0 frames; the stream ends after a whole frame.\n"},
      // Extra arguments and unknown options are errors, with a hint to --help.
      {good + " " + dir + "vuro_out2.yuv extra", 1, "",
       fatal_lines("Too many arguments: extra follows infile and outfile.") + "Run \"" + decoder +
           " --help\" for the options, their defaults and meanings.\n"},
      {"-q " + good, 1, "",
       fatal_lines("Unknown option: -q") + "Run \"" + decoder + " --help\" for the options, their defaults and meanings.\n"},
  };
  for (const auto& c : cases) {
    process_t p = run_program(c.args);
    EXPECT_EQ(p.status, c.rc) << c.args;
    EXPECT_EQ(p.out, c.out) << c.args;
    EXPECT_EQ(p.err, c.err) << c.args;
  }
  // The run with an output file creates it even though no frame was decoded. The qualified name
  // picks the helper that takes a path, not the local one that takes an open file.
  EXPECT_EQ(vuro_test::read_all(dir + "vuro_out.yuv"), "");
}

TEST(DecoderProgram, ReportPlacesEveryCounter) {
  // Distinct values in every printed counter: each must land in its own
  // line and column, averages divide by the frames of that type, and the
  // I total includes the sequence header.
  vuro_decoder_stats bc{};
  bc.sequence_header = 46;
  bc.frame_type[0] = 2;
  bc.frame_type[1] = 5;
  // The position in this array sets the values: frame_header is k = 0 and gets 101 and 1004, clpf
  // is k = 9 and gets 1001 and 10004.
  uint32_t* bits[] = {bc.frame_header, bc.super_mode, bc.intra_mode, bc.mv,  bc.skip_idx,
                      bc.coeff_y,      bc.coeff_u,    bc.coeff_v,    bc.cbp, bc.clpf};
  for (int k = 0; k < 10; k++) {
    bits[k][0] = 100 * (k + 1) + 1;  // I: average (100 (k + 1) + 1) / 2
    bits[k][1] = 1000 * (k + 1) + 4;  // P: average 200 (k + 1)
  }
  for (int m = 0; m < 4; m++) {
    bc.mode[0][m] = 10 + m;
    bc.mode[1][m] = 20 + m;
    bc.size[0][m] = 30 + m;
    bc.size[1][m] = 40 + m;
    // The first index is the row (block size) and the second the column, so swapped indices would
    // show: row 2 of size_and_mode must read 58 to 61.
    for (int j = 0; j < 4; j++) {
      bc.size_and_mode[m][j] = 50 + 4 * m + j;
      bc.size_and_ref_idx[m][j] = 70 + 4 * m + j;
    }
    for (int j = 0; j < 9; j++) bc.super_mode_stat[m][j] = 100 + 10 * m + j;
  }
  for (int i = 0; i < 16; i++) bc.bi_ref[i] = 200 + i;

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  print_bit_statistics(bc, f);
  const std::string report = read_all(f);
  std::fclose(f);
  const char* lines[] = {
      "Frame header:                101         50       1004        200\n",
      "CLPF:                       1001        500      10004       2000\n",
      "Total:                      5556       2778      55040      11008\n",
      "Skip-blocks (8x8):            10          5         20          4\n",
      "Bipred-blocks (8x8):          13          6         23          4\n",
      "\n8x8-blocks (8x8):             30         15         40          8\n",
      "64x64-blocks (8x8):           33         16         43          8\n\n",
      "                            SKIP      INTRA      INTER     BIPRED\n"
      "8x8-blocks (8x8):             50         51         52         53\n",
      "32x32-blocks (8x8):           58         59         60         61\n",
      "16 x 16-blocks (8x8):      110     111     112     113     114     115     116     117     118\n",
      "64 x 64-blocks:     82    83    84    85\n",
      "bi-ref:      200    201    202    203    204    205    206    207    208    209    210    211    212    213"
      "    214    215\n",
  };
  for (const char* line : lines) EXPECT_NE(report.find(line), std::string::npos) << line << report;
  EXPECT_EQ(report.find("9999"), std::string::npos) << "an unprinted counter was printed";
}
