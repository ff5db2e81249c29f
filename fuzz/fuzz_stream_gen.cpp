// Structure-aware decoder target: the input's bytes are the decisions of
// the random-decision stream generator (tests/helper_stream_gen), so every
// input is a legal stream, and the decoder must output exactly the video
// the generator reconstructed. Bytes 0-2 choose the picture size, the six
// tool switches with the header's counts, and the number of frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/helper_stream_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Multiples of 8 up to 72, odd multiples among them.
  const int width = 8 * (1 + data[0] % 9), height = 8 * (1 + (data[0] / 9) % 9);
  vuro_test::gen_params p;
  p.seed = data[1];
  p.seq = vuro_test::gen_sequence(width, height, data[1] & vuro_test::GEN_ALL_FLAGS, data[2]);
  p.num_frames = 1 + data[2] % 6;
  p.decisions = data + 3;
  p.num_decisions = size - 3;
  const vuro_test::gen_stream g = vuro_test::generate_stream(p);
  const vuro_test::decode_result d = vuro_test::decode_in_memory(g.bytes);
  if (!d.ok || d.yuv != g.yuv) {
    std::fprintf(stderr, "decoded video differs from the generator's (%s): %zu bytes, expected %zu\n",
                 d.error.c_str(), d.yuv.size(), g.yuv.size());
    std::abort();
  }
  return 0;
}
