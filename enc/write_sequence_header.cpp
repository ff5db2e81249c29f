/*
 * Checks the ranges of the sequence parameters, then writes them as fixed-width fields, most of
 * them one-bit flags.
 */
#include "enc/write_sequence_header.h"

#include "common/common_block.h"

namespace vuro {

void write_sequence_header(stream_t* stream, const sequence_header_t& sh) {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // All range checks come before the first putbits, so a rejected header leaves no partial bits in
  // the stream.
  if (!in(sh.width, 0, 65535) || !in(sh.height, 0, 65535))
    fatalerror("Picture size does not fit the sequence header.");
  if (!in(sh.max_num_ref, 1, 4)) fatalerror("max_num_ref must be 1 to 4.");
  if (!in(sh.num_reorder_pics, 0, 15)) fatalerror("num_reorder_pics must be 0 to 15.");
  if (!in(sh.max_delta_qp, 0, 3)) fatalerror("max_delta_qp must be 0 to 3.");
  putbits(16, (uint32_t)sh.width, stream);
  putbits(16, (uint32_t)sh.height, stream);
  putbits(1, sh.pb_split_enable != 0, stream);
  putbits(1, sh.tb_split_enable != 0, stream);
  // Stored minus one, so that 1 to 4 fits two bits: 4 is written as 3.
  putbits(2, (uint32_t)(sh.max_num_ref - 1), stream);
  putbits(4, (uint32_t)sh.num_reorder_pics, stream);
  putbits(2, (uint32_t)sh.max_delta_qp, stream);
  putbits(1, sh.deblocking != 0, stream);
  putbits(1, sh.clpf != 0, stream);
  putbits(1, sh.use_block_contexts != 0, stream);
  putbits(1, sh.enable_bipred != 0, stream);
}

}  // namespace vuro
