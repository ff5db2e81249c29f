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

// Bytes of frame buffers and side information that the decoder needs for
// a picture size: 32 output frames, 17 padded references and the per-4x4
// records, about 77 bytes per luma sample.
long long decoder_buffer_bytes(int width, int height);

// Whether both programs take this picture size: a damaged header must not
// take more than 8K pictures need (2.6 GB for 7680 x 4320), and the
// encoder must not write what its decoder would refuse.
constexpr long long MAX_DECODER_BUFFER_BYTES = 3LL << 30;
bool picture_size_supported(int width, int height);

}  // namespace vuro

#endif
