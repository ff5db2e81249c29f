/*
 * Runs one encoding from the command line to the closing summary. It parses and checks the
 * parameters, opens the input and outputs, allocates every frame buffer, writes the sequence
 * header and then codes the input one group of frames at a time. For each frame the schedule, the
 * source read, the encode call, the report line and the stream flush follow in that order, all
 * sharing one encoder_info and one stream. Reconstructions come out in coding order and pass
 * through a ring that writes them in display order. The helpers for header text, averages and the
 * statistics file keep no state of their own.
 */
#include "enc/encoder.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"
#include "common/sequence_header.h"
#include "enc/encode_frame.h"
#include "enc/frame_source.h"
#include "enc/parameters.h"
#include "enc/putbits.h"
#include "enc/schedule.h"
#include "enc/write_sequence_header.h"
#include "enc/y4m.h"

namespace vuro {

namespace {

// A frame's slot is its number modulo 32, so frame 33 reuses the slot of frame 1. Frame 1 must
// have been written by then, which limits how far coding order may run ahead of display order.
constexpr int REC_RING = 32;
// encode_frame takes ref[16] as the oldest reference and recycles it as the newest, so indexes 0
// to 16 must all point to buffers.
constexpr int NUM_REF_BUFFERS = 17;
constexpr uint32_t STREAM_BYTES = 4000000;

// Ignores the result of fclose, which is why run_encoder flushes the outputs itself and checks
// that before the files are closed.
struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Only the text from the last dot counts, and case matters: "a.y4m" matches, "a.y4m.yuv" and
// "a.Y4M" do not.
bool has_y4m_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".y4m") == 0;
}

// Reconstruction output in display order through the ring.
struct rec_output_t {
  FILE* file = nullptr;
  bool y4m = false;
  // Number of the last frame written; -1 makes frame 0 the first one due.
  int last_frame_output = -1;
  yuv_frame_t* ring = nullptr;
  // One flag per slot, set once the frame is coded and cleared here once it is written.
  bool* available = nullptr;
  int width = 0;
  int height = 0;

  // Writes the next frame in display order if it is ready.
  bool write_next() {
    // Only the next number in sequence is considered. If frames 0, 4 and 2 are coded first, 4 and
    // 2 stay in their slots until 1 has been written.
    int slot = (last_frame_output + 1) % REC_RING;
    if (!available[slot]) return false;
    if (y4m && std::fputs("FRAME\n", file) == EOF) fatalerror("Error writing Y to file");
    write_yuv_frame(&ring[slot], width, height, file);
    available[slot] = false;
    last_frame_output++;
    return true;
  }
};

}  // namespace

// The first frame's data follows the file header and one frame header; each later frame adds a
// header and a frame. With a 60 byte file header, 6 byte frame headers and 100 byte frames, frame
// 2 starts at 66 + 2 * 106 = 278. The 64-bit casts keep long inputs from overflowing.
uint64_t raw_frame_data_pos(const enc_params* p, uint64_t frame_size, int frame_num) {
  return (uint64_t)p->file_headerlen + p->frame_headerlen +
         ((uint64_t)p->frame_headerlen + frame_size) * (uint64_t)frame_num;
}

// Tries denominators 1, 10, 100 and so on until the rounded numerator gives back exactly the same
// float, then reduces the fraction. 12.5 fails at 1 (13), matches at 10 as 125/10 and becomes
// 25/2; 29.97 matches at 100 as 2997/100.
void frame_rate_ratio(float rate, int* num, int* den) {
  long long n = 0, d = 1;
  bool found = false;
  for (long long scale = 1; scale <= 1000000; scale *= 10) {
    double scaled = std::round((double)rate * (double)scale);
    // The numerator must fit an int, and larger scales only make it bigger.
    if (scaled > INT32_MAX) break;
    // A small rate rounds to zero at the first scales but may still match at a finer one.
    if (scaled < 1) continue;
    // Compared as float because the rate was stored as one: widened to double, 29.97 is no longer
    // exactly 2997/100.
    if ((float)(scaled / (double)scale) == rate) {
      n = (long long)scaled;
      d = scale;
      found = true;
      break;
    }
  }
  // No exact decimal found: take the nearest whole rate, at least 1, so a rate of 0 gives 1/1.
  if (!found) {
    d = 1;
    n = (long long)clip3(1.0, (double)INT32_MAX, std::round((double)rate));
  }
  long long g = std::gcd(n, d);
  *num = (int)(n / g);
  *den = (int)(d / g);
}

