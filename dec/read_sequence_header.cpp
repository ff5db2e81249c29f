/*
 * Unpacks the sequence header fields in fixed bitstream order and, in a separate step, stops on
 * values the decoder cannot work with.
 */
#include "dec/read_sequence_header.h"

#include "common/common_block.h"
#include "common/frame_order.h"

namespace vuro {

void read_sequence_header(stream_dec_t* stream, sequence_header_t* sh) {
  sh->width = (int)getbits(stream, 16);
  sh->height = (int)getbits(stream, 16);
  sh->pb_split_enable = (int)getbits(stream, 1);
  sh->tb_split_enable = (int)getbits(stream, 1);
  // Coded as the count minus one, so two bits span 1 to 4: a coded 3 gives 4.
  sh->max_num_ref = (int)getbits(stream, 2) + 1;
  sh->num_reorder_pics = (int)getbits(stream, 4);
  sh->max_delta_qp = (int)getbits(stream, 2);
  sh->deblocking = (int)getbits(stream, 1);
  sh->clpf = (int)getbits(stream, 1);
  sh->use_block_contexts = (int)getbits(stream, 1);
  sh->enable_bipred = (int)getbits(stream, 1);
}

void check_sequence_header(const sequence_header_t& sh) {
  if (sh.width <= 0 || sh.height <= 0)
    fatalerror("Invalid sequence header: picture width and height must not be 0.");
  if (sh.width % 8 || sh.height % 8)
    fatalerror("Invalid sequence header: picture width and height must be multiples of 8.");
  // The 16-bit fields still allow 65528x65528 here, so size needs its own limit.
  if (!picture_size_supported(sh.width, sh.height))
    fatalerror("Invalid sequence header: picture too large.");
  // The group is one larger than the reorder count: 7 gives a group of 8.
  if (!valid_sub_gop(sh.num_reorder_pics + 1))
    fatalerror("Invalid sequence header: num_reorder_pics must be 0, 1, 3, 7 or 15.");
}

}  // namespace vuro
