// The encoder program: parameters, files, buffers, sequence header, the
// frame loop with its reports and the reconstruction output.
#ifndef VURO_ENC_ENCODER_H
#define VURO_ENC_ENCODER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/program_io.h"
#include "common/snr.h"
#include "enc/enc_state.h"

namespace vuro {

struct enc_params;

using encode_frame_fn = void (*)(encoder_info_t* encoder_info);

// The whole run of `encoder` argv...; returns 0, errors throw fatal_error.
// Reports (sequence header line, frame lines, summary) go to report;
// encode replaces encode_frame (tests).
int run_encoder(int argc, const char* const* argv, FILE* report = stdout,
                encode_frame_fn encode = nullptr);
// The same with other standard streams: io.in for "-if -", io.out for
// "-of -" (report then moves to io.err when it is io.out); the run's time
// and speed go to io.err.
int run_encoder(int argc, const char* const* argv, FILE* report, encode_frame_fn encode,
                const std_streams_t& io);

// "--help": the usage with every option of the table, its default and meaning.
void print_encoder_help(FILE* f, const char* program);

// Position of frame frame_num's samples in a headerless input.
uint64_t raw_frame_data_pos(const enc_params* params, uint64_t frame_size, int frame_num);

// A ratio that keeps the value of a single-precision rate (60 -> 60:1,
// 29.97 -> 2997:100), in lowest terms.
void frame_rate_ratio(float rate, int* num, int* den);

// The reconstruction's YUV4MPEG2 header line: the input's own rate ratio
// when the input was YUV4MPEG2, else the ratio of "-f".
std::string y4m_rec_header(const enc_params* params);

// One report line of a coded frame.
void print_frame_report(FILE* report, int frame_num, const frame_info_t* frame_info,
                        int64_t num_bits, const snrvals& psnr);

struct summary_t {
  double kbps = 0;
  snrvals psnr;  // averages
};

// Averages over the coded frames; all zero when none was coded.
summary_t summarize(float frame_rate, uint64_t acc_num_bits, int num_encoded_frames,
                    const snrvals& accsnr);
void print_summary(FILE* report, const summary_t& summary);

// Appends the run's line, with a header when the file is new; a file that
// cannot be opened is passed over.
void append_stat_file(const char* path, unsigned num_frames, const summary_t& summary);

}  // namespace vuro

#endif