std::string y4m_rec_header(const enc_params* p) {
  int num = p->frame_rate_num, den = p->frame_rate_den;
  // A Y4M input's own ratio is passed on exactly; the float rate serves only when that ratio is
  // absent or not positive.
  if (!p->y4m_input || num <= 0 || den <= 0) frame_rate_ratio(p->frame_rate, &num, &den);
  char buf[160];
  std::snprintf(buf, sizeof buf, "YUV4MPEG2 W%u H%u F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n",
                p->width, p->height, num, den);
  return buf;
}

// The frame type indexes "IPB", so its values must stay in that order. Flushing after each line
// shows progress while the run goes on.
void print_frame_report(FILE* report, int frame_num, const frame_info_t* fi, int64_t num_bits,
                        const snrvals& psnr) {
  std::fprintf(report, "%4d %c %4d %10lld %10.4f %8.4f %8.4f ", frame_num, "IPB"[fi->frame_type],
               fi->qp, (long long)num_bits, psnr.y, psnr.u, psnr.v);
  for (int r = 0; r < fi->num_ref; r++) std::fprintf(report, "%3d", fi->ref_array[r]);
  std::fprintf(report, "\n");
  std::fflush(report);
}

// The rate is bits per frame times frames per second: 3000000 bits over 60 frames at 30 per second
// give 1500 kbps. With no frames coded the untouched summary is returned, which avoids dividing by
// zero.
summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames,
                    const snrvals& accsnr) {
  summary_t s;
  if (num_encoded_frames <= 0) return s;
  double n = num_encoded_frames;
  s.kbps = (double)frame_rate * 0.001 * (double)acc_num_bits / n;
  s.psnr.y = accsnr.y / n;
  s.psnr.u = accsnr.u / n;
  s.psnr.v = accsnr.v / n;
  return s;
}

void print_summary(FILE* report, const summary_t& s) {
  std::fprintf(report,
               "------------------- Average data for all frames ------------------------------\n");
  std::fprintf(report, "kbps            : %12.3f\n", s.kbps);
  std::fprintf(report, "PSNR Y          : %12.3f\n", s.psnr.y);
  std::fprintf(report, "PSNR U          : %12.3f\n", s.psnr.u);
  std::fprintf(report, "PSNR V          : %12.3f\n", s.psnr.v);
  std::fprintf(report,
               "------------------------------------------------------------------------------\n");
}

// Existence is probed first because opening for append creates the file, and only a new file gets
// the heading line. If it cannot be opened, the line is dropped and the run still succeeds.
void append_stat_file(const char* path, unsigned num_frames, const summary_t& s) {
  FILE* probe = std::fopen(path, "r");
  bool existed = probe != nullptr;
  if (probe) std::fclose(probe);
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  if (!existed) std::fprintf(f, " NFR     kbps     PSNRY  PSNRU  PSNRV\n");
  std::fprintf(f, "%4d %12.3f %6.3f %6.3f %6.3f\n", (int)num_frames, s.kbps, s.psnr.y, s.psnr.u,
               s.psnr.v);
  std::fclose(f);
}

namespace {

// Where the parser would take argv[i] as an option name: the option names
// and values alternate as the option table says.
const char* program_option(int argc, const char* const* argv) {
  enc_params scratch;
  param_list list;
  build_param_list(&list, &scratch);
  for (int i = 1; i < argc;) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "--version"))
      return arg;
    const param_desc* row = nullptr;
    for (int r = 0; r < list.num && !row; r++)
      if (!std::strcmp(arg, list.params[r].name)) row = &list.params[r];
    // An unknown name ends the scan, since it is unclear whether a value follows; run_encoder then
    // goes on to the real parser.
    if (!row) return nullptr;
    // Stepping over values keeps "-of --help" from being taken as a request for help.
    i += row->type == PARAM_FLAG ? 1 : 2;
  }
  return nullptr;
}

}  // namespace

void print_encoder_help(FILE* f, const char* program) {
  std::fprintf(f, "usage: %s <parameters>\n", program);
  std::fprintf(f,
               "Parameters are pairs of an option and its value, on the command line and in\n"
               "configuration files (-cf). \"-if -\" reads the input from standard input and\n"
               "\"-of -\" writes the stream to standard output (the reports then go to\n"
               "standard error).\n\n");
  std::fprintf(f, "  %-20s %-8s %s\n", "option", "default", "meaning");
  enc_params scratch;
  param_list list;
  build_param_list(&list, &scratch);
  for (int r = 0; r < list.num; r++) {
    const param_desc& row = list.params[r];
    // Passing a null pointer to %s is undefined, hence the substitutes.
    std::fprintf(f, "  %-20s %-8s %s\n", row.name, row.default_string ? row.default_string : "none",
                 row.meaning ? row.meaning : "");
  }
  std::fprintf(f, "  %-20s %-8s %s\n", "-h, --help", "", "print this text and exit");
  std::fprintf(f, "  %-20s %-8s %s\n", "--version", "",
               "print the program name and version and exit");
  print_presets(f);
}

