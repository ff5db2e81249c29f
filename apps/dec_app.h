// The decoder program on the public API, as functions so that tests and
// tools run it in-process on any byte source.
#ifndef VURO_APPS_DEC_APP_H
#define VURO_APPS_DEC_APP_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "apps/app_common.h"
#include "apps/frame_writer.h"
#include "vuro/decoder.h"

namespace vuro {

// Where the stream bytes come from.
struct app_source {
  virtual ~app_source() = default;
  // Reads up to n bytes into dst; returns the count read, 0 at the end.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  // Bytes from the current position to the end, -1 when unknown.
  virtual int64_t remaining() = 0;
};

// An open file, not owned; reading starts at its current position.
struct app_file_source : app_source {
  explicit app_file_source(FILE* f) : file(f) {}
  size_t read(uint8_t* dst, size_t n) override;
  int64_t remaining() override;
  FILE* file;
};

// A byte range in memory, not owned.
struct app_memory_source : app_source {
  app_memory_source(const uint8_t* d, size_t n) : data(d), size(n) {}
  size_t read(uint8_t* dst, size_t n) override;
  int64_t remaining() override { return (int64_t)(size - pos); }
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

// Called once the decoder is open (tests replace its frame decoder).
using decoder_open_hook = void (*)(vuro_decoder* decoder);

// What a run decoded, for the line at its end.
struct decode_result_t {
  int frames_decoded = 0;
  int64_t last_bit_end = 0;  // stream position after the last frame, in bits
  int64_t stream_bits = 0;
  std::string error;  // the decoder's message when it failed
};

// "Decoded 9 frames; the stream ends after a whole frame." and the like.
std::string decode_result_line(const decode_result_t& result);

// Decodes the whole stream from in: prints the sequence header lines, one
// line per frame and the statistics report on report, and writes the
// frames in display order to out (none when out is null). When it fails,
// the frames completed before the fault are still written, then the error
// propagates. Returns 0; every error throws app_error.
int decode_stream(app_source* in, FILE* out, FILE* report, decoder_open_hook on_open = nullptr,
                  unsigned cpu_mask = VURO_CPU_ALL);
// The same with the frames going to out (raw or YUV4MPEG2, and the MD5),
// decoded with the given threads (0: all cores).
int decode_stream_to(app_source* in, frame_writer_t* out, FILE* report, decoder_open_hook on_open = nullptr,
                     unsigned cpu_mask = VURO_CPU_ALL, decode_result_t* result = nullptr, int threads = 1);

// The program: "decoder [options] infile [outfile]", options anywhere;
// the usage line goes to report. Options: --md5, --verify HEX, --fps
// RATE, --threads N, --help, --version. At the end a line on standard error (io.err)
// says how many frames were decoded and how the stream ended.
// An infile "-" is read from io.in, an outfile "-" goes to io.out (report
// then moves to io.err when it is io.out); an outfile ending in ".y4m" is
// written as YUV4MPEG2.
int run_decoder(int argc, char** argv, FILE* report = stdout, decoder_open_hook on_open = nullptr,
                const std_streams_t& io = std_streams_t{});

// "--help".
void print_decoder_help(FILE* f, const char* program);

// The statistics report at the end of a run.
void print_bit_statistics(const vuro_decoder_stats& stats, FILE* report);

}  // namespace vuro

#endif
