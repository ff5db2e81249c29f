// The decoder program as library functions, so that tests and tools run
// it in-process on any byte source.
#ifndef VURO_DECODER_H
#define VURO_DECODER_H

#include <cstdio>

#include "common/program_io.h"
#include "dec/dec_state.h"
#include "dec/frame_writer.h"
#include "dec/getbits.h"

namespace vuro {

using frame_decoder_fn = void (*)(decoder_info_t* decoder_info);

// Decodes the whole stream from in: prints the sequence header lines, one
// line per frame and the statistics report on report, and writes the
// frames in display order to out (none when out is null). decode is the
// frame decoder, decode_frame unless a test replaces it. When it fails,
// the frames completed before the fault are still written, then the error
// propagates. Returns 0; every error throws fatal_error. The kernel
// tables are the caller's choice (vuro_dsp_init).
int decode_stream(byte_source* in, FILE* out, FILE* report, frame_decoder_fn decode = nullptr);
// The same with the frames going to out (raw or YUV4MPEG2, and the MD5).
int decode_stream_to(byte_source* in, frame_writer_t* out, FILE* report,
                     frame_decoder_fn decode = nullptr);

// The program: "decoder [options] infile [outfile]"; the usage line goes
// to report. Options: --md5, --verify HEX, --fps N:D, --help, --version.
// An infile "-" is read from io.in, an outfile "-" goes to io.out (report
// then moves to io.err when it is io.out); an outfile ending in ".y4m" is
// written as YUV4MPEG2.
int run_decoder(int argc, char** argv, FILE* report = stdout);
int run_decoder(int argc, char** argv, FILE* report, frame_decoder_fn decode,
                const std_streams_t& io);

// "--help".
void print_decoder_help(FILE* f, const char* program);

// The statistics report at the end of a run.
void print_bit_statistics(const bit_count_t& bc, FILE* report);

}  // namespace vuro

#endif
