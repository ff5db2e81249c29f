// Planar 4:2:0 frame buffers, raw file input and output, and padded
// reference frames.
#ifndef VURO_COMMON_FRAME_H
#define VURO_COMMON_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vuro {

// Frame memory comes from an aligned allocation (large frames on huge-page
// boundaries), so it is given back with free.
struct frame_memory_free {
  void operator()(uint8_t* p) const;
};

struct yuv_frame_t {
  uint8_t* y = nullptr;  // top-left margin sample, not the first picture sample
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int stride_y = 0;
  int stride_c = 0;
  int offset_y = 0;
  int offset_c = 0;
  int frame_num = 0;
  // Owns the three planes; y, u and v point into it.
  std::unique_ptr<uint8_t[], frame_memory_free> mem;
};

// Reference frame margins.
constexpr int PADDING_Y = 96;
constexpr int PADDING_UV = 48;

// The planes are zero-filled, so nothing downstream can see leftover memory.
// Throws fatal_error when the picture cannot be allocated.
void create_yuv_frame(yuv_frame_t* frame, int width, int height, int pad_ver_y, int pad_hor_y,
                      int pad_ver_uv, int pad_hor_uv);
// A frame with the reference margins whose samples are not cleared: only
// for a buffer that create_reference_frame fills whole before any read.
void create_reference_buffer(yuv_frame_t* frame, int width, int height);
void close_yuv_frame(yuv_frame_t* frame);


// ref must have margins 96/48 and rec's picture size.
void create_reference_frame(yuv_frame_t* ref, const yuv_frame_t* rec);
// The same for luma lines [y0, y1) (even; chroma [y0/2, y1/2)) and the
// margin beside them, with the margin above at y0 = 0 and below at
// y1 = height; frame_num is left alone. rec may be ref's own picture area.
void pad_reference_rows(yuv_frame_t* ref, const yuv_frame_t* rec, int y0, int y1);

// Asks for the lines of the w x h luma area at (ypos, xpos) of the picture
// and of its chroma halves, clipped to the picture, ahead of writing them.
// A buffer is reconstructed into many frames after it was last written, so
// its lines come from memory: a store that misses holds up the core, a
// prefetch does not.
void prefetch_area(const yuv_frame_t* frame, int ypos, int xpos, int w, int h);
// The same for rows of bytes, stride apart.
void prefetch_rows(const void* first, ptrdiff_t stride, int bytes, int rows);

}  // namespace vuro

#endif
