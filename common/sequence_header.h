// Fields of the 46-bit sequence header that starts every stream.
#ifndef VURO_SEQUENCE_HEADER_H
#define VURO_SEQUENCE_HEADER_H

namespace vuro {

struct sequence_header_t {
  int width = 0;   // 16 bits
  int height = 0;  // 16 bits
  int pb_split_enable = 0;
  int tb_split_enable = 0;
  int max_num_ref = 1;       // 1..4, sent as max_num_ref - 1 in 2 bits
  int num_reorder_pics = 0;  // 0..15
  int max_delta_qp = 0;      // 0..3
  int deblocking = 0;
  int clpf = 0;
  int use_block_contexts = 0;
  int enable_bipred = 0;
};

constexpr int SEQUENCE_HEADER_BITS = 46;

}  // namespace vuro

#endif
