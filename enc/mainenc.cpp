/*
 * Runs vuro_dsp_init before the encoder, whose result is the exit status; fatal errors and failed
 * allocations are printed and return 1.
 */
#include <new>

#include "common/common_block.h"
#include "common/simd.h"
#include "enc/encoder.h"

int main(int argc, char** argv) {
  try {
    vuro::vuro_dsp_init(1);
    return vuro::run_encoder(argc, argv);
  } catch (const vuro::fatal_error& e) {
    vuro::print_fatal(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    vuro::print_fatal("Memory allocation failed");
    return 1;
  }
}
