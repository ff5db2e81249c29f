// Prints the decoder's block records of a stream, one line per block:
// "display x y size mode part tb_split cbp qp intra_mode skip_idx
// num_vectors ref0 ref1 mv0x mv0y mv1x mv1y mv2x mv2y mv3x mv3y bmvx bmvy
// side_bits coeff_bits", preceded by one line per frame: "frame coding
// display type qp bits blocks". The browser test checks the analyser's
// page against it.
#include <cstdio>
#include <vector>

#include "vuro/decoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dump_block_info stream.bit\n");
    return 1;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    fprintf(stderr, "Could not open %s\n", argv[1]);
    return 1;
  }
  vuro_decoder_settings s;
  vuro_decoder_default_settings(&s);
  s.block_info = 1;
  vuro_decoder* d = nullptr;
  if (vuro_decoder_open(&d, &s) != VURO_OK) return 1;
  std::vector<uint8_t> buf(1 << 16);
  int status = 0;
  for (;;) {
    vuro_picture pic;
    int rc = vuro_decoder_receive_picture(d, &pic);
    vuro_frame_blocks fb;
    while (vuro_decoder_receive_block_info(d, &fb) == VURO_OK) {
      printf("frame %d %lld %d %d %lld %d\n", fb.coding_num, (long long)fb.display_num, fb.frame_type, fb.qp,
             (long long)fb.bits, fb.num_blocks);
      for (int i = 0; i < fb.num_blocks; i++) {
        const vuro_block_record& b = fb.blocks[i];
        printf("%lld %d %d %d %d %d %d %d %d %d %d %d %lld %lld %d %d %d %d %d %d %d %d %d %d %u %u\n",
               (long long)fb.display_num, b.x, b.y, b.size, b.mode, b.part, b.tb_split, b.cbp, b.qp, b.intra_mode,
               b.skip_idx, b.num_vectors, (long long)b.ref[0], (long long)b.ref[1], b.mv0[0][0], b.mv0[0][1],
               b.mv0[1][0], b.mv0[1][1], b.mv0[2][0], b.mv0[2][1], b.mv0[3][0], b.mv0[3][1], b.mv1[0], b.mv1[1],
               b.side_bits, b.coeff_bits);
      }
    }
    if (rc == VURO_ERROR_AGAIN) {
      size_t n = fread(buf.data(), 1, buf.size(), f);
      vuro_decoder_send_data(d, buf.data(), n);
      if (n < buf.size()) vuro_decoder_send_end(d);
    } else if (rc != VURO_OK) {
      if (rc != VURO_ERROR_EOF) {
        fprintf(stderr, "%s\n", vuro_decoder_last_error(d));
        status = 1;
      }
      break;
    }
  }
  vuro_decoder_close(&d);
  fclose(f);
  return status;
}
