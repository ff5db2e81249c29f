// The encoder program on the public API: options, input files, the frame
// loop with its reports, the stream and the reconstruction output.
#ifndef VURO_APPS_ENC_APP_H
#define VURO_APPS_ENC_APP_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "apps/app_common.h"
#include "apps/ssim.h"
#include "vuro/encoder.h"

namespace vuro {

struct app_params;

// Called once the encoder is open (tests replace its frame coder).
using encoder_open_hook = void (*)(vuro_encoder* encoder);

// The whole run of `encoder` argv...; returns 0, errors throw app_error.
// Reports (sequence header line, frame lines, summary) go to report;
// io.in serves "-if -", io.out "-of -" (report then moves to io.err when
// it is io.out); the run's time and speed go to io.err.
int run_encoder(int argc, const char* const* argv, FILE* report = stdout,
                encoder_open_hook on_open = nullptr, const std_streams_t& io = std_streams_t{});

// "--help": the usage with every option of the table, its default and meaning.
void print_encoder_help(FILE* f, const char* program);


// A ratio that keeps the value of a single-precision rate (60 -> 60:1,
// 29.97 -> 2997:100), in lowest terms.
void frame_rate_ratio(float rate, int* num, int* den);

// The reconstruction's YUV4MPEG2 header line: the input's own rate ratio
// when the input was YUV4MPEG2, else the ratio of "-f".
std::string y4m_rec_header(const app_params* params);

struct psnr_t {
  double y = 0;
  double u = 0;
  double v = 0;
};

// One report line of a coded frame.
void print_frame_report(FILE* report, int frame_num, const vuro_packet& packet);

struct summary_t {
  double kbps = 0;
  psnr_t psnr;  // averages
  bool has_ssim = false;  // -ssim 1: the mean SSIM lines follow the PSNR lines
  ssim_t ssim;
};

// Averages over the coded frames; all zero when none was coded.
summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames, const psnr_t& accsnr);
void print_summary(FILE* report, const summary_t& summary);

// Appends the run's line, with a header when the file is new; a file that
// cannot be opened is passed over.
void append_stat_file(const char* path, unsigned num_frames, const summary_t& summary);

}  // namespace vuro

#endif
