#include "apps/enc_app.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "apps/enc_options.h"
#include "apps/frame_source.h"
#include "apps/y4m.h"

namespace vuro {

namespace {

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool has_y4m_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".y4m") == 0;
}

// Reconstructions arrive in coding order and leave in display order.
struct rec_output_t {
  FILE* file = nullptr;
  bool y4m = false;
  int64_t next = 0;
  std::map<int64_t, app_frame_t> waiting;

  void add(const vuro_picture& pic) {
    if (!file) return;
    waiting[pic.display_num].assign(pic);
    for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
      if (y4m && std::fputs("FRAME\n", file) == EOF) app_fatal("Error writing Y to file");
      write_picture(it->second.view(), file);
      waiting.erase(it);
      next++;
    }
  }
};

struct encoder_closer {
  void operator()(vuro_encoder* e) const { vuro_encoder_close(&e); }
};

void write_bytes(FILE* f, const vuro_packet& pk) {
  if (pk.size && std::fwrite(pk.data, 1, pk.size, f) != pk.size) app_fatal("Problem writing bitstream to file.");
}

}  // namespace

void frame_rate_ratio(float rate, int* num, int* den) {
  long long n = 0, d = 1;
  bool found = false;
  for (long long scale = 1; scale <= 1000000; scale *= 10) {
    double scaled = std::round((double)rate * (double)scale);
    if (scaled > INT32_MAX) break;
    if (scaled < 1) continue;
    if ((float)(scaled / (double)scale) == rate) {
      n = (long long)scaled;
      d = scale;
      found = true;
      break;
    }
  }
  if (!found) {
    d = 1;
    n = (long long)std::min((double)INT32_MAX, std::max(1.0, std::round((double)rate)));
  }
  long long g = std::gcd(n, d);
  *num = (int)(n / g);
  *den = (int)(d / g);
}

std::string y4m_rec_header(const app_params* p) {
  int num = p->frame_rate_num, den = p->frame_rate_den;
  if (!p->y4m_input || num <= 0 || den <= 0) frame_rate_ratio(p->frame_rate, &num, &den);
  char buf[160];
  std::snprintf(buf, sizeof buf, "YUV4MPEG2 W%u H%u F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n",
                p->width, p->height, num, den);
  return buf;
}

void print_frame_report(FILE* report, int frame_num, const vuro_packet& pk) {
  std::fprintf(report, "%4d %c %4d %10lld %10.4f %8.4f %8.4f ", frame_num, "IPB"[pk.frame_type], pk.qp,
               (long long)pk.bits, pk.psnr[0], pk.psnr[1], pk.psnr[2]);
  for (int r = 0; r < pk.num_refs; r++) std::fprintf(report, "%3d", pk.refs[r]);
  std::fprintf(report, "\n");
  std::fflush(report);
}

summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames,
                    const psnr_t& accsnr) {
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
  app_params scratch;
  const std::vector<app_option> table = app_option_table(&scratch);
  for (int i = 1; i < argc;) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "--version"))
      return arg;
    bool known = false;
    for (const app_option& row : table) known |= !std::strcmp(arg, row.name);
    if (!known) return nullptr;
    i += 2;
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
  app_params scratch;
  for (const app_option& row : app_option_table(&scratch))
    std::fprintf(f, "  %-20s %-8s %s\n", row.name, row.default_string ? row.default_string : "none",
                 row.meaning ? row.meaning : "");
  std::fprintf(f, "  %-20s %-8s %s\n", "-h, --help", "", "print this text and exit");
  std::fprintf(f, "  %-20s %-8s %s\n", "--version", "", "print the program name and version and exit");
}

