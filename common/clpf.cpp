#include "common/clpf.h"

#include <cstring>

#include "common/simd.h"

namespace vuro {

namespace {
inline int clpf_sample(const uint8_t* s, int stride) {
  int x = s[0];
  int sum = s[-stride] + s[-1] + s[1] + s[stride] - 4 * x;
  int delta = sum >= 2 ? 1 : (sum <= -2 ? -1 : 0);
  return clip255(x + delta);
}
}  // namespace

void clpf_filter_c(const uint8_t* src, int sstride, uint8_t* dst, int dstride, int w, int h) {
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      dst[y * dstride + x] = (uint8_t)clpf_sample(src + y * sstride + x, sstride);
}

void clpf_sse_c(const uint8_t* org, const uint8_t* rec, int stride, int w, int h, uint64_t* sum0,
                uint64_t* sum1) {
  uint64_t s0 = 0, s1 = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int o = org[y * stride + x];
      int e0 = o - rec[y * stride + x];
      int e1 = o - clpf_sample(rec + y * stride + x, stride);
      s0 += (uint64_t)(e0 * e0);
      s1 += (uint64_t)(e1 * e1);
    }
  *sum0 = s0;
  *sum1 = s1;
}

clpf_dsp_t clpf_dsp = {clpf_filter_c, clpf_sse_c};

namespace {
void clpf_dsp_init(int simd) {
  clpf_dsp.filter = clpf_filter_c;
  clpf_dsp.sse = clpf_sse_c;
  (void)simd;
}
VURO_REGISTER_DSP(clpf_dsp_init);
}  // namespace

void clpf_block(uint8_t* rec, int x0, int x1, int y0, int y1, int stride) {
  int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  if (w > 64 || h > 64) fatalerror("CLPF region larger than 64x64.");
  aligned_buf<uint8_t, 64 * 64> tmp_block;
  uint8_t* area = rec + y0 * stride + x0;
  clpf_dsp.filter(area, stride, tmp_block.get(), 64, w, h);
  for (int y = 0; y < h; y++) std::memcpy(area + y * stride, tmp_block.get() + y * 64, w);
}

clpf_region_t clpf_region_luma(int width, int height, int ypos, int xpos) {
  clpf_region_t r;
  r.x0 = xpos > 1 ? xpos : 1;
  r.x1 = xpos + 64 < width ? xpos + 64 : width - 1;
  r.y0 = ypos > 1 ? ypos : 1;
  r.y1 = ypos + 64 < height ? ypos + 64 : height - 1;
  return r;
}

clpf_region_t clpf_region_chroma(int width, int height, int ypos, int xpos) {
  clpf_region_t r;
  r.x0 = xpos < 2 ? 1 : xpos / 2;
  r.x1 = (xpos + 64) / 2 < width / 2 ? (xpos + 64) / 2 : width / 2 - 1;
  r.y0 = ypos < 2 ? 1 : ypos / 2;
  r.y1 = (ypos + 64) / 2 < height / 2 ? (ypos + 64) / 2 : height / 2 - 1;
  return r;
}

bool clpf_eligible(const deblock_data_t* deblock_data, int width, int ypos, int xpos) {
  const deblock_data_t& u = deblock_data[(ypos / 4) * (width / 4) + xpos / 4];
  return u.size < 64 || u.mode != MODE_SKIP || u.mvb.x0 != 0 || u.mvb.y0 != 0;
}

void clpf_frame_pass(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                     clpf_flag_fn flag, void* ctx) {
  uint8_t* y = rec->y + rec->offset_y;
  uint8_t* u = rec->u + rec->offset_c;
  uint8_t* v = rec->v + rec->offset_c;
  for (int r = 0; r < height / 64; r++)
    for (int c = 0; c < width / 64; c++) {
      int ypos = 64 * r, xpos = 64 * c;
      if (!clpf_eligible(deblock_data, width, ypos, xpos)) continue;
      clpf_region_t l = clpf_region_luma(width, height, ypos, xpos);
      if (!flag(ctx, l)) continue;
      clpf_block(y, l.x0, l.x1, l.y0, l.y1, rec->stride_y);
      clpf_region_t ch = clpf_region_chroma(width, height, ypos, xpos);
      clpf_block(u, ch.x0, ch.x1, ch.y0, ch.y1, rec->stride_c);
      clpf_block(v, ch.x0, ch.x1, ch.y0, ch.y1, rec->stride_c);
    }
}

}  // namespace vuro
