// Where the decoded frames go: a file of headerless planar 4:2:0 frames or
// a YUV4MPEG2 file, and an MD5 of the planar bytes when one is asked for.
#ifndef VURO_APPS_FRAME_WRITER_H
#define VURO_APPS_FRAME_WRITER_H

#include <cstdio>

#include "apps/app_common.h"
#include "apps/md5.h"

namespace vuro {

struct frame_writer_t {
  FILE* file = nullptr;  // none: the frames are not written
  bool y4m = false;
  int fps_num = 25;
  int fps_den = 1;
  bool use_md5 = false;
  md5_t md5;  // of the planar bytes in display order, without YUV4MPEG2 headers
};

// Once the picture size is known, before any frame: the YUV4MPEG2 stream
// header line.
void begin_output(frame_writer_t* out, int width, int height);

// One picture.
void write_output_frame(frame_writer_t* out, const vuro_picture& pic);

// Whether an output name asks for YUV4MPEG2: it ends in ".y4m".
bool is_y4m_name(const char* name);

}  // namespace vuro

#endif