int run_encoder(int argc, const char* const* argv, FILE* report, encoder_open_hook on_open,
                const std_streams_t& io) {
  const auto start_time = std::chrono::steady_clock::now();
  const char* program = argc > 0 ? argv[0] : "encoder";
  if (const char* option = program_option(argc, argv)) {
    if (!std::strcmp(option, "--version"))
      std::fprintf(report, "encoder (vuro) %s\n", vuro_version());
    else
      print_encoder_help(report, program);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(report, "usage: %s <parameters>\n", program);
    app_fatal("");
  }
  std::unique_ptr<app_params> params_owner = parse_config_params(argc, argv);
  if (!params_owner) app_fatal("Error while reading encoder paramaters.");
  frame_source_t source;
  file_ptr infile;
  const bool stream_input = params_owner->infilestr == "-";
  if (stream_input && open_stream_source(&source, io.in, params_owner.get()) < 0)
    app_fatal("Error while reading encoder paramaters.");
  const app_params* params = params_owner.get();
  check_parameters(params);

  if (!stream_input) {
    infile.reset(std::fopen(params->infilestr.c_str(), "rb"));
    if (!infile) app_fatal("Could not open in-file for reading.");
  }
  file_ptr strfile_owner;
  FILE* strfile = io.out;
  if (params->outfilestr == "-") {
    // The stream takes standard output; the reports move out of its way.
    if (report == io.out) report = io.err;
  } else {
    strfile_owner.reset(std::fopen(params->outfilestr.c_str(), "wb"));
    if (!strfile_owner) app_fatal("Could not open out-file for writing.");
    strfile = strfile_owner.get();
  }
  file_ptr recfile;
  if (!params->reconfilestr.empty()) {
    recfile.reset(std::fopen(params->reconfilestr.c_str(), "wb"));
    if (!recfile) app_fatal("Could not open recon-file for reading.");
  }
  const bool y4m_output = recfile && has_y4m_extension(params->reconfilestr);
  if (!stream_input) open_file_source(&source, infile.get());
  start_frame_source(&source, params);
  if (y4m_output) {
    std::string header = y4m_rec_header(params);
    if (std::fputs(header.c_str(), recfile.get()) == EOF) app_fatal("Error writing Y to file");
  }

  vuro_encoder* enc_raw = nullptr;
  char message[512] = "";
  if (vuro_encoder_open(&enc_raw, params, message, sizeof message) != VURO_OK) app_fatal(message);
  std::unique_ptr<vuro_encoder, encoder_closer> enc(enc_raw);
  if (on_open) on_open(enc.get());

  int sh_bits = 0;
  vuro_encoder_sequence_header(enc.get(), nullptr, nullptr, &sh_bits);
  std::fprintf(report, "SH:  %4d bits\n", sh_bits);
  uint64_t acc_num_bits = (uint64_t)sh_bits;

  rec_output_t output;
  output.file = recfile.get();
  output.y4m = y4m_output;

  int num_encoded_frames = 0;
  psnr_t accsnr;
  auto fail = [&] { app_fatal(vuro_encoder_last_error(enc.get())); };
  // Packets until the encoder wants more input (or has finished).
  auto drain = [&] {
    vuro_packet pk;
    int rc;
    while ((rc = vuro_encoder_receive_packet(enc.get(), &pk)) == VURO_OK) {
      if (pk.frame_type == VURO_FRAME_NONE) {
        std::fprintf(report, "final flush: bytes=%4d\n", (int)((pk.bits + 7) / 8));
        write_bytes(strfile, pk);
        continue;
      }
      num_encoded_frames++;
      accsnr.y += pk.psnr[0];
      accsnr.u += pk.psnr[1];
      accsnr.v += pk.psnr[2];
      acc_num_bits += (uint64_t)pk.bits;
      print_frame_report(report, (int)(pk.display_num + params->skip), pk);
      write_bytes(strfile, pk);
      output.add(pk.recon);
    }
    if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) fail();
  };

  app_frame_t frame;
  frame.create((int)params->width, (int)params->height);
  const int64_t end = (int64_t)params->skip + (int64_t)params->num_frames;
  // An error after the first frame still ends the stream, so that it
  // decodes to the frames coded before the error.
  std::string late_error;
  try {
    for (int64_t f = params->skip; f < end && f <= INT32_MAX; f++) {
      if (!frames_available(&source, f)) break;
      read_source_frame(&source, (int)f, &frame);
      const vuro_picture pic = frame.view();
      if (vuro_encoder_send_picture(enc.get(), &pic) != VURO_OK) fail();
      drain();
    }
  } catch (const app_error& e) {
    late_error = e.what();
    // The reconstruction may be what failed; the stream comes first.
    output.file = nullptr;
  }
  if (late_error.empty()) late_error = source.error;
  if (!late_error.empty()) {
    try {
      if (vuro_encoder_send_picture(enc.get(), nullptr) == VURO_OK) drain();
    } catch (const app_error&) {
      // The first error is the one to report.
    }
    if (recfile) std::fflush(recfile.get());
    std::fflush(strfile);
    app_fatal(late_error);
  }
  if (vuro_encoder_send_picture(enc.get(), nullptr) != VURO_OK) fail();
  drain();

  summary_t summary = summarize(params->frame_rate, acc_num_bits, num_encoded_frames, accsnr);
  print_summary(report, summary);
  if (!params->statfilestr.empty())
    append_stat_file(params->statfilestr.c_str(), params->num_frames, summary);

  if (recfile && std::fflush(recfile.get()) != 0) app_fatal("Error writing Y to file");
  if (std::fflush(strfile) != 0) app_fatal("Problem writing bitstream to file.");

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  std::fprintf(io.err, "Encoded %d frames in %.3f s, %.2f frames per second\n", num_encoded_frames,
               seconds, seconds > 0 ? num_encoded_frames / seconds : 0.0);
  return 0;
}

}  // namespace vuro
