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
#include "vuro/decoder.h"

namespace {

// The same input through the API with the block records on, taking them
// as they come: damaged frames and retried ones must leave them sound.
void decode_with_block_records(const uint8_t* data, size_t size) {
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  s.block_info = 1;
  vuro_decoder* d = nullptr;
  if (vuro_decoder_open(&d, &s) != VURO_OK) return;
  size_t pos = 0;
  for (;;) {
    vuro_picture pic;
    int rc = vuro_decoder_receive_picture(d, &pic);
    vuro_frame_blocks fb;
    uint64_t sum = 0;
    while (vuro_decoder_receive_block_info(d, &fb) == VURO_OK)
      for (int i = 0; i < fb.num_blocks; i++) sum += fb.blocks[i].side_bits + fb.blocks[i].coeff_bits;
    (void)sum;
    if (rc != VURO_ERROR_AGAIN) break;
    // Chunks of 4 KiB make the decoder retry frames that run past the data.
    size_t n = size - pos < 4096 ? size - pos : 4096;
    vuro_decoder_send_data(d, data + pos, n);
    pos += n;
    if (pos == size) vuro_decoder_send_end(d);
  }
  vuro_decoder_close(&d);
}

}  // namespace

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
  if (size & 1) decode_with_block_records(data, size);
  return 0;
}
