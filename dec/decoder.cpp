/*
 * Runs the decoder from the command line down to the last written picture. run_decoder parses the
 * options, opens the input and output and hands a byte source to decode_stream_to. That reads the
 * sequence header, sizes the shared decoder_info_t and calls the frame decoder until at most one
 * byte is left. Frames arrive in coding order, so each is decoded into a slot of output_ring,
 * which passes them to the writer in display order. Errors leave as exceptions, and the ring first
 * writes the finished frames that follow without a gap.
 */
#include "dec/decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "common/common_block.h"
#include "common/frame_order.h"
#include "common/sequence_header.h"
#include "dec/decode_frame.h"
#include "dec/read_sequence_header.h"

namespace vuro {

namespace {

// Slots are addressed by display number modulo this, so a frame has to be written before the one
// 32 later in display order is decoded.
constexpr int RING = 32;
// The reference update in decode_frame rotates ref[0] to ref[16], so the count has to cover those
// indexes: 16 references and the buffer that is filled next.
constexpr int NUM_REF_FRAMES = 17;

// Lets file_ptr close a file on every way out, exceptions included. The result of fclose is
// dropped, so write errors have to be caught by a flush before that.
struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Frames decoded but not yet written, in display order.
struct output_ring {
  // Never resized, because decoder_info_t::rec points at an element while a frame is decoded.
  std::vector<yuv_frame_t> rec = std::vector<yuv_frame_t>(RING);
  // Nonzero from the moment a frame is complete until write_next has written it.
  int available[RING] = {};
  // Display number, not a slot. At -1 the first slot looked at is 0.
  int last_frame_output = -1;
  frame_writer_t* out = nullptr;
  int width = 0, height = 0;

