// The decoder program: "decoder infile [outfile]".
#include "common/common_block.h"
#include "common/simd.h"
#include "dec/decoder.h"

int main(int argc, char** argv) {
  try {
    vuro::vuro_dsp_init(1);
    return vuro::run_decoder(argc, argv);
  } catch (const vuro::fatal_error& e) {
    // Flushes pending standard output before the message is printed, so the error text follows the
    // decoder's normal output.
    fflush(stdout);
    vuro::print_fatal(e.what());
    return 1;
  }
}
