/*
 * Builds the state that block-level encoder code expects, without running an encoder. The
 * constructor allocates the pictures and side information and links them into ei by raw pointer;
 * set_reference then fills a reference and start_frame resets the per-frame fields. Tests code
 * blocks through ei, which stays valid only as long as its fixture.
 */
#include "helper_encoder.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "enc/quantize.h"

namespace vuro_test {

using namespace vuro;

enc_fixture::enc_fixture(int width, int height, const std::vector<const char*>& options) {
  params = std::make_unique<enc_params>();
  set_default_params(params.get());
  params->width = (unsigned)width;
  params->height = (unsigned)height;
  // Options come as name and value pairs; the name of a rejected pair becomes the exception text.
  for (size_t i = 0; i + 1 < options.size(); i += 2)
    if (vuro_encoder_settings_set(params.get(), options[i], options[i + 1]) != VURO_OK)
      throw std::invalid_argument(options[i]);
  create_yuv_frame(&orig, width, height, 0, 0, 0, 0);
  create_yuv_frame(&rec, width, height, 0, 0, 0, 0);
  refs.resize(17);
  for (yuv_frame_t& r : refs) create_yuv_frame(&r, width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV);
  deblock_data.resize((size_t)(width / 4) * (size_t)(height / 4));
  ei.params = params.get();
  ei.orig = &orig;
  ei.rec = &rec;
  // refs already has its final size, as growing it later would leave these pointers dangling.
  for (int i = 0; i < 17; i++) ei.ref[i] = &refs[(size_t)i];
  ei.stream = &stream;
  ei.deblock_data = deblock_data.data();
  ei.width = width;
  ei.height = height;
}

void enc_fixture::set_reference(int index, const yuv_frame_t& pic, int frame_num) {
  yuv_frame_t tmp;
  create_yuv_frame(&tmp, pic.width, pic.height, 0, 0, 0, 0);
  // Takes width * height consecutive bytes, so the rows of pic must follow each other without
  // padding.
  std::copy(pic.y, pic.y + pic.width * pic.height, tmp.y);
  std::copy(pic.u, pic.u + pic.width * pic.height / 4, tmp.u);
  std::copy(pic.v, pic.v + pic.width * pic.height / 4, tmp.v);
  tmp.frame_num = frame_num;
  create_reference_frame(ei.ref[index], &tmp);
}

void enc_fixture::start_frame(frame_type_t type, int qp, int num_ref, int frame_num) {
  frame_info_t& fi = ei.frame_info;
  fi = frame_info_t{};
  fi.frame_type = type;
  fi.qp = (uint8_t)qp;
  fi.num_ref = num_ref;
  for (int r = 0; r < 17; r++) fi.ref_array[r] = r;
  fi.num_intra_modes = 4;
  fi.frame_num = frame_num;
  fi.lambda = squared_lambda_QP[qp];
  orig.frame_num = rec.frame_num = frame_num;
}

void fill_texture(uint8_t* p, int w, int h, int stride, uint32_t seed) {
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      // The sum stays between 128 - 50 = 78 and 128 + 50 + 16 = 194.
      double v = 128 + 50 * std::sin((c + seed) * 0.37) * std::cos((r + 2 * seed) * 0.23) +
                 ((c * 7 + r * 13 + seed * 31) % 17);
      p[r * stride + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace vuro_test