  void write_slot(int slot) { write_output_frame(out, &rec[slot], width, height); }
  // Gives a slot a frame buffer: one already written out, else a new one.
  void prepare(int slot) {
    // A slot keeps its buffer after writing, so on a later round it may already have one.
    if (rec[slot].y) return;
    // Buffers grow with the number of frames waiting, not with RING. Without reordering, frame 0
    // is written at once, frame 1 takes its buffer from slot 0 by the swap, and one buffer serves
    // the whole stream. The references live in buffers of their own, so a written picture may be
    // overwritten.
    for (int j = 0; j < RING; j++)
      if (rec[j].y && !available[j]) return std::swap(rec[slot], rec[j]);
    create_yuv_frame(&rec[slot], width, height, 0, 0, 0, 0);
  }
  // After each frame: at most the next frame in display order.
  void write_next() {
    // If frames complete with display numbers 0, 2, 1, the three calls write 0, nothing and 1.
    // Frame 2 then goes out after the next decoded frame or in write_remaining.
    int slot = (last_frame_output + 1) % RING;
    if (!available[slot]) return;
    last_frame_output++;
    write_slot(slot);
    available[slot] = 0;
  }
  // At the end: everything that follows without a gap.
  void write_remaining() {
    // Visits each slot at most once and stops at the first missing frame. It neither clears the
    // flags nor advances last_frame_output, so it is meant as the last call on the ring.
    for (int i = 1; i <= RING; i++) {
      int slot = (last_frame_output + i) % RING;
      if (!available[slot]) break;
      write_slot(slot);
    }
  }
};

// Rounds down. n must not be 0, which print_bit_statistics ensures by its substitute count.
uint32_t avg(uint32_t v, uint32_t n) { return v / n; }

void print_four(FILE* f, const char* label, const uint32_t v[2], uint32_t ni, uint32_t np) {
  fprintf(f, "%s%9u  %9u  %9u  %9u\n", label, v[0], avg(v[0], ni), v[1], avg(v[1], np));
}

}  // namespace

void print_bit_statistics(const bit_count_t& bc, FILE* f) {
  const uint32_t no_frames = 1u << 30;  // an average over no frames prints 0
  uint32_t ni = bc.frame_type[0] ? bc.frame_type[0] : no_frames;
  uint32_t np = bc.frame_type[1] ? bc.frame_type[1] : no_frames;
  const char* heading =
      "                           I pictures:           P pictures:\n"
      "                           total    average      total    average\n";

  const struct {
    const char* label;
    const uint32_t* v;
  } bits[] = {
      {"Frame header:          ", bc.frame_header}, {"Super mode:            ", bc.super_mode},
      {"Intra mode:            ", bc.intra_mode},   {"MV:                    ", bc.mv},
      {"Skip idx:              ", bc.skip_idx},     {"Coeff_y:               ", bc.coeff_y},
      {"Coeff_u:               ", bc.coeff_u},      {"Coeff_v:               ", bc.coeff_v},
      {"CBP (TU-split):        ", bc.cbp},          {"CLPF:                  ", bc.clpf},
  };
  uint32_t tot_bits[2] = {bc.sequence_header, 0};
  for (const auto& b : bits) {
    tot_bits[0] += b.v[0];
    tot_bits[1] += b.v[1];
  }

  fprintf(f, "\n\nBIT STATISTICS:\n");
  fprintf(f, "Sequence header: %4u\n", bc.sequence_header);
  fputs(heading, f);
  for (const auto& b : bits) print_four(f, b.label, b.v, ni, np);
  print_four(f, "Total:                 ", tot_bits, ni, np);
  fprintf(f, "-----------------------------------------------------------------\n\n");

  fprintf(f, "PARAMETER STATISTICS:\n");
  fputs(heading, f);
  const char* mode_labels[4] = {"Skip-blocks (8x8):     ", "Intra-blocks (8x8):    ",
                                "Inter-blocks (8x8):    ", "Bipred-blocks (8x8):   "};
  const char* size_labels[4] = {"8x8-blocks (8x8):      ", "16x16-blocks (8x8):    ",
                                "32x32-blocks (8x8):    ", "64x64-blocks (8x8):    "};
  for (int m = 0; m < 4; m++) {
    const uint32_t v[2] = {bc.mode[0][m], bc.mode[1][m]};
    print_four(f, mode_labels[m], v, ni, np);
  }
  fprintf(f, "\n");
  for (int c = 0; c < 4; c++) {
    const uint32_t v[2] = {bc.size[0][c], bc.size[1][c]};
    print_four(f, size_labels[c], v, ni, np);
  }
  fprintf(f, "\n");

  fprintf(f, "Mode and size distribution for P- pictures:\n");
  fprintf(f, "                            SKIP      INTRA      INTER     BIPRED\n");
  for (int c = 0; c < 4; c++) {
    const uint32_t* v = bc.size_and_mode[c];
    fprintf(f, "%s%9u  %9u  %9u  %9u\n", size_labels[c], v[0], v[1], v[2], v[3]);
  }

  fprintf(f, "\nSuper-mode distribution for P pictures:\n");
  for (int c = 0; c < 4; c++) {
    // Size class c stands for blocks of side 8 << c: 8, 16, 32 and 64.
    fprintf(f, "%2d x %2d-blocks (8x8): ", 8 << c, 8 << c);
    for (int i = 0; i < 9; i++) fprintf(f, "%8u", bc.super_mode_stat[0][c][i]);
    fprintf(f, "\n");
  }

  fprintf(f, "\n");
  fprintf(f, "Ref_idx and size distribution for P pictures:\n");
  for (int c = 0; c < 4; c++) {
    fprintf(f, "%2d x %2d-blocks: ", 8 << c, 8 << c);
    for (int i = 0; i < 4; i++) fprintf(f, "%6u", bc.size_and_ref_idx[c][i]);
    fprintf(f, "\n");
  }

  fprintf(f, "\nbi-ref:  ");
  for (int i = 0; i < 16; i++) fprintf(f, "%7u", bc.bi_ref[i]);
  fprintf(f, "\n");
  fprintf(f, "-----------------------------------------------------------------\n");
}

int decode_stream(byte_source* in, FILE* out, FILE* report, frame_decoder_fn decode) {
  frame_writer_t writer;
  writer.file = out;
  return decode_stream_to(in, &writer, report, decode);
}

int decode_stream_to(byte_source* in, frame_writer_t* out, FILE* report, frame_decoder_fn decode) {
  // Null selects the normal decoder; run_decoder relies on this when its caller gives none.
  if (!decode) decode = decode_frame;

  // Taken before anything is read, so it covers the whole stream. The frame loop has no other sign
  // of where the stream ends.
  int64_t input_file_size = in->remaining();
  if (input_file_size < 0) fatalerror("Could not determine the size of the in-file.");

  stream_dec_t stream;
  initbits_dec(in, &stream);
  // Large (the statistics arrays), so on the heap; value-initialised to 0.
  auto info_mem = std::make_unique<decoder_info_t>();
  decoder_info_t& info = *info_mem;
  info.stream = &stream;
  int64_t start = stream.bitcnt;

  sequence_header_t sh;
  read_sequence_header(&stream, &sh);
  info.width = sh.width;
  info.height = sh.height;
  fprintf(report, "width=%4d height=%4d\n", info.width, info.height);
  info.pb_split = sh.pb_split_enable;
  fprintf(report, "pb_split_enable=%1d\n", info.pb_split);
  info.tb_split_enable = sh.tb_split_enable;
  fprintf(report, "tb_split_enable=%1d\n", info.tb_split_enable);
  info.max_num_ref = sh.max_num_ref;
  info.num_reorder_pics = sh.num_reorder_pics;
  info.max_delta_qp = sh.max_delta_qp;
  info.deblocking = sh.deblocking;
  info.clpf = sh.clpf;
  info.use_block_contexts = sh.use_block_contexts;
  info.bipred = sh.enable_bipred;
  info.bit_count.sequence_header = (uint32_t)(stream.bitcnt - start);
  // Comes after the report lines, so the picture size is printed even for a header that fails
  // here.
  check_sequence_header(sh);
  // Every frame has a 13-bit header and at least one bit per superblock.
  // A stream that would start a frame without that many bits left ends
  // inside it; saying so before the buffers are taken keeps a damaged
  // picture size from costing memory for nothing.
  const int64_t superblocks = (int64_t)((info.width + 63) / 64) * ((info.height + 63) / 64);
  const int64_t stream_bits = 8 * input_file_size;
  // The first condition is that of the frame loop. A stream with no more than 8 bits after its
  // header therefore passes and decodes to no frames.
  if (stream.bitcnt < stream_bits - 8 && stream_bits - stream.bitcnt < 13 + superblocks)
    fatalerror("Stream ends inside a frame.");

  begin_output(out, info.width, info.height);
  output_ring ring;
  ring.out = out;
  ring.width = info.width;
  ring.height = info.height;
  // Frame buffers are taken when first needed (output slots here, reference
  // buffers by the reference update), so a stream that fails early costs
  // no more memory than the frames it reached.
  std::vector<yuv_frame_t> ref(NUM_REF_FRAMES);
  // The decoder reorders these pointers, while the frames they point at stay in place in ref,
  // which must outlive the loop.
  for (int i = 0; i < NUM_REF_FRAMES; i++) info.ref[i] = &ref[i];
  // One entry for each 4x4 luma unit, 480 * 270 for 1920x1080. The casts come before the product
  // so that it is not computed in int.
  std::vector<deblock_data_t> deblock_data((size_t)(info.height / 4) * (size_t)(info.width / 4));
  info.deblock_data = deblock_data.data();
  std::vector<deblock_code_t> deblock_codes(deblock_data.size());
  info.deblock_codes = deblock_codes.data();

  const int sub_gop = info.num_reorder_pics + 1;
  int decode_frame_num = 0;
  // Up to 8 bits at the end count as padding: in a stream of 100 bytes a frame starts only below
  // bit 792. frame_count numbers positions in the coding pattern, decode_frame_num the frames
  // actually decoded, and they part when a position is skipped.
  for (int frame_count = 0; stream.bitcnt < 8 * (input_file_size - 1); frame_count++) {
    // A negative number marks a position without a frame; it is passed over without reading a bit.
    int display = dyadic_display_num(frame_count, sub_gop);
    if (display < 0) continue;
    info.frame_info.decode_order_frame_num = decode_frame_num;
    info.frame_info.display_frame_num = display;
    int slot = display % RING;
    // The address of the slot stays valid through prepare, which swaps only the contents.
    info.rec = &ring.rec[slot];
    ring.prepare(slot);
    info.rec->frame_num = display;
    // Limits references to frames that exist. With max_num_ref 2 the successive values are 0, 1,
    // 2, 2.
    info.frame_info.num_ref = std::min(info.max_num_ref, decode_frame_num);
    int64_t before = stream.bitcnt;
    try {
      decode(&info);
      // Every frame has a header, so a frame of no bits would loop forever.
      if (stream.bitcnt == before) fatalerror("Frame decoding consumed no bits.");
    } catch (const fatal_error&) {
      // A damaged stream keeps the frames completed before the fault.
      ring.write_remaining();
      // Passes the original error on; the statistics report is not printed in this case.
      throw;
    }
    // Set only once decoding has returned, so write_remaining does not take a half-decoded frame
    // for a finished one.
    ring.available[slot] = 1;
    ring.write_next();
    fprintf(report, "decode_frame_num=%4d display_frame_num=%4d input_file_size=%12lld bitcnt=%12lld\n",
            decode_frame_num, display, (long long)input_file_size, (long long)stream.bitcnt);
    decode_frame_num++;
  }
  ring.write_remaining();
  print_bit_statistics(info.bit_count, report);
  return 0;
}

namespace {

// The cast to unsigned char is needed because isxdigit is undefined for negative char values.
bool is_hex_md5(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit((unsigned char)c)) return false;
  return true;
}

// The sums are compared as text, so the user's digits are brought to one case first.
std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// "N:D" with both positive.
bool parse_fps(const char* text, int* num, int* den) {
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an older value would look
  // like a failure.
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != ':' || errno) return false;
  const char* d_text = end + 1;
  long d = std::strtol(d_text, &end, 10);
  // Nothing may follow the second number: "30000:1001" is accepted, "25", "25:" and "25:1x" are
  // not.
  if (end == d_text || *end != '\0' || errno) return false;
  // Keeps the narrowing to int exact. The results are stored only after this, so a rejected text
  // leaves the caller's rate unchanged.
  if (n <= 0 || d <= 0 || n > INT32_MAX || d > INT32_MAX) return false;
  *num = (int)n;
  *den = (int)d;
  return true;
}

