#include "enc/enc_clpf.h"

#include "common/clpf.h"
#include "enc/parameters.h"
#include "enc/putbits.h"

namespace vuro {

int detect_clpf(const uint8_t* org, const uint8_t* rec, int x0, int x1, int y0, int y1, int stride) {
  uint64_t sum0 = 0, sum1 = 0;
  int w = x1 - x0, h = y1 - y0;
  if (w > 0 && h > 0) {
    int off = y0 * stride + x0;
    clpf_dsp().sse(org + off, rec + off, stride, w, h, &sum0, &sum1);
  }
  return clpf_decide(sum0, sum1);
}

namespace {
struct decide_ctx_t {
  const uint8_t* org;
  const uint8_t* rec;
  int stride;
  stream_t* stream;
};

int decide_and_write(void* ctx, const clpf_region_t& r) {
  auto* c = static_cast<decide_ctx_t*>(ctx);
  int flag = detect_clpf(c->org, c->rec, r.x0, r.x1, r.y0, r.y1, c->stride);
  putbits(1, (uint32_t)flag, c->stream);
  return flag;
}
}  // namespace

void clpf_frame(encoder_info_t* encoder_info) {
  if (!encoder_info->params->clpf || !clpf_frame_takes_part(encoder_info->frame_info.frame_num)) return;
  yuv_frame_t* rec = encoder_info->rec;
  const yuv_frame_t* orig = encoder_info->orig;
  if (orig->stride_y != rec->stride_y) fatalerror("CLPF: source and reconstruction differ in pitch.");
  decide_ctx_t ctx = {orig->y + orig->offset_y, rec->y + rec->offset_y, rec->stride_y, encoder_info->stream};
  clpf_frame_pass(rec, encoder_info->deblock_data, encoder_info->width, encoder_info->height, decide_and_write,
                  &ctx);
}

}  // namespace vuro
