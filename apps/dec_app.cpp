/*
 * Runs the decoder program: it parses the arguments, opens the input as a file, piped bytes or a
 * segment list, decodes it and reports. A single stream goes through decode_stream_to, which feeds
 * the whole input to the library decoder, then takes pictures and frame infos out in turn until
 * the end. Pictures go to a shared frame_writer_t, which also gathers the MD5 that is compared at
 * the very end. Failures travel as app_error exceptions, and a decode_result_t owned by the caller
 * keeps what was decoded before one.
 */
#include "apps/dec_app.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <sys/stat.h>
#include "apps/segment_list.h"

namespace vuro {

size_t app_file_source::read(uint8_t* dst, size_t n) { return fread(dst, 1, n, file); }

int64_t app_file_source::remaining() {
  // 64-bit positions so that files beyond 2 GiB measure correctly.
  off_t here = ftello(file);
  // An input that can't seek, such as a pipe, gives -1, which decode_stream_to turns into a fatal
  // error.
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(file);
  // The position is already at the end of the file here, so a failed return can't be reported as
  // -1 and ignored: later reads would find no data.
  if (fseeko(file, here, SEEK_SET) != 0) app_fatal("Could not seek in the stream file.");
  return end < here ? -1 : (int64_t)(end - here);
}

// Keeps pos <= size, so left can't wrap around. At the end of the data it returns 0, and memcpy is
// skipped because data may then be null, as for an empty vector.
size_t app_memory_source::read(uint8_t* dst, size_t n) {
  size_t left = size - pos;
  if (n > left) n = left;
  if (n) std::memcpy(dst, data + pos, n);
  pos += n;
  return n;
}

namespace {

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Whether the file named out_name exists and is the open file in: opening
// it for writing would wipe the stream before it is read.
bool names_open_file(const char* out_name, FILE* in) {
  // Device and inode identify the file itself, so another spelling of the path or a link to it is
  // also found. A null in, or a name that doesn't exist yet, gives false.
  struct stat a, b;
  return in && stat(out_name, &a) == 0 && fstat(fileno(in), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

struct decoder_closer {
  // The close call takes the address of a pointer; d is a local copy, so the unique_ptr's own
  // pointer isn't touched.
  void operator()(vuro_decoder* d) const { vuro_decoder_close(&d); }
};

// n must not be 0; print_bit_statistics puts a large divisor in place of an empty frame count.
uint32_t avg(uint32_t v, uint32_t n) { return v / n; }

void print_four(FILE* f, const char* label, const uint32_t v[2], uint32_t ni, uint32_t np) {
  fprintf(f, "%s%9u  %9u  %9u  %9u\n", label, v[0], avg(v[0], ni), v[1], avg(v[1], np));
}

}  // namespace

void print_bit_statistics(const vuro_decoder_stats& bc, FILE* f) {
  // Dividing by 2^30 gives 0 for every total below it, and avoids a division by zero when a
  // picture type doesn't occur.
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
    // Index c stands for the block size 8 << c: 8, 16, 32 and 64.
    fprintf(f, "%2d x %2d-blocks (8x8): ", 8 << c, 8 << c);
    for (int i = 0; i < 9; i++) fprintf(f, "%8u", bc.super_mode_stat[c][i]);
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


// A shorter form for callers that need neither an MD5 set up here nor the partial result of a
// failed run.
int decode_stream(app_source* in, FILE* out, FILE* report, decoder_open_hook on_open, unsigned cpu_mask) {
  frame_writer_t writer;
  writer.file = out;
  return decode_stream_to(in, &writer, report, on_open, cpu_mask);
}

// The order of the tests matters: an error comes first, and only an error-free run is judged by
// its bit positions. The truncation case is recognised by the exact error text, so a change of
// that wording would give the general "before the error" line. For example, 3 frames with
// last_bit_end 8040 and stream_bits 8000 report that 40 bits were missing.
std::string decode_result_line(const decode_result_t& r) {
  std::string line = "Decoded " + std::to_string(r.frames_decoded) + (r.frames_decoded == 1 ? " frame" : " frames");
  if (r.error == "Stream ends inside a frame.")
    return line + "; the stream ends inside the next frame.";
  if (!r.error.empty()) return line + " before the error.";
  if (r.last_bit_end > r.stream_bits)
    return line + "; the stream ends inside the last of them (" + std::to_string(r.last_bit_end - r.stream_bits) +
           " bits were missing).";
  return line + "; the stream ends after a whole frame.";
}

int decode_stream_to(app_source* in, frame_writer_t* out, FILE* report, decoder_open_hook on_open,
                     unsigned cpu_mask, decode_result_t* result, int threads) {
  decode_result_t scratch;
  // Results are written straight into the caller's object, so the counts survive when an exception
  // leaves this function.
  decode_result_t& res = result ? *result : scratch;
  res = decode_result_t{};
  const int64_t input_file_size = in->remaining();
  res.stream_bits = 8 * input_file_size;
  if (input_file_size < 0) app_fatal("Could not determine the size of the in-file.");
  vuro_decoder_settings settings;
  vuro_decoder_default_settings(&settings);
  settings.cpu_mask = cpu_mask;
  settings.threads = threads;
  vuro_decoder* raw = nullptr;
  if (vuro_decoder_open(&raw, &settings) != VURO_OK) app_fatal("Memory allocation failed");
  std::unique_ptr<vuro_decoder, decoder_closer> dec(raw);
  // The hook sees the decoder before it has received data.
  if (on_open) on_open(dec.get());
  // The whole stream is handed over before decoding: the decoder then
  // knows where it ends and never has to retry a frame.
  std::vector<uint8_t> chunk(1 << 20);
  // A stream of 2.5 MiB goes over as pieces of 1, 1 and 0.5 MiB. A source that runs dry earlier
  // than measured ends the loop without an error here; the decoder then works with what it got.
  for (int64_t left = input_file_size; left > 0;) {
    const size_t n = in->read(chunk.data(), (size_t)std::min<int64_t>(left, (int64_t)chunk.size()));
    if (n == 0) break;
    if (vuro_decoder_send_data(dec.get(), chunk.data(), n) != VURO_OK) app_fatal(vuro_decoder_last_error(dec.get()));
    left -= (int64_t)n;
  }
  vuro_decoder_send_end(dec.get());

  bool header_printed = false, output_begun = false;
  for (;;) {
    vuro_picture pic;
    const int rc = vuro_decoder_receive_picture(dec.get(), &pic);
    vuro_sequence_info si;
    // Queried before rc is examined, so the header is reported even when the same call failed to
    // give a picture.
    if (vuro_decoder_sequence_info(dec.get(), &si) == VURO_OK) {
      if (!header_printed) {
        fprintf(report, "width=%4d height=%4d\n", si.width, si.height);
        fprintf(report, "pb_split_enable=%1d\n", si.pb_split_enable);
        fprintf(report, "tb_split_enable=%1d\n", si.tb_split_enable);
        header_printed = true;
      }
      // The output needs the picture size, so it is begun once, when the sequence info is valid,
      // and ahead of the write_output_frame call further down.
      if (si.valid && !output_begun) {
        begin_output(out, si.width, si.height);
        output_begun = true;
      }
    }
    vuro_frame_info fi;
    // Drained before rc is acted on: frames finished ahead of an error are still listed and
    // counted in res.
    while (vuro_decoder_receive_frame_info(dec.get(), &fi) == VURO_OK) {
      fprintf(report, "decode_frame_num=%4d display_frame_num=%4d input_file_size=%12lld bitcnt=%12lld\n",
              fi.coding_num, (int)fi.display_num, (long long)input_file_size, (long long)fi.bit_end);
      res.frames_decoded++;
      res.last_bit_end = fi.bit_end;
    }
    if (rc == VURO_OK) {
      write_output_frame(out, pic);
      continue;
    }
    // Only the end of the stream leaves the loop normally. Any other code is fatal, since all data
    // was sent beforehand and waiting for more would not help.
    if (rc == VURO_ERROR_EOF) break;
    // Stored before the throw so that decode_result_line can tell a truncated stream from other
    // errors.
    res.error = vuro_decoder_last_error(dec.get());
    app_fatal(res.error);
  }
  vuro_decoder_stats stats;
  vuro_decoder_get_stats(dec.get(), &stats);
  print_bit_statistics(stats, report);
  return 0;
}

namespace {

bool is_hex_md5(const std::string& s) {
  if (s.size() != 32) return false;
  // The cast matters: isxdigit is undefined for negative values, which a plain char may hold.
  for (char c : s)
    if (!std::isxdigit((unsigned char)c)) return false;
  return true;
}

// The sum is later compared as exact text, so capitals in the HEX argument are folded first.
std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// "N:D" with both positive, an integer ("30") or a decimal ("29.97",
// which becomes 2997:100).
bool parse_fps(const char* text, int* num, int* den) {
  const std::string t = text;
  const size_t colon = t.find(':');
  auto whole = [](const std::string& digits, long long* v) {
    // Ten digits at most keep stoll within range, so it can't throw; signs and spaces are refused
    // as well.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *v = std::stoll(digits);
    return true;
  };
  long long n = 0, d = 1;
  if (colon != std::string::npos) {
    if (!whole(t.substr(0, colon), &n) || !whole(t.substr(colon + 1), &d)) return false;
  } else {
    const size_t point = t.find('.');
    // Without a point, find returned npos and substr yields the whole text. ".5" leaves this part
    // empty and is accepted as 5 / 10, but "30." is refused.
    const std::string int_part = t.substr(0, point);
    const std::string frac = point == std::string::npos ? "" : t.substr(point + 1);
    if (point != std::string::npos && frac.empty()) return false;
    if (frac.size() > 6 || !whole(int_part + frac, &n)) return false;
    for (size_t k = 0; k < frac.size(); k++) d *= 10;
    const long long g = std::gcd(n, d);
    if (g > 1) {
      n /= g;
      d /= g;
    }
  }
  // Catches a zero on either side and values that would not fit the int results, such as
  // 3000000000:1.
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
  // fread returns 0 both at the end and on failure; only ferror tells them apart, so a broken read
  // isn't taken for a short stream.
  if (ferror(f)) app_fatal("Could not read the stream from standard input.");
  return data;
}

}  // namespace

// The text repeats limits and defaults that run_decoder sets itself, such as one thread, so change
// both together.
void print_decoder_help(FILE* f, const char* program) {
  fprintf(f, "usage: %s [options] infile [outfile]\n", program);
  fprintf(f,
          "  infile         the stream; \"-\" reads it from standard input\n"
          "  outfile        the decoded frames in display order: headerless planar 4:2:0,\n"
          "                 YUV4MPEG2 when the name ends in \".y4m\", \"-\" for standard\n"
          "                 output (the report then goes to standard error); default none\n"
          "Options, anywhere (\"--\" ends them):\n"
          "  --md5          print the MD5 of the decoded frames (planar 4:2:0, display\n"
          "                 order) on a line of its own at the end; default off\n"
          "  --verify HEX   compare that MD5 with HEX; exit status 1 when they differ;\n"
          "                 default none\n"
          "  --fps RATE     frame rate written to a YUV4MPEG2 outfile: N:D, an integer or\n"
          "                 a decimal (30000:1001, 30, 29.97); default 25:1\n"
          "  --threads N    decoding threads, 0 for one per core; the output does not\n"
          "                 depend on it; default 1\n"
          "  --list         infile is a segment list (found by its first line anyway):\n"
          "                 its segments are decoded as one video; default off\n"
          "  -h, --help     print this text and exit\n"
          "  --version      print the program name and version and exit\n");
}

// Arguments are parsed completely before a file is opened, and the output is opened only after the
// input, so a bad option or a missing stream leaves an existing outfile untouched. Returns 0 on
// success; errors leave as exceptions for the caller to report.
int run_decoder(int argc, char** argv, FILE* report, decoder_open_hook on_open, const std_streams_t& io) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "decoder";
  frame_writer_t writer;
  std::string verify;
  std::vector<const char*> files;
  bool options_end = false;
  bool list_mode = false, fps_given = false;
  int threads = 1;
  // Options may stand anywhere; "--" ends them, "-" is a file name.
  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    if (options_end || opt == "-" || opt.empty() || opt[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    // Acts at once: later arguments aren't looked at, while a bad option before this one has
    // already stopped the run.
    if (opt == "-h" || opt == "--help") {
      print_decoder_help(report, program);
      return 0;
    }
    if (opt == "--version") {
      fprintf(report, "decoder (vuro) %s\n", vuro_version());
      return 0;
    }
    // The next argument serves as the value even if it begins with "-". Options that use it
    // advance i, or it would be parsed again as an option or file name.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (opt == "--") {
      options_end = true;
    } else if (opt == "--md5") {
      writer.use_md5 = true;
    } else if (opt == "--verify") {
      if (!value || !is_hex_md5(value)) param_fatal("--verify needs an MD5 sum of 32 hex digits.");
      verify = lower(value);
      writer.use_md5 = true;
      i++;
    } else if (opt == "--fps") {
      if (!value || !parse_fps(value, &writer.fps_num, &writer.fps_den))
        param_fatal("--fps needs a positive frame rate: N:D, an integer or a decimal (30000:1001, 30, 29.97).");
      fps_given = true;
      i++;
    } else if (opt == "--threads") {
      char* end = nullptr;
      const long n = value ? strtol(value, &end, 10) : -1;
      // A missing value is tested first because end is still null then. end == value means that no
      // digits were found, and *end catches trailing text as in "4x". A number too large for long
      // is clamped by strtol and fails the upper limit.
      if (!value || *end || end == value || n < 0 || n > 1024)
        param_fatal("--threads needs a thread count from 0 (one per core) to 1024.");
      threads = (int)n;
      i++;
    } else if (opt == "--list") {
      list_mode = true;
    } else {
      param_fatal("Unknown option: " + opt);
    }
  }
  if (files.empty()) {
    fprintf(report, "usage: %s infile [outfile]\n", program);
    app_fatal("Wrong number of arguments.");
  }
  if (files.size() > 2)
    param_fatal(std::string("Too many arguments: ") + files[2] + " follows infile and outfile.");
  const char* in_name = files[0];
  if (list_mode && is_std_stream_name(in_name)) app_fatal("A segment list is read from a file, not standard input.");
  // A list is recognised even without --list. Standard input isn't probed, so a list must be given
  // by name.
  if (!is_std_stream_name(in_name) && is_segment_list_file(in_name)) list_mode = true;
  segment_list list;
  if (list_mode) {
    list = read_segment_list(in_name);
    // An explicit --fps wins over the rate stored in the list.
    if (!fps_given) {
      writer.fps_num = list.fps_num;
      writer.fps_den = list.fps_den;
    }
  }
  // Stays null for a list and for piped input; the choice of source further down relies on that.
  file_ptr infile;
  std::vector<uint8_t> piped;
  if (list_mode) {
    // The list names its streams; they are opened segment by segment.
  } else if (is_std_stream_name(in_name)) {
    // The stream's size decides when it ends, so it is read whole first.
    piped = read_whole(io.in);
  } else {
    infile.reset(fopen(in_name, "rb"));
    if (!infile) app_fatal(open_failure("Could not open in-file for reading.", in_name));
  }
  file_ptr outfile;
  if (files.size() > 1) {
    const char* out_name = files[1];
    if (is_std_stream_name(out_name)) {
      writer.file = io.out;
      // Report lines would otherwise be mixed into the picture data on the same stream.
      if (report == io.out) report = io.err;
    } else {
      // Must come before the fopen below, because mode "wb" empties the file at once.
      if (names_open_file(out_name, infile.get())) app_fatal("The output file is the input file.");
      outfile.reset(fopen(out_name, "wb"));
      if (!outfile) app_fatal(open_failure("Could not open out-file for writing.", out_name));
      writer.file = outfile.get();
      writer.y4m = is_y4m_name(out_name);
    }
  }
  // Declared outside the try block so that the handler can still read the counts of a failed run.
  decode_result_t result;
  try {
    if (list_mode) {
      // A list doesn't fill result, which is why the summary line is left out in list mode, both
      // here and after an error.
      decode_segment_list(list, &writer, report, VURO_CPU_ALL, threads);
    } else if (infile) {
      app_file_source src(infile.get());
      decode_stream_to(&src, &writer, report, on_open, VURO_CPU_ALL, &result, threads);
    } else {
      app_memory_source src(piped.data(), piped.size());
      decode_stream_to(&src, &writer, report, on_open, VURO_CPU_ALL, &result, threads);
    }
  } catch (const app_error& e) {
    // decode_stream_to stores only errors from receiving pictures; others, such as a failed write,
    // are filled in here so that the line doesn't claim a clean end.
    if (result.error.empty()) result.error = e.what();
    // Brings the report out before the summary goes to standard error, which keeps a combined log
    // in order.
    flush_reports(report);
    if (!list_mode) fprintf(io.err, "%s\n", decode_result_line(result).c_str());
    // A bare throw keeps the exception's real type, so a param_error still gets its --help hint.
    throw;
  }
  // Buffered output may fail only when it is flushed, for instance on a full disk; checking here
  // keeps such a run from ending with status 0.
  if (writer.file && fflush(writer.file) != 0) app_fatal("Error writing Y to file");
  if (writer.use_md5) {
    const std::string sum = md5_hex(&writer.md5);
    // The sum is printed for --verify too, since that option switches use_md5 on, and it appears
    // before a mismatch stops the run.
    fprintf(report, "%s\n", sum.c_str());
    fflush(report);
    if (!verify.empty() && sum != verify)
      app_fatal("MD5 mismatch: the decoded frames have " + sum + ", expected " + verify + ".");
  }
  flush_reports(report);
  if (!list_mode) fprintf(io.err, "%s\n", decode_result_line(result).c_str());
  return 0;
}

}  // namespace vuro
