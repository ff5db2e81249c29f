/* Encodes a raw 8-bit 4:2:0 file into a vuro stream:
 *   vuro-encode-example WIDTH HEIGHT in.yuv out.bit [QP] */
#include <stdio.h>
#include <stdlib.h>

#include <vuro/encoder.h>

/* Writes all packets that are ready. Running out of packets, for now or for good, counts as
   success and gives 0, so callers just test for nonzero. */
static int drain(vuro_encoder* enc, FILE* out) {
  vuro_packet pkt;
  int rc;
  while ((rc = vuro_encoder_receive_packet(enc, &pkt)) == VURO_OK) {
    if (fwrite(pkt.data, 1, pkt.size, out) != pkt.size) return -1;
    /* A packet without a frame type still has its bytes written above, but has no frame to report. */
    if (pkt.frame_type != VURO_FRAME_NONE)
      printf("frame %lld type %c qp %d bits %lld\n", (long long)pkt.display_num, "IPB"[pkt.frame_type],
             pkt.qp, (long long)pkt.bits);
  }
  return rc == VURO_ERROR_AGAIN || rc == VURO_ERROR_EOF ? 0 : rc;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT in.yuv out.bit [QP]\n", argv[0]);
    return 1;
  }
  vuro_encoder_settings s;
  vuro_encoder_default_settings(&s);
  s.width = (unsigned)atoi(argv[1]);
  s.height = (unsigned)atoi(argv[2]);
  if (argc > 5 && vuro_encoder_settings_set(&s, "qp", argv[5]) != VURO_OK) return 1;

  char message[256];
  vuro_encoder* enc = NULL;
  if (vuro_encoder_open(&enc, &s, message, sizeof message) != VURO_OK) {
    fprintf(stderr, "%s\n", message);
    return 1;
  }
  FILE* in = fopen(argv[3], "rb");
  FILE* out = fopen(argv[4], "wb");
  if (!in || !out) {
    fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  /* Each chroma plane is a quarter of luma: for 16x8, luma is 128 bytes, the frame 192, and the
     planes start at 0, 128 and 160. */
  const size_t luma = (size_t)s.width * s.height, frame_size = luma * 3 / 2;
  unsigned char* frame = malloc(frame_size);
  int rc = 0;
  /* A partial frame at the end of the file ends the loop and is not encoded. */
  while (rc == 0 && fread(frame, 1, frame_size, in) == frame_size) {
    vuro_picture pic = {{frame, frame + luma, frame + luma * 5 / 4}, {s.width, s.width / 2, s.width / 2},
                        (int)s.width, (int)s.height, 0, 0};
    rc = vuro_encoder_send_picture(enc, &pic);
    if (rc == 0) rc = drain(enc, out);
  }
  if (rc == 0) rc = vuro_encoder_send_picture(enc, NULL); /* end of input: flush */
  /* The flush can release several packets, so drain once more before closing. */
  if (rc == 0) rc = drain(enc, out);
  if (rc) fprintf(stderr, "error: %s\n", vuro_encoder_last_error(enc));
  free(frame);
  fclose(in);
  fclose(out);
  vuro_encoder_close(&enc);
  return rc ? 1 : 0;
}