std::vector<uint8_t> read_whole(FILE* f) {
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; only this tells a cut-off stream from a
  // complete one.
  if (ferror(f)) fatalerror("Could not read the stream from standard input.");
  return data;
}

}  // namespace

void print_decoder_help(FILE* f, const char* program) {
  fprintf(f, "usage: %s [options] infile [outfile]\n", program);
  fprintf(f,
          "  infile         the stream; \"-\" reads it from standard input\n"
          "  outfile        the decoded frames in display order: headerless planar 4:2:0,\n"
          "                 YUV4MPEG2 when the name ends in \".y4m\", \"-\" for standard\n"
          "                 output (the report then goes to standard error); default none\n"
          "Options, before infile:\n"
          "  --md5          print the MD5 of the decoded frames (planar 4:2:0, display\n"
          "                 order) on a line of its own at the end; default off\n"
          "  --verify HEX   compare that MD5 with HEX; exit status 1 when they differ;\n"
          "                 default none\n"
          "  --fps N:D      frame rate written to a YUV4MPEG2 outfile; default 25:1\n"
          "  -h, --help     print this text and exit\n"
          "  --version      print the program name and version and exit\n");
}

int run_decoder(int argc, char** argv, FILE* report) {
  return run_decoder(argc, argv, report, nullptr, std_streams_t{});
}

