/*
 * Decides superblock by superblock whether filtering brings the reconstruction close enough to the
 * source, and filters it in place where it does. clpf_frame checks that the frame takes part, lets
 * clpf_rows decide and filter, then writes the collected flags in the order they were decided.
 */
#include "enc/enc_clpf.h"

#include "common/clpf.h"
#include "enc/parameters.h"
#include "enc/putbits.h"

namespace vuro {

int detect_clpf(const uint8_t* org, const uint8_t* rec, int x0, int x1, int y0, int y1, int stride) {
  uint64_t sum0 = 0, sum1 = 0;
  int w = x1 - x0, h = y1 - y0;
  // An empty region leaves both sums at 0, and clpf_decide(0, 0) is 0.
  if (w > 0 && h > 0) {
    int off = y0 * stride + x0;
    clpf_dsp().sse(org + off, rec + off, stride, w, h, &sum0, &sum1);
  }
  return clpf_decide(sum0, sum1);
}

bool clpf_takes_part(const encoder_info_t* encoder_info) {
  return encoder_info->params->clpf && clpf_frame_takes_part(encoder_info->frame_info.frame_num);
}

void clpf_rows(encoder_info_t* encoder_info, int r0, int r1, std::vector<uint8_t>* flags) {
  yuv_frame_t* rec = encoder_info->rec;
  const yuv_frame_t* orig = encoder_info->orig;
  if (orig->stride_y != rec->stride_y) fatalerror("CLPF: source and reconstruction differ in pitch.");
  const int width = encoder_info->width, height = encoder_info->height;
  const uint8_t* org_y = orig->y + orig->offset_y;
  const uint8_t* rec_y = rec->y + rec->offset_y;
  for (int r = r0; r < r1; r++)
    for (int c = 0; c < width / 64; c++) {
      const int ypos = 64 * r, xpos = 64 * c;
      // An ineligible superblock adds no flag at all, so positions in flags do not map directly to
      // superblock numbers.
      if (!clpf_eligible(encoder_info->deblock_data, width, ypos, xpos)) continue;
      const clpf_region_t l = clpf_region_luma(width, height, ypos, xpos);
      const int flag = detect_clpf(org_y, rec_y, l.x0, l.x1, l.y0, l.y1, rec->stride_y);
      flags->push_back((uint8_t)flag);
      // Filtering before the next decision matters: later superblocks are judged on a picture that
      // already holds this result.
      if (flag) clpf_superblock(rec, width, height, ypos, xpos);
    }
}

void write_clpf_flags(stream_t* stream, const std::vector<uint8_t>& flags) {
  for (uint8_t f : flags) putbits(1, f, stream);
}

void clpf_frame(encoder_info_t* encoder_info) {
  if (!clpf_takes_part(encoder_info)) return;
  std::vector<uint8_t> flags;
  clpf_rows(encoder_info, 0, encoder_info->height / 64, &flags);
  write_clpf_flags(encoder_info->stream, flags);
}

}  // namespace vuro
