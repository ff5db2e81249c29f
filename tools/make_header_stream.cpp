// Writes a stream that holds only a sequence header, for trying the
// decoder: make_header_stream outfile [width height [num_reorder_pics]]
#include <cstdio>
#include <cstdlib>

#include "apps/app_common.h"
#include "common/common_block.h"
#include "enc/putbits.h"
#include "tools/stream_file.h"
#include "enc/write_sequence_header.h"

int main(int argc, char** argv) {
  using namespace vuro;
  // Three is refused because a width must come with a height.
  if (argc != 2 && argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s outfile [width height [num_reorder_pics]]\n", argv[0]);
    return 1;
  }
  try {
    sequence_header_t sh;
    sh.width = argc > 2 ? atoi(argv[2]) : 352;
    sh.height = argc > 3 ? atoi(argv[3]) : 288;
    sh.num_reorder_pics = argc > 4 ? atoi(argv[4]) : 0;
    FILE* f = fopen(argv[1], "wb");
    if (!f) fatalerror("Could not open out-file for writing.");
    stream_t stream;
    write_sequence_header(&stream, sh);
    // Until this call the header exists only in the stream's memory. The flush pads the last byte
    // with zero bits, prints the byte count to stdout and writes the bytes, so it must follow the
    // header and precede fclose.
    flush_all_bits(&stream, f);
    if (fclose(f) != 0) fatalerror("Problem writing bitstream to file.");
  } catch (const fatal_error& e) {
    print_fatal(e.what());
    return 1;
  }
  return 0;
}
