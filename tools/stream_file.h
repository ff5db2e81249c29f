// Writing a bit writer's bytes to a file, for tools and tests.
#ifndef VURO_TOOLS_STREAM_FILE_H
#define VURO_TOOLS_STREAM_FILE_H

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "enc/putbits.h"

namespace vuro {

// Writes the buffered bytes to file (when not null) and empties the byte
// buffer; the pending bits stay, so the stream continues.
inline void flush_bytebuf(stream_t* stream, FILE* file) {
  std::vector<uint8_t> bytes;
  take_bytes(stream, &bytes);
  if (file && !bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw std::runtime_error("Problem writing bitstream to file.");
}

// Final flush at the end of the stream: pads the pending bits to whole
// bytes with zeros, writes everything and reports the byte count on
// report ("final flush: bytes=%4d").
inline void flush_all_bits(stream_t* stream, FILE* file, FILE* report = stdout) {
  unsigned bytes = finish_bits(stream);
  if (report) fprintf(report, "final flush: bytes=%4d\n", (int)bytes);
  flush_bytebuf(stream, file);
}

}  // namespace vuro

#endif
