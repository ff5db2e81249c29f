#include "enc/enc_clpf.h"

#include "common/clpf.h"

namespace vuro {

int detect_clpf(const uint8_t* org, const uint8_t* rec, int x0, int x1, int y0, int y1, int stride) {
  uint64_t sum0 = 0, sum1 = 0;
  int w = x1 - x0, h = y1 - y0;
  if (w > 0 && h > 0) {
    int off = y0 * stride + x0;
    clpf_dsp.sse(org + off, rec + off, stride, w, h, &sum0, &sum1);
  }
  return clpf_decide(sum0, sum1);
}

}  // namespace vuro
