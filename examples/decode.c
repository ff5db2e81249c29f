/* Decodes a vuro stream to raw 8-bit 4:2:0 frames, feeding it in small
 * chunks as a network reader would:  vuro-decode-example in.bit out.yuv */
#include <stdio.h>

#include <vuro/decoder.h>

/* Writes out every picture that is ready and returns the code that ended the loop:
   VURO_ERROR_AGAIN asks for more data, VURO_ERROR_EOF means the stream is finished. A short write
   returns -1. */
static int drain(vuro_decoder* dec, FILE* out, int* frames) {
  vuro_picture pic;
  int rc;
  while ((rc = vuro_decoder_receive_picture(dec, &pic)) == VURO_OK) {
    for (int c = 0; c < 3; c++) {
      const int w = c ? pic.width / 2 : pic.width, h = c ? pic.height / 2 : pic.height;
      /* Rows are written one by one because the stride may exceed the visible width. */
      for (int y = 0; y < h; y++)
        if (fwrite(pic.planes[c] + y * pic.strides[c], 1, (size_t)w, out) != (size_t)w) return -1;
    }
    (*frames)++;
  }
  return rc;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s in.bit out.yuv\n", argv[0]);
    return 1;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  vuro_decoder* dec = NULL;
  if (vuro_decoder_open(&dec, NULL) != VURO_OK) return 1;
  unsigned char chunk[4096];
  size_t n;
  /* Starting at VURO_ERROR_AGAIN lets the loop run; an empty input goes straight to the end signal
     below. */
  int frames = 0, rc = VURO_ERROR_AGAIN;
  while (rc == VURO_ERROR_AGAIN && (n = fread(chunk, 1, sizeof chunk, in)) > 0) {
    vuro_decoder_send_data(dec, chunk, n);
    rc = drain(dec, out, &frames);
  }
  if (rc == VURO_ERROR_AGAIN) {
    vuro_decoder_send_end(dec); /* the format has no end marker */
    rc = drain(dec, out, &frames);
  }
  /* After the end signal, VURO_ERROR_EOF is the successful result. */
  if (rc != VURO_ERROR_EOF) fprintf(stderr, "error: %s\n", vuro_decoder_last_error(dec));
  printf("%d frames\n", frames);
  vuro_decoder_close(&dec);
  fclose(in);
  fclose(out);
  return rc == VURO_ERROR_EOF ? 0 : 1;
}
