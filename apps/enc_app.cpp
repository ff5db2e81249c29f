/*
 * Runs one encode from the command line to the exit status: options are parsed and checked, input
 * and outputs opened, then frames go from the source to the encoder and packets from the encoder
 * to the files. run_encoder drives this; after a picture is sent, its drain lambda empties the
 * encoder into the totals, the report, the stream and the queue that puts reconstructions back in
 * display order. A null picture ends the input, and a last drain collects what the encoder still
 * holds. An app_error raised inside the frame loop is held back until the stream has been
 * finished.
 */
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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "apps/enc_options.h"
#include "apps/frame_source.h"
#include "apps/interrupt.h"
#include "apps/pass_stats.h"
#include "apps/y4m.h"

namespace vuro {

namespace {

struct file_closer {
  // The result of fclose is dropped here, so run_encoder flushes the stream and reconstruction
  // itself and checks that before these owners go away.
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Compares from the last dot and is case-sensitive: "a.y4m" matches, "a.y4m.bak" and "a.Y4M" do
// not.
bool has_y4m_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".y4m") == 0;
}

// Reconstructions arrive in coding order and leave in display order.
struct rec_output_t {
  FILE* file = nullptr;
  bool y4m = false;
  // Display number of the next frame to write; frames below it have been written and erased from
  // waiting.
  int64_t next = 0;
  std::map<int64_t, app_frame_t> waiting;

  // Stores a copy, then writes the unbroken run that starts at next. With arrivals 0, 4, 2, 1, 3:
  // 0 leaves at once, 4 and 2 wait, 1 releases 1 and 2, and 3 releases 3 and 4. A gap in the
  // display numbers would hold back what follows it.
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
  // The close call takes the address of the handle, so it gets the address of this local copy.
  void operator()(vuro_encoder* e) const { vuro_encoder_close(&e); }
};

void write_bytes(FILE* f, const vuro_packet& pk) {
  if (pk.size && std::fwrite(pk.data, 1, pk.size, f) != pk.size) app_fatal("Problem writing bitstream to file.");
}

}  // namespace

// Tries the denominators 1, 10, 100 and so on up to 1000000 and takes the first whose quotient
// rounds back to the same float. For 12.5, 13/1 fails and 125/10 matches, which reduces to 25:2.
void frame_rate_ratio(float rate, int* num, int* den) {
  long long n = 0, d = 1;
  bool found = false;
  for (long long scale = 1; scale <= 1000000; scale *= 10) {
    double scaled = std::round((double)rate * (double)scale);
    // The numerator must fit an int, and larger scales would only make it bigger.
    if (scaled > INT32_MAX) break;
    if (scaled < 1) continue;
    // Compared as float, not double: 2997/100 in double differs from the widened 29.97f, but both
    // are the same single-precision value.
    if ((float)(scaled / (double)scale) == rate) {
      n = (long long)scaled;
      d = scale;
      found = true;
      break;
    }
  }
  // No scale gave the exact value: falls back to the nearest whole rate over 1, held within 1 to
  // INT32_MAX so that neither term is zero.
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
  // Also covers a YUV4MPEG2 input whose own ratio has a zero or negative term.
  if (!p->y4m_input || num <= 0 || den <= 0) frame_rate_ratio(p->frame_rate, &num, &den);
  char buf[160];
  std::snprintf(buf, sizeof buf, "YUV4MPEG2 W%u H%u F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n",
                p->width, p->height, num, den);
  return buf;
}

void print_frame_report(FILE* report, int frame_num, const vuro_packet& pk) {
  // frame_type indexes the three letters directly, so a VURO_FRAME_NONE packet must not come here;
  // drain handles that kind before this call.
  std::fprintf(report, "%4d %c %4d %10lld %10.4f %8.4f %8.4f ", frame_num, "IPB"[pk.frame_type], pk.qp,
               (long long)pk.bits, pk.psnr[0], pk.psnr[1], pk.psnr[2]);
  for (int r = 0; r < pk.num_refs; r++) std::fprintf(report, "%3d", pk.refs[r]);
  std::fprintf(report, "\n");
  // Flushed per frame so that a log or pipe shows the line as soon as the frame is coded.
  std::fflush(report);
}

summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames,
                    const psnr_t& accsnr) {
  summary_t s;
  // Returns the zero defaults and so avoids dividing by zero.
  if (num_encoded_frames <= 0) return s;
  double n = num_encoded_frames;
  // Mean bits per frame times frames per second, in thousands: 300000 bits over 10 frames at 30
  // fps give 900 kbps.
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
  if (s.has_ssim) {
    std::fprintf(report, "SSIM Y          : %12.6f\n", s.ssim.y);
    std::fprintf(report, "SSIM All        : %12.6f\n", s.ssim.all());
  }
  std::fprintf(report,
               "------------------------------------------------------------------------------\n");
}

void append_stat_file(const char* path, unsigned num_frames, const summary_t& s) {
  // The probe has to come before the open in append mode, which creates the file and would make it
  // look as if it had existed.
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
  // The table is built around an app_params, so a throwaway one is passed just to read the names,
  // defaults and meanings.
  app_params scratch;
  for (const app_option& row : app_option_table(&scratch))
    std::fprintf(f, "  %-20s %-8s %s\n", row.name, row.default_string ? row.default_string : "none",
                 row.meaning ? row.meaning : "");
  std::fprintf(f, "  %-20s %-8s %s\n", "-h, --help", "", "print this text and exit");
  std::fprintf(f, "  %-20s %-8s %s\n", "--version", "", "print the program name and version and exit");
  std::fprintf(f, "\npresets (-preset NAME, later options override them):\n");
  const char *name, *options;
  // Presets are numbered from 0; the first index that does not return VURO_OK ends the list.
  for (int i = 0; vuro_encoder_preset(i, &name, &options) == VURO_OK; i++)
    std::fprintf(f, "  %-10s %s\n", name, options);
}

