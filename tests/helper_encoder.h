// A self-contained encoder state for driving the block-level coders in
// tests: default parameters, input, reconstruction, references, stream and
// side information for one picture size.
#ifndef VURO_TESTS_HELPER_ENCODER_H
#define VURO_TESTS_HELPER_ENCODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "common/common_frame.h"
#include "enc/enc_state.h"
#include "enc/parameters.h"
#include "enc/putbits.h"

namespace vuro_test {

struct enc_fixture {
  enc_fixture(int width, int height, const std::vector<const char*>& options = {});
  enc_fixture(const enc_fixture&) = delete;
  enc_fixture& operator=(const enc_fixture&) = delete;

  // Makes reference 0 a padded copy of pic (same size), display number frame_num.
  void set_reference(int index, const vuro::yuv_frame_t& pic, int frame_num);
  // Sets up frame_info for a frame of this type and QP with num_ref references.
  void start_frame(vuro::frame_type_t type, int qp, int num_ref, int frame_num = 1);

  std::unique_ptr<vuro::enc_params> params;
  vuro::yuv_frame_t orig, rec;
  std::vector<vuro::yuv_frame_t> refs;
  vuro::stream_t stream;
  std::vector<vuro::deblock_data_t> deblock_data;
  vuro::encoder_info_t ei{};
};

// Fills a plane of w x h (pitch stride) with a deterministic texture.
void fill_texture(uint8_t* p, int w, int h, int stride, uint32_t seed);

}  // namespace vuro_test

#endif
