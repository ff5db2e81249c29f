/*
 * Writes decoded 4:2:0 frames to a raw or Y4M file, hashes them with MD5, or both. For Y4M,
 * begin_output must run once before the first write_output_frame.
 */
#include "dec/frame_writer.h"

#include <cstring>

#include "common/common_block.h"

namespace vuro {

void begin_output(frame_writer_t* out, int width, int height) {
  if (!out->file || !out->y4m) return;
  // The same header line as the encoder's reconstruction, so that the two
  // files compare byte for byte.
  if (std::fprintf(out->file, "YUV4MPEG2 W%d H%d F%d:%d Ip A0:0 C420jpeg XYSCSS=420JPEG\n", width,
                   height, out->fps_num, out->fps_den) < 0)
    fatalerror("Error writing Y to file");
}

void write_output_frame(frame_writer_t* out, const yuv_frame_t* frame, int width, int height) {
  if (out->use_md5) {
    const size_t ysize = (size_t)width * (size_t)height;
    // Each plane is hashed as one contiguous run, so its stride must equal its width; 352x288
    // gives 101376 luma bytes, then 25344 per chroma plane.
    md5_update(&out->md5, frame->y, ysize);
    md5_update(&out->md5, frame->u, ysize / 4);
    md5_update(&out->md5, frame->v, ysize / 4);
  }
  if (!out->file) return;
  if (out->y4m && std::fputs("FRAME\n", out->file) == EOF) fatalerror("Error writing Y to file");
  write_yuv_frame(frame, width, height, out->file);
}

bool is_y4m_name(const char* name) {
  size_t n = std::strlen(name);
  // The length test keeps the pointer inside short names; the match is case-sensitive.
  return n >= 4 && std::strcmp(name + n - 4, ".y4m") == 0;
}

}  // namespace vuro
