#include "common/common_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/common_block.h"

namespace vuro {

void frame_memory_free::operator()(uint8_t* p) const { std::free(p); }

namespace {
// Large frames start on a 2 MB boundary and ask for transparent huge pages:
// motion compensation walks reference rows a stride apart, and with 4 KB
// pages nearly every row pair is a new page, a TLB miss the prefetcher does
// not hide.
uint8_t* allocate_frame_memory(size_t bytes, bool zero) {
  constexpr size_t HUGE_PAGE = (size_t)2 << 20;
  // A tail of small pages is worth rounding up when it costs little: at
  // 1080p it is the chroma, 1.8 of the 3.8 MB, and 470 page faults and TLB
  // misses a buffer for 160 KB more memory; a 720p buffer (1.9 MB) becomes
  // one huge page.
  const size_t up = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const size_t alloc = up - bytes <= bytes / 8 ? up : bytes;
  const bool huge = alloc >= HUGE_PAGE;
  void* p = nullptr;
  if (posix_memalign(&p, huge ? HUGE_PAGE : 64, alloc) != 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Whole huge pages only: otherwise the tail stays in small pages, so
  // memory grows by no more than the alignment.
  if (huge) madvise(p, alloc / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);  // advice: a refusal changes nothing
#endif
  if (zero) std::memset(p, 0, bytes);
  return static_cast<uint8_t*>(p);
}

void create_frame(yuv_frame_t* frame, int width, int height, int pad_ver_y, int pad_hor_y, int pad_ver_uv,
                  int pad_hor_uv, bool zero) {
  if (width <= 0 || height <= 0) fatalerror("Invalid frame size.");
  frame->width = width;
  frame->height = height;
  frame->stride_y = width + 2 * pad_hor_y;
  frame->stride_c = width / 2 + 2 * pad_hor_uv;
  frame->offset_y = pad_hor_y + pad_ver_y * frame->stride_y;
  frame->offset_c = pad_hor_uv + pad_ver_uv * frame->stride_c;
  size_t ysize = (size_t)frame->stride_y * (size_t)(height + 2 * pad_ver_y);
  size_t csize = (size_t)frame->stride_c * (size_t)(height / 2 + 2 * pad_ver_uv);
  uint8_t* mem = allocate_frame_memory(ysize + 2 * csize, zero);
  if (!mem) fatalerror("Could not allocate frame buffer.");
  frame->mem.reset(mem);
  frame->y = mem;
  frame->u = mem + ysize;
  frame->v = mem + ysize + csize;
}
}  // namespace

void create_yuv_frame(yuv_frame_t* frame, int width, int height, int pad_ver_y, int pad_hor_y,
                      int pad_ver_uv, int pad_hor_uv) {
  create_frame(frame, width, height, pad_ver_y, pad_hor_y, pad_ver_uv, pad_hor_uv, true);
}

void create_reference_buffer(yuv_frame_t* frame, int width, int height) {
  create_frame(frame, width, height, PADDING_Y, PADDING_Y, PADDING_UV, PADDING_UV, false);
}

void close_yuv_frame(yuv_frame_t* frame) {
  frame->mem.reset();
  frame->y = frame->u = frame->v = nullptr;
}

namespace {
// Copies lines [r0, r1) of one plane into the padded buffer (unless they
// are there already) and replicates their edges; the margin above comes with the first line, the one below
// with the last.
void pad_plane(uint8_t* dst, int dstride, const uint8_t* src, int sstride, int w, int h, int pad, int r0,
               int r1) {
  uint8_t* org = dst + pad * dstride + pad;
  for (int r = r0; r < r1; r++) {
    uint8_t* row = org + r * dstride;
    const uint8_t* s = src + r * sstride;
    if (row != s) std::memcpy(row, s, w);
    std::memset(row - pad, s[0], pad);
    std::memset(row + w, s[w - 1], pad);
  }
  int full = w + 2 * pad;
  if (r0 == 0)
    for (int r = 0; r < pad; r++) std::memcpy(dst + r * dstride, org - pad, full);
  if (r1 == h)
    for (int r = 0; r < pad; r++) std::memcpy(org - pad + (h + r) * dstride, org - pad + (h - 1) * dstride, full);
}
}  // namespace

void create_reference_frame(yuv_frame_t* ref, const yuv_frame_t* rec) {
  ref->frame_num = rec->frame_num;
  pad_reference_rows(ref, rec, 0, rec->height);
}

namespace {

// A loop of prefetches alone may be dropped as having no effect; the asm
// form is kept.
inline void prefetch_line(const uint8_t* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)p));
#else
  (void)p;
#endif
}

}  // namespace

void prefetch_rows(const void* first, ptrdiff_t stride, int bytes, int rows) {
  if (bytes <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(first);
  for (int r = 0; r < rows; r++, p += stride) {
    // Each line once: from the one the row starts in to the one it ends in.
    const uint8_t* line = p - ((uintptr_t)p & 63);
    for (; line < p + bytes; line += 64) prefetch_line(line);
  }
}

void prefetch_area(const yuv_frame_t* frame, int ypos, int xpos, int w, int h) {
  w = std::min(w, frame->width - xpos);
  h = std::min(h, frame->height - ypos);
  if (w <= 0 || h <= 0) return;
  const int cy = ypos / 2 * frame->stride_c + xpos / 2;
  prefetch_rows(frame->y + frame->offset_y + ypos * frame->stride_y + xpos, frame->stride_y, w, h);
  prefetch_rows(frame->u + frame->offset_c + cy, frame->stride_c, w / 2, h / 2);
  prefetch_rows(frame->v + frame->offset_c + cy, frame->stride_c, w / 2, h / 2);
}

void pad_reference_rows(yuv_frame_t* ref, const yuv_frame_t* rec, int y0, int y1) {
  int w = rec->width, h = rec->height;
  pad_plane(ref->y, ref->stride_y, rec->y, rec->stride_y, w, h, PADDING_Y, y0, y1);
  pad_plane(ref->u, ref->stride_c, rec->u, rec->stride_c, w / 2, h / 2, PADDING_UV, y0 / 2, y1 / 2);
  pad_plane(ref->v, ref->stride_c, rec->v, rec->stride_c, w / 2, h / 2, PADDING_UV, y0 / 2, y1 / 2);
}

}  // namespace vuro