int run_decoder(int argc, char** argv, FILE* report, frame_decoder_fn decode,
                const std_streams_t& io) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "decoder";
  frame_writer_t writer;
  std::string verify;
  int i = 1;
  for (; i < argc; i++) {
    const std::string opt = argv[i];
    if (opt == "-h" || opt == "--help") {
      print_decoder_help(report, program);
      return 0;
    }
    if (opt == "--version") {
      fprintf(report, "decoder (vuro) %s\n", VURO_VERSION);
      return 0;
    }
    // The first argument without a leading "--" is the infile, which lets "-" through as standard
    // input. Options after it are not recognised.
    if (opt.compare(0, 2, "--") != 0) break;
    // Null when the option is the last argument. Options that take a value check this and then
    // step i past it.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (opt == "--md5") {
      writer.use_md5 = true;
    } else if (opt == "--verify") {
      if (!value || !is_hex_md5(value)) fatalerror("--verify needs an MD5 sum of 32 hex digits.");
      verify = lower(value);
      // The comparison needs the sum, so --verify implies --md5 and the sum is printed as well.
      writer.use_md5 = true;
      i++;
    } else if (opt == "--fps") {
      if (!value || !parse_fps(value, &writer.fps_num, &writer.fps_den))
        fatalerror("--fps needs a frame rate N:D of two positive integers.");
      i++;
    } else {
      fatalerror("Unknown option: " + opt);
    }
  }
  if (argc - i < 1) {
    fprintf(report, "usage: %s infile [outfile]\n", program);
    fatalerror("Wrong number of arguments.");
  }
  const char* in_name = argv[i];
  file_ptr infile;
  std::vector<uint8_t> piped;
  if (is_std_stream_name(in_name)) {
    // The stream's size decides when it ends, so it is read whole first.
    piped = read_whole(io.in);
  } else {
    infile.reset(fopen(in_name, "rb"));
    // The input is opened before the output, so a mistyped infile name does not truncate an
    // existing outfile.
    if (!infile) fatalerror("Could not open in-file for reading.");
  }
  file_ptr outfile;
  if (argc - i > 1) {
    const char* out_name = argv[i + 1];
    if (is_std_stream_name(out_name)) {
      // The stream belongs to the caller, so outfile stays empty and nothing closes it here.
      writer.file = io.out;
      // Text mixed into the frames would corrupt them.
      if (report == io.out) report = io.err;
    } else {
      outfile.reset(fopen(out_name, "wb"));
      if (!outfile) fatalerror("Could not open out-file for writing.");
      writer.file = outfile.get();
      writer.y4m = is_y4m_name(out_name);
    }
  }
  if (infile) {
    file_source src(infile.get());
    decode_stream_to(&src, &writer, report, decode);
  } else {
    memory_source src(piped.data(), piped.size());
    decode_stream_to(&src, &writer, report, decode);
  }
  // Buffered samples may fail to reach the file only now, and the later close reports nothing.
  // This comes before the MD5 result so that a failed write is not reported as a match.
  if (writer.file && fflush(writer.file) != 0) fatalerror("Error writing Y to file");
  if (writer.use_md5) {
    const std::string sum = md5_hex(&writer.md5);
    fprintf(report, "%s\n", sum.c_str());
    // Puts the sum out before a mismatch throws, so it is visible in both cases.
    fflush(report);
    if (!verify.empty() && sum != verify)
      fatalerror("MD5 mismatch: the decoded frames have " + sum + ", expected " + verify + ".");
  }
  return 0;
}

}  // namespace vuro
