// What the two program entries share: the version and the standard
// streams of a run, which tests replace with files and pipes.
#ifndef VURO_COMMON_PROGRAM_IO_H
#define VURO_COMMON_PROGRAM_IO_H

#include <cstdio>

namespace vuro {

constexpr const char* VURO_VERSION = "0.1.0";

struct std_streams_t {
  FILE* in = stdin;
  FILE* out = stdout;
  FILE* err = stderr;
};

// A file name that stands for standard input or output.
inline bool is_std_stream_name(const char* name) { return name[0] == '-' && name[1] == '\0'; }

}  // namespace vuro

#endif
