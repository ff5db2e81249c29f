// What the programs share: the standard streams of a run (which tests
// replace with files and pipes), the fatal-error report and a few
// picture helpers on top of the public API.
#ifndef VURO_APPS_APP_COMMON_H
#define VURO_APPS_APP_COMMON_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "vuro/vuro.h"

namespace vuro {

struct std_streams_t {
  FILE* in = stdin;
  FILE* out = stdout;
  FILE* err = stderr;
};

// A file name that stands for standard input or output.
inline bool is_std_stream_name(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// An error that ends a program: the entries print it as three lines and
// exit with status 1.
struct app_error : std::runtime_error {
  explicit app_error(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] inline void app_fatal(const std::string& text) { throw app_error(text); }

// An error in the parameters: the entries add a hint to --help.
struct param_error : app_error {
  explicit param_error(const std::string& text) : app_error(text) {}
};

[[noreturn]] inline void param_fatal(const std::string& text) { throw param_error(text); }

// The line after a parameter error.
std::string help_hint(const char* program);

// "Could not open in-file for reading." and a second line with the file
// name and the system's reason (errno at the call).
std::string open_failure(const char* message, const std::string& name);

// Flushes standard output (and report, when given) so that a combined log
// keeps the order in which lines were written; then prints to standard error.
void flush_reports(FILE* report = nullptr);

// The three-line report of a fatal error on standard error.
void print_fatal(const char* text);

// A program's main: runs entry; an app_error or a failed allocation ends
// it with the three-line report (after what standard output holds) and
// status 1.
int run_program(int argc, char** argv, int (*entry)(int argc, char** argv));

// An unpadded 8-bit 4:2:0 picture owned by a program.
struct app_frame_t {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // Y, U, V planes back to back

  void create(int w, int h);
  uint8_t* plane(int c);
  const uint8_t* plane(int c) const;
  int plane_width(int c) const { return c ? width / 2 : width; }
  int plane_height(int c) const { return c ? height / 2 : height; }
  vuro_picture view() const;
  // Copies a picture of the same size.
  void assign(const vuro_picture& pic);
};

// Writes the planes of pic, headerless; a write error stops with "Error
// writing Y to file" (U, V) as the plane says.
void write_picture(const vuro_picture& pic, FILE* f);

// Reads an unpadded frame, headerless; a short read stops with "Error
// reading Y from file" (U, V).
void read_picture(app_frame_t* frame, FILE* f);

}  // namespace vuro

#endif
