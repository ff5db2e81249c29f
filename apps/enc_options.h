// The encoder program's options: its own (files and the frame range) and
// the library's coding options, in one argument list and configuration
// files; defaults, parsing and the checks of the program.
#ifndef VURO_APPS_ENC_OPTIONS_H
#define VURO_APPS_ENC_OPTIONS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vuro/encoder.h"

namespace vuro {

struct app_params : vuro_encoder_settings {
  app_params() : vuro_encoder_settings{} {}
  std::string infilestr;
  std::string outfilestr;
  std::string reconfilestr;
  std::string statfilestr;
  unsigned int file_headerlen = 0;
  unsigned int frame_headerlen = 0;
  unsigned int num_frames = 0;
  int skip = 0;
  int progress = -1;  // -1: when standard error is a terminal
  int ssim = 0;
  // Whether -width and -height were given (not left at their defaults).
  bool width_given = false;
  bool height_given = false;
  // Whether -frame_overlap was given: with threads the program sets it otherwise.
  bool frame_overlap_given = false;
  int pass = 0;  // 1: write first-pass statistics, 2: read them
  std::string passfilestr;
  // Set when the input is YUV4MPEG2: its exact frame-rate ratio, kept for
  // the reconstruction's header.
  int y4m_input = 0;
  int frame_rate_num = 0;
  int frame_rate_den = 0;
};

enum app_option_kind : int {
  OPTION_STRING = 0,   // "-cf" reads a configuration file
  OPTION_INT = 1,
  OPTION_LIBRARY = 2,  // a coding option, set through the library
};

struct app_option {
  const char* name;
  const char* default_string;  // nullptr: no default
  int kind;
  void* value;  // std::string* or unsigned/int* of a program option
  const char* meaning;
};

// The program's options, then the library's, in --help order.
std::vector<app_option> app_option_table(app_params* params);

// Applies one argument vector (element 0 is never looked at); 0 on
// success, -1 after printing a message to standard error.
int parse_params(int argc, const char* const* argv, app_params* params);

// Tokens of a configuration file; element 0 is an unused placeholder so
// that the vector reads like a command line. *num_of_params is the
// argument count (tokens + 1).
std::vector<std::string> read_config_file(FILE* f, int* num_of_params);

// Defaults, command line, cross checks and YUV4MPEG2 probing. Returns
// nullptr after printing a message to standard error.
std::unique_ptr<app_params> parse_config_params(int argc, const char* const* argv);

// Returns when the record is usable, else stops through param_fatal.
void check_parameters(const app_params* params);

// One line per value that lies outside its option's documented range but
// still works ("Warning: -encoder_speed 9 ..."), to f.
void print_range_warnings(const app_params* params, FILE* f);

// The line that says how to mend a failed cross check, or "".
std::string combination_fix(const app_params* params, const std::string& problem);

// Configuration files may include each other up to this depth.
constexpr int MAX_CONFIG_NESTING = 16;

}  // namespace vuro

#endif