namespace {

// Output names that would destroy the input or that cannot be files:
// checked before anything is opened for writing. Files are compared by
// device and inode, so other names and symbolic links of the input count.
void check_output_names(const app_params* p, FILE* in) {
  struct stat in_st;
  // Only a regular file can be overwritten through another name, so a pipe or terminal as input
  // turns the comparison off; in_st is read only when this holds.
  const bool have_in = in && fstat(fileno(in), &in_st) == 0 && S_ISREG(in_st.st_mode);
  struct named_output {
    const char* option;
    const std::string* name;
    const char* open_message;
  };
  const named_output outputs[] = {
      {"-of", &p->outfilestr, "Could not open out-file for writing."},
      {"-rf", &p->reconfilestr, "Could not open recon-file for reading."},
  };
  struct stat seen[2];
  bool seen_ok[2] = {false, false};
  for (int k = 0; k < 2; k++) {
    const named_output& o = outputs[k];
    // An empty name means the output was not asked for, and "-" is not looked up as a file.
    if (o.name->empty() || *o.name == "-") continue;
    struct stat st;
    if (stat(o.name->c_str(), &st) != 0) continue;  // a new file
    if (S_ISDIR(st.st_mode)) {
      // open_failure reads errno for the reason, and the successful stat did not set one.
      errno = EISDIR;
      app_fatal(open_failure(o.open_message, *o.name));
    }
    if (have_in && st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino)
      app_fatal(std::string("The output file ") + *o.name + " (" + o.option +
                ") is the input file: writing it would destroy the input.");
    seen[k] = st;
    seen_ok[k] = true;
  }
  // Two new files are not compared, since neither has an inode yet.
  if (seen_ok[0] && seen_ok[1] && seen[0].st_dev == seen[1].st_dev && seen[0].st_ino == seen[1].st_ino)
    app_fatal("The stream file (-of) and the reconstruction file (-rf) are the same file: " + p->reconfilestr);
}

// Rounds to the nearest second before splitting: 59.6 gives "1:00" and 3725 gives "1:02:05".
std::string clock_text(double seconds) {
  const long s = (long)(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// One line on standard error, rewritten in place.
struct progress_t {
  FILE* f = nullptr;
  int64_t total = -1;  // unknown for a stream
  float frame_rate = 0;
  std::chrono::steady_clock::time_point start;
  // Time of the last drawing in seconds since start; negative means the next update draws without
  // waiting.
  double last = -1;
  // Length of the text now on the line, needed to blank it; 0 when nothing is shown.
  size_t width = 0;

  void update(int frames, uint64_t bits, bool force) {
    if (!f) return;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At most about five redraws a second, unless forced, as for the final state.
    if (!force && last >= 0 && t - last < 0.2) return;
    last = t;
    const double fps = t > 0 ? frames / t : 0;
    const double kbps = frames > 0 ? (double)frame_rate * 0.001 * (double)bits / frames : 0;
    char line[200];
    int n;
    if (total > 0) {
      const double left = fps > 0 ? (double)(total - frames) / fps : 0;
      n = std::snprintf(line, sizeof line, "%d/%lld frames, %.2f fps, %.2f kbit/s, elapsed %s, remaining %s",
                        frames, (long long)total, fps, kbps, clock_text(t).c_str(), clock_text(left).c_str());
    } else {
      n = std::snprintf(line, sizeof line, "%d frames, %.2f fps, %.2f kbit/s, elapsed %s", frames, fps, kbps,
                        clock_text(t).c_str());
    }
    const size_t len = n > 0 ? (size_t)n : 0;
    // Pads with spaces when the new text is shorter than the old: after 60 characters, a line of
    // 57 gets 3 spaces, so no old tail stays visible.
    std::fprintf(f, "\r%s%*s", line, (int)(width > len ? width - len : 0), "");
    width = len;
    std::fflush(f);
  }
  // Erases the line before a report line goes to the same terminal; the
  // next update draws it again.
  void clear() {
    if (!f || !width) return;
    std::fprintf(f, "\r%*s\r", (int)width, "");
    std::fflush(f);
    width = 0;
    last = -1;
  }
  // Leaves the line, so that what follows starts on a line of its own.
  void finish() {
    if (f && width) std::fprintf(f, "\n");
    width = 0;
  }
};

// Frames a file input holds from frame skip on, -1 for a stream.
int64_t frames_in_file(const frame_source_t& src) {
  if (src.stream) return -1;
  const uint64_t stride = src.frame_headerlen + src.frame_size;
  // The sizes are unsigned, so a file shorter than its header would wrap to a huge count; a zero
  // stride would divide by zero.
  if (src.file_size < src.file_headerlen || stride == 0) return 0;
  return (int64_t)((src.file_size - src.file_headerlen) / stride);
}

// The largest group size up to the present one whose anchors fall on the
// last of n frames, so that a run of n frames is coded whole.
int whole_group_size(int sub_gop, int64_t n) {
  // Frame 0 stands alone and the groups follow it, hence n - 1. For groups of 8 and 13 frames, 12
  // % 8 is 4, so g becomes 4, which divides 12. The loop ends at 1 at the latest.
  int g = sub_gop;
  while (g > 1 && (n - 1) % g != 0) g /= 2;
  return g;
}

}  // namespace

int run_encoder(int argc, const char* const* argv, FILE* report, encoder_open_hook on_open,
                const std_streams_t& io) {
  const auto start_time = std::chrono::steady_clock::now();
  const char* program = argc > 0 ? argv[0] : "encoder";
  // Comes before the argument count check, because "--help" alone is fewer than three arguments.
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
  if (!params_owner) param_fatal("Error while reading encoder paramaters.");
  frame_source_t source;
  file_ptr infile;
  const bool stream_input = params_owner->infilestr == "-";
  // A stream is opened before the checks because the call is handed the modifiable parameters;
  // from here on they are used as const.
  if (stream_input && open_stream_source(&source, io.in, params_owner.get()) < 0)
    app_fatal("Error while reading encoder paramaters.");
  const app_params* params = params_owner.get();
  check_parameters(params);
  print_range_warnings(params, io.err);
  if (!params->y4m_input && (!params->width_given || !params->height_given))
    std::fprintf(io.err,
                 "Warning: raw input without %s: coded as %ux%u, the default picture size; give -width "
                 "and -height.\n",
                 !params->width_given && !params->height_given ? "-width and -height"
                 : !params->width_given                        ? "-width"
                                                               : "-height",
                 params->width, params->height);

  if (!stream_input) {
    infile.reset(std::fopen(params->infilestr.c_str(), "rb"));
    if (!infile) app_fatal(open_failure("Could not open in-file for reading.", params->infilestr));
  }
  // The input is already open and the outputs are not: opening them with "wb" would truncate the
  // input before it could be recognised.
  check_output_names(params, stream_input ? io.in : infile.get());
  file_ptr strfile_owner;
  FILE* strfile = io.out;
  if (params->outfilestr == "-") {
    // The stream takes standard output; the reports move out of its way.
    if (report == io.out) report = io.err;
  } else {
    strfile_owner.reset(std::fopen(params->outfilestr.c_str(), "wb"));
    if (!strfile_owner) app_fatal(open_failure("Could not open out-file for writing.", params->outfilestr));
    strfile = strfile_owner.get();
  }
  file_ptr recfile;
  if (!params->reconfilestr.empty()) {
    recfile.reset(std::fopen(params->reconfilestr.c_str(), "wb"));
    if (!recfile) app_fatal(open_failure("Could not open recon-file for reading.", params->reconfilestr));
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
  // This loop takes packets whenever they come, so with threads the frames
  // may overlap; the file is the same. -frame_overlap 0 keeps the memory
  // of one frame at a time.
  vuro_encoder_settings settings = *params;
  if (settings.threads != 1 && !params->frame_overlap_given) settings.frame_overlap = 1;
  if (vuro_encoder_open(&enc_raw, &settings, message, sizeof message) != VURO_OK) app_fatal(message);
  // Takes ownership at once, so that an exception from here on closes the encoder. Declared after
  // the files, it is destroyed before they are closed.
  std::unique_ptr<vuro_encoder, encoder_closer> enc(enc_raw);
  if (on_open) on_open(enc.get());
  // Serves both passes: loaded from the file and handed over in pass 2, filled by drain and
  // written at the end in pass 1.
  std::vector<vuro_pass_frame> first_pass;
  if (params->pass == 2) {
    first_pass = read_pass_stats(params->passfilestr, *params);
    if (vuro_encoder_set_first_pass(enc.get(), first_pass.data(), (int)first_pass.size()) != VURO_OK)
      app_fatal(vuro_encoder_last_error(enc.get()));
    first_pass.clear();
  }

  int sh_bits = 0;
  vuro_encoder_sequence_header(enc.get(), nullptr, nullptr, &sh_bits);
  std::fprintf(report, "SH:  %4d bits\n", sh_bits);
  // The sequence header counts towards the bit rate; the final flush packet does not.
  uint64_t acc_num_bits = (uint64_t)sh_bits;

  rec_output_t output;
  output.file = recfile.get();
  output.y4m = y4m_output;

  const int64_t in_file = frames_in_file(source);
  progress_t progress;
  // Never on the stream that carries the reports.
  const bool want_progress = params->progress == -1 ? isatty(fileno(io.err)) != 0 : params->progress != 0;
  if (want_progress && report != io.err) {
    progress.f = io.err;
    progress.frame_rate = params->frame_rate;
    progress.start = start_time;
    if (in_file >= 0)
      progress.total = std::max<int64_t>(0, std::min<int64_t>((int64_t)params->num_frames, in_file - params->skip));
  }

  const bool report_on_terminal = progress.f && isatty(fileno(report));
  // Originals wait here for their reconstruction when SSIM is asked for.
  std::map<int64_t, app_frame_t> originals;
  ssim_t acc_ssim;

  int num_encoded_frames = 0;
  psnr_t accsnr;
  auto fail = [&] { app_fatal(vuro_encoder_last_error(enc.get())); };
  // Packets until the encoder wants more input (or has finished).
  auto drain = [&] {
    vuro_packet pk;
    int rc;
    // One picture sent can yield no packet or several, since frames are coded out of display
    // order.
    while ((rc = vuro_encoder_receive_packet(enc.get(), &pk)) == VURO_OK) {
      if (report_on_terminal) progress.clear();
      // Carries closing bytes but no picture, so it must skip the averages, the frame line and the
      // reconstruction.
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
      if (params->ssim) {
        auto it = originals.find(pk.display_num);
        if (it != originals.end()) {
          const ssim_t s = picture_ssim(it->second.view(), pk.recon);
          acc_ssim.y += s.y;
          acc_ssim.u += s.u;
          acc_ssim.v += s.v;
          // Dropped once measured, so the map holds only frames still waiting to be coded.
          originals.erase(it);
        }
      }
      // Adding skip gives the frame's number in the input: display number 3 after -skip 100 is
      // printed as 103.
      print_frame_report(report, (int)(pk.display_num + params->skip), pk);
      if (params->pass == 1) first_pass.push_back({pk.display_num, pk.frame_type, pk.qp, pk.bits, pk.source_hash});
      write_bytes(strfile, pk);
      output.add(pk.recon);
      progress.update(num_encoded_frames, acc_num_bits, false);
    }
    // AGAIN asks for more input and EOF follows the last packet; other codes are real errors.
    if (rc != VURO_ERROR_AGAIN && rc != VURO_ERROR_EOF) fail();
  };

  app_frame_t frame;
  frame.create((int)params->width, (int)params->height);
  // Summed in 64 bits, as skip plus the frame count may exceed an int; the loop also stops at
  // INT32_MAX because frame numbers are passed on as int.
  const int64_t end = (int64_t)params->skip + (int64_t)params->num_frames;
  // An error after the first frame still ends the stream, so that it
  // decodes to the frames coded before the error.
  std::string late_error;
  int stop_signal = 0;
  // With threads, the next frame of a file is read while this one is coded.
  std::unique_ptr<source_reader_t> reader;
  if (settings.threads != 1 && !stream_input) reader = std::make_unique<source_reader_t>(&source);
  bool ahead = false;  // the reader has frame f in hand
  try {
    for (int64_t f = params->skip; f < end && f <= INT32_MAX; f++) {
      if ((stop_signal = interrupt_signal()) != 0) {
        // A frame read ahead was never asked for: its fault does not count.
        if (ahead && !reader->wait()) source.error.clear();
        ahead = false;
        break;
      }
      // False means either the end of the input or a fault left in source.error, which is looked
      // at after the loop.
      const bool available = ahead ? reader->wait() : frames_available(&source, f);
      ahead = false;
      if (!available) break;
      read_source_frame(&source, (int)f, &frame);
      const vuro_picture pic = frame.view();
      if (params->ssim) originals[f - params->skip] = frame;
      if (vuro_encoder_send_picture(enc.get(), &pic) != VURO_OK) fail();
      if (reader && f + 1 < end && f + 1 <= INT32_MAX) {
        // Started only after frame f has been copied out of the source and sent. Until wait
        // returns, the source belongs to the reader, so each way out of the loop must wait while
        // ahead is set.
        reader->start(f + 1);
        ahead = true;
      }
      drain();
    }
  } catch (const app_error& e) {
    late_error = e.what();
    if (ahead) {
      // The source is left alone until the reader is done with it.
      try {
        reader->wait();
      } catch (...) {
        // The first error is the one to report.
      }
    }
    // The reconstruction may be what failed; the stream comes first.
    output.file = nullptr;
  }
  if (late_error.empty()) late_error = source.error;
  if (!late_error.empty()) {
    try {
      // Ends the input so that the encoder gives up the frames it holds and its closing bytes.
      if (vuro_encoder_send_picture(enc.get(), nullptr) == VURO_OK) drain();
    } catch (const app_error&) {
      // The first error is the one to report.
    }
    progress.finish();
    if (recfile) std::fflush(recfile.get());
    std::fflush(strfile);
    app_fatal(late_error);
  }
  // Catches a signal that came after the last check in the loop, so the exit status still tells of
  // it.
  if (!stop_signal) stop_signal = interrupt_signal();
  if (vuro_encoder_send_picture(enc.get(), nullptr) != VURO_OK) fail();
  drain();
  progress.update(num_encoded_frames, acc_num_bits, true);
  progress.finish();
  vuro_encoder_stats stats;
  vuro_encoder_get_stats(enc.get(), &stats);

  if (params->pass == 1) write_pass_stats(params->passfilestr, *params, first_pass);
  if (params->vbv_bufsize > 0) {
    vuro_encoder_stats st;
    vuro_encoder_get_stats(enc.get(), &st);
    // The buffer size is given in thousands of bits: with a size of 2000, a lowest fill of 500000
    // bits is 25 %.
    std::fprintf(io.err, "VBV: lowest buffer fill %.0f bits, %.1f %% of %.0f\n", st.vbv_min_fill,
                 100.0 * st.vbv_min_fill / (params->vbv_bufsize * 1000.0), params->vbv_bufsize * 1000.0);
  }
  summary_t summary = summarize(params->frame_rate, acc_num_bits, num_encoded_frames, accsnr);
  if (params->ssim) {
    summary.has_ssim = true;
    if (num_encoded_frames > 0) {
      const double n = num_encoded_frames;
      summary.ssim = ssim_t{acc_ssim.y / n, acc_ssim.u / n, acc_ssim.v / n};
    }
  }
  print_summary(report, summary);
  if (!params->statfilestr.empty())
    append_stat_file(params->statfilestr.c_str(), params->num_frames, summary);

  // Buffered data may fail to reach the disk only now, for example when it is full; without these
  // checks the run would end with status 0.
  if (recfile && std::fflush(recfile.get()) != 0) app_fatal("Error writing Y to file");
  if (std::fflush(strfile) != 0) app_fatal("Problem writing bitstream to file.");
  flush_reports(report);

  if (stop_signal) {
    std::fprintf(io.err, "Interrupted by %s: stopped after %d coded frames; the stream and the "
                 "reconstruction hold them all.\n",
                 stop_signal == SIGINT ? "SIGINT" : stop_signal == SIGTERM ? "SIGTERM" : "a signal",
                 num_encoded_frames);
  } else if (stats.frames_not_coded > 0) {
    // A group is the reordered frames plus their anchor. With -num_reorder_pics 7 and 13 frames
    // sent, whole is 4 and the advice reads -num_reorder_pics 3.
    const int g = params->num_reorder_pics + 1;
    const int whole = whole_group_size(g, stats.frames_sent);
    std::fprintf(io.err,
                 "Warning: %d of %d input frames were not coded: they follow the last group's anchor "
                 "(its last frame), and a group of %d frames is coded only when its anchor is in the "
                 "input; -num_reorder_pics %d (groups of %d) codes them all.\n",
                 stats.frames_not_coded, stats.frames_sent, g, whole - 1, whole);
  }
  // A run that codes nothing is an error unless a signal stopped it. The reason given depends on
  // whether skip passed the end of a file, no whole frame was read, or frames were sent but no
  // group was completed.
  if (num_encoded_frames == 0 && !stop_signal) {
    std::string why;
    if (stats.frames_sent == 0 && params->skip > 0 && in_file >= 0)
      why = "the input holds " + std::to_string(in_file) + (in_file == 1 ? " frame of " : " frames of ") + std::to_string(params->width) + "x" +
            std::to_string(params->height) + " and -skip " + std::to_string(params->skip) + " passes over them all.";
    else if (stats.frames_sent == 0)
      why = "the input holds no whole frame of " + std::to_string(params->width) + "x" +
            std::to_string(params->height) + ".";
    else
      why = "no group of frames was complete.";
    app_fatal("No frame was coded: " + why);
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  std::fprintf(io.err, "Encoded %d frames in %.3f s, %.2f frames per second\n", num_encoded_frames,
               seconds, seconds > 0 ? num_encoded_frames / seconds : 0.0);
  return stop_signal ? interrupt_status(stop_signal) : 0;
}

}  // namespace vuro
