// Random-decision stream generator: makes random but legal choices for
// every syntax element, writes them with the encoder's writers and
// reconstructs each frame with the shared prediction, residual, filter and
// reference code, so that its expected video is what a correct decoder
// must output. It needs no encoder decisions and takes paths a real
// encoder rarely takes.
#ifndef VURO_TESTS_HELPER_STREAM_GEN_H
#define VURO_TESTS_HELPER_STREAM_GEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/sequence_header.h"

namespace vuro_test {

struct gen_params {
  uint32_t seed = 1;
  // Sequence header to write; width and height are multiples of 8.
  vuro::sequence_header_t seq;
  int num_frames = 3;  // frames coded, in coding order
  // When given, the decisions come from these bytes (a fuzzer's input),
  // then from the seed once they run out.
  const uint8_t* decisions = nullptr;
  size_t num_decisions = 0;
};

struct gen_stream {
  std::vector<uint8_t> bytes;  // the whole stream file
  // What the decoder writes: planar 4:2:0 frames in display order, up to
  // the first display number that was not coded.
  std::vector<uint8_t> yuv;
  int frames_out = 0;
  // Bit position just after each coded frame, in coding order.
  std::vector<int64_t> frame_end_bits;
};

gen_stream generate_stream(const gen_params& params);

// Runs the decoder in-process on bytes: the frames it wrote, and the
// message of the fatal error that ended it, if any.
struct decode_result {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> yuv;
};
decode_result decode_in_memory(const std::vector<uint8_t>& bytes);

// The six on/off switches from the bits of flags (GEN_*); max_num_ref,
// max_delta_qp and num_reorder_pics drawn from seed.
enum : unsigned {
  GEN_PB_SPLIT = 1,
  GEN_TB_SPLIT = 2,
  GEN_DEBLOCK = 4,
  GEN_CLPF = 8,
  GEN_CONTEXTS = 16,
  GEN_BIPRED = 32,
  GEN_ALL_FLAGS = 63
};
vuro::sequence_header_t gen_sequence(int width, int height, unsigned flags, uint32_t seed);

}  // namespace vuro_test

#endif
