// libFuzzer target: the whole decoder on one input held in memory. Every
// input must end in success or one fatal_error.
// Build with clang: CXX=clang++ cmake -DVURO_FUZZ=ON -DVURO_SANITIZE=ON ...
// Seed corpus: streams from make_gen_stream.
#include <cstdint>
#include <cstdio>

#include "common/common_block.h"
#include "common/simd.h"
#include "apps/dec_app.h"
#include "dec/getbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Large pictures are valid but only cost memory and time here.
  if (size >= 4) {
    unsigned width = (unsigned)data[0] << 8 | data[1];
    unsigned height = (unsigned)data[2] << 8 | data[3];
    if (width * height > 256u * 256u) return 0;
  }
  static FILE* sink = fopen("/dev/null", "w");
  static const bool init = (vuro::vuro_dsp_init(1), true);
  (void)init;
  vuro::app_memory_source src(data, size);
  try {
    vuro::decode_stream(&src, nullptr, sink);
  } catch (const vuro::app_error&) {
  }
  return 0;
}
