#include "dec/decode_block.h"

#include <cstring>

#include "common/common_block.h"
#include "dec/read_bits.h"

namespace vuro {

// Reads the block's syntax only. Prediction, reconstruction and the block's
// side information are added here by block decoding.
void decode_block(decoder_info_t* decoder_info, int size, int ypos, int xpos) {
  aligned_buf<int16_t, 64 * 64> cy;
  aligned_buf<int16_t, 32 * 32> cu;
  aligned_buf<int16_t, 32 * 32> cv;
  block_info_dec_t bi;
  std::memset(&bi, 0, sizeof(bi));
  bi.block_pos.ypos = (uint16_t)ypos;
  bi.block_pos.xpos = (uint16_t)xpos;
  bi.block_pos.size = (uint8_t)size;
  bi.block_pos.bwidth = (uint8_t)(size < decoder_info->width - xpos ? size : decoder_info->width - xpos);
  bi.block_pos.bheight =
      (uint8_t)(size < decoder_info->height - ypos ? size : decoder_info->height - ypos);
  bi.coeffq_y = cy.get();
  bi.coeffq_u = cu.get();
  bi.coeffq_v = cv.get();
  read_block(decoder_info, decoder_info->stream, &bi, decoder_info->frame_info.frame_type);
}

}  // namespace vuro
