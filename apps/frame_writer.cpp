/*
 * Feeds each picture to an optional MD5 and an optional file. begin_output must come before the
 * first write_output_frame, so that the stream header precedes the FRAME lines.
 */
#include "apps/frame_writer.h"

#include <cstring>

namespace vuro {

void begin_output(frame_writer_t* out, int width, int height) {
  if (!out->file || !out->y4m) return;
  // The same header line as the encoder's reconstruction, so that the two
  // files compare byte for byte.
  if (std::fprintf(out->file, "YUV4MPEG2 W%d H%d F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n", width,
                   height, out->fps_num, out->fps_den) < 0)
    app_fatal("Error writing Y to file");
}

void write_output_frame(frame_writer_t* out, const vuro_picture& pic) {
  if (out->use_md5) {
    for (int c = 0; c < 3; c++) {
      // Chroma planes have half the width and height. Hashing row by row keeps any stride padding
      // out of the digest.
      const int w = c ? pic.width / 2 : pic.width, h = c ? pic.height / 2 : pic.height;
      for (int y = 0; y < h; y++) md5_update(&out->md5, pic.planes[c] + (ptrdiff_t)y * pic.strides[c], (size_t)w);
    }
  }
  if (!out->file) return;
  if (out->y4m && std::fputs("FRAME\n", out->file) == EOF) app_fatal("Error writing Y to file");
  write_picture(pic, out->file);
}

bool is_y4m_name(const char* name) {
  // The length test keeps the pointer from starting before a short name.
  size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, ".y4m") == 0;
}

}  // namespace vuro
