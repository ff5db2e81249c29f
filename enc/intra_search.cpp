#include "enc/intra_search.h"

#include "common/intra_prediction.h"
#include "enc/enc_kernels.h"

namespace vuro {

int search_intra_prediction_params(const uint8_t* org_y, const yuv_frame_t* rec,
                                   const block_pos_t* block_pos, int width, int height,
                                   int num_intra_modes, intra_mode_t* intra_mode) {
  (void)height;
  const int size = block_pos->size, ypos = block_pos->ypos, xpos = block_pos->xpos;
  const uint8_t* plane = rec->y + rec->offset_y;
  const int stride = rec->stride_y;
  aligned_buf<uint8_t, 64 * 64> pblock;

  *intra_mode = MODE_DC;
  get_dc_pred(plane, ypos, xpos, stride, size, pblock.get());
  int sad = sad_calc(org_y, pblock.get(), size, size, size, size);
  int min_sad = sad < (1 << 30) ? sad : (1 << 30);

  auto consider = [&](intra_mode_t mode, int upright) {
    get_intra_prediction(plane, ypos, xpos, stride, size, pblock.get(), mode, upright);
    int s = sad_calc(org_y, pblock.get(), size, size, size, size);
    if (s < min_sad) {
      min_sad = s;
      *intra_mode = mode;
    }
  };
  consider(MODE_HOR, 0);
  consider(MODE_VER, 0);
  if (num_intra_modes <= 7) consider(MODE_PLANAR, 0);
  if (num_intra_modes == 4) return min_sad;
  const int upright = get_upright_available(ypos, xpos, size, width);
  consider(MODE_UPLEFT, upright);
  consider(MODE_UPUPRIGHT, upright);
  consider(MODE_UPUPLEFT, upright);
  consider(MODE_UPLEFTLEFT, upright);
  consider(MODE_DOWNLEFTLEFT, upright);
  return min_sad;
}

}  // namespace vuro