int run_encoder(int argc, const char* const* argv, FILE* report, encode_frame_fn encode) {
  return run_encoder(argc, argv, report, encode, std_streams_t{});
}

int run_encoder(int argc, const char* const* argv, FILE* report, encode_frame_fn encode,
                const std_streams_t& io) {
  const auto start_time = std::chrono::steady_clock::now();
  if (!encode) encode = encode_frame;
  const char* program = argc > 0 ? argv[0] : "encoder";
  // Comes before the argument count check, so that a lone "--help" works.
  if (const char* option = program_option(argc, argv)) {
    if (!std::strcmp(option, "--version"))
      std::fprintf(report, "encoder (vuro) %s\n", VURO_VERSION);
    else
      print_encoder_help(report, program);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(report, "usage: %s <parameters>\n", program);
    fatalerror("");
  }
  std::unique_ptr<enc_params> params_owner = parse_config_params(argc, argv);
  if (!params_owner) fatalerror("Error while reading encoder paramaters.");
  frame_source_t source;
  file_ptr infile;
  const bool stream_input = params_owner->infilestr == "-";
  // The stream source receives the parameters for writing, so it is opened before they are
  // checked.
  if (stream_input && open_stream_source(&source, io.in, params_owner.get()) < 0)
    fatalerror("Error while reading encoder paramaters.");
  const enc_params* params = params_owner.get();
  check_parameters(params);

  if (!stream_input) {
    infile.reset(std::fopen(params->infilestr.c_str(), "rb"));
    if (!infile) fatalerror("Could not open in-file for reading.");
  }
  file_ptr strfile_owner;
  // io.out belongs to the caller and is never closed here; only a file opened below has an owner.
  FILE* strfile = io.out;
  if (params->outfilestr == "-") {
    // The stream takes standard output; the reports move out of its way.
    if (report == io.out) report = io.err;
  } else {
    strfile_owner.reset(std::fopen(params->outfilestr.c_str(), "wb"));
    if (!strfile_owner) fatalerror("Could not open out-file for writing.");
    strfile = strfile_owner.get();
  }
  file_ptr recfile;
  if (!params->reconfilestr.empty()) {
    recfile.reset(std::fopen(params->reconfilestr.c_str(), "wb"));
    if (!recfile) fatalerror("Could not open recon-file for reading.");
  }
  const bool y4m_output = recfile && has_y4m_extension(params->reconfilestr);
  if (!stream_input) open_file_source(&source, infile.get());
  start_frame_source(&source, params);
  if (y4m_output) {
    std::string header = y4m_rec_header(params);
    if (std::fputs(header.c_str(), recfile.get()) == EOF) fatalerror("Error writing Y to file");
  }

  const int width = (int)params->width;
  const int height = (int)params->height;

  yuv_frame_t orig;
  create_yuv_frame(&orig, width, height, 0, 0, 0, 0);
  std::vector<yuv_frame_t> rec(REC_RING);
  for (yuv_frame_t& r : rec) create_yuv_frame(&r, width, height, 0, 0, 0, 0);
  bool rec_available[REC_RING] = {};
  std::vector<yuv_frame_t> ref(NUM_REF_BUFFERS);
  // Only the references have margins; encode_frame pads each reconstruction as it turns it into a
  // reference.
  for (yuv_frame_t& r : ref)
    create_yuv_frame(&r, width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  stream_t stream;
  stream.bytesize = STREAM_BYTES;
  // One entry per 4x4 luma unit: 1920x1080 needs 270 * 480 = 129600.
  std::vector<deblock_data_t> deblock_data((size_t)(height / 4) * (size_t)(width / 4));

  encoder_info_t encoder_info{};
  encoder_info.params = params_owner.get();
  encoder_info.orig = &orig;
  // encode_frame rotates these pointers, not the frames, so ref must not be resized during the
  // run.
  for (int i = 0; i < NUM_REF_BUFFERS; i++) encoder_info.ref[i] = &ref[(size_t)i];
  encoder_info.stream = &stream;
  encoder_info.deblock_data = deblock_data.data();
  encoder_info.width = width;
  encoder_info.height = height;

  // Sequence header.
  sequence_header_t sh;
  sh.width = width;
  sh.height = height;
  sh.pb_split_enable = params->enable_pb_split;
  // Only the value 1 allows the split; the blocks signal it by this flag alone.
  sh.tb_split_enable = params->enable_tb_split == 1;
  sh.max_num_ref = params->max_num_ref;
  sh.num_reorder_pics = params->num_reorder_pics;
  sh.max_delta_qp = params->max_delta_qp;
  sh.deblocking = params->deblocking;
  sh.clpf = params->clpf;
  sh.use_block_contexts = params->use_block_contexts;
  sh.enable_bipred = params->enable_bipred;
  int64_t start_bits = get_bit_pos(&stream);
  write_sequence_header(&stream, sh);
  int64_t sh_bits = get_bit_pos(&stream) - start_bits;
  std::fprintf(report, "SH:  %4d bits\n", (int)sh_bits);
  uint64_t acc_num_bits = (uint64_t)sh_bits;

  rec_output_t output;
  output.file = recfile.get();
  output.y4m = y4m_output;
  output.ring = rec.data();
  output.available = rec_available;
  output.width = width;
  output.height = height;

  int num_encoded_frames = 0;
  snrvals accsnr;
  // Codes one frame. schedule_frame must run first, as it fills in the frame number that picks the
  // ring slot. The source is read by input position, while the slot follows fi.frame_num.
  auto code_frame = [&](int frame_num) {
    frame_info_t& fi = encoder_info.frame_info;
    schedule_frame(params, frame_num, num_encoded_frames, &fi);
    const int f = fi.frame_num;
    const int slot = f % REC_RING;
    orig.frame_num = f;
    rec[(size_t)slot].frame_num = f;
    encoder_info.rec = &rec[(size_t)slot];
    read_source_frame(&source, frame_num, &orig);

    int64_t frame_start = get_bit_pos(&stream);
    encode(&encoder_info);
    // Set only after coding, as write_next treats a flagged slot as finished.
    rec_available[slot] = true;
    // Measured before the flush below empties the buffer.
    int64_t num_bits = get_bit_pos(&stream) - frame_start;
    num_encoded_frames++;

    snrvals psnr;
    if (params->snrcalc) snr_yuv(&psnr, &orig, encoder_info.rec, height, width, width, width / 2);
    accsnr.y += psnr.y;
    accsnr.u += psnr.u;
    accsnr.v += psnr.v;
    acc_num_bits += (uint64_t)num_bits;

    print_frame_report(report, frame_num, &fi, num_bits, psnr);
    flush_bytebuf(&stream, strfile);
    if (output.file) output.write_next();
  };

  // A group is coded once the input holds every frame up to the one before
  // the next anchor.
  const int sub_gop = sub_gop_size(params);
  // 64 bits, as skip plus the frame count may exceed an int.
  const int64_t end = (int64_t)params->skip + (int64_t)params->num_frames;
  // With skip 0, 10 frames and groups of 4, groups start at 0, 4 and 8, and the last is coded only
  // if the input reaches frame 11.
  for (int64_t f0 = params->skip; f0 < end && f0 + sub_gop <= INT32_MAX; f0 += sub_gop) {
    if (!frames_available(&source, f0 + sub_gop - 1)) break;
    int group[MAX_SUB_GOP];
    const int n = group_coding_order(params, f0, group);
    for (int k = 0; k < n; k++) code_frame(group[k]);
  }

  if (output.file) {
    // code_frame writes at most one frame per coded frame, so reordered ones can remain; this
    // stops at the first gap.
    for (int i = 0; i < REC_RING && output.write_next(); i++) {
    }
  }
  flush_all_bits(&stream, strfile, report);
  // A stream that broke off inside a frame fails the run, after the frames
  // that arrived whole have been coded and written.
  if (!source.error.empty()) {
    if (recfile) std::fflush(recfile.get());
    std::fflush(strfile);
    fatalerror(source.error);
  }

  summary_t summary = summarize(params->frame_rate, acc_num_bits, num_encoded_frames, accsnr);
  print_summary(report, summary);
  if (!params->statfilestr.empty())
    append_stat_file(params->statfilestr.c_str(), params->num_frames, summary);

  // Buffered writes can fail as late as this, for instance on a full disk.
  if (recfile && std::fflush(recfile.get()) != 0) fatalerror("Error writing Y to file");
  if (std::fflush(strfile) != 0) fatalerror("Problem writing bitstream to file.");

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  // Goes to io.err, apart from the report, whose text thus does not vary with speed unless both
  // share a stream.
  std::fprintf(io.err, "Encoded %d frames in %.3f s, %.2f frames per second\n", num_encoded_frames,
               seconds, seconds > 0 ? num_encoded_frames / seconds : 0.0);
  return 0;
}

}  // namespace vuro
