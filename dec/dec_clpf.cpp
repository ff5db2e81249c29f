#include "dec/dec_clpf.h"

#include "common/clpf.h"
#include "dec/block_recorder.h"
#include "dec/getbits.h"

namespace vuro {

namespace {
int read_flag(void* ctx, const clpf_region_t& luma) {
  decoder_info_t* di = static_cast<decoder_info_t*>(ctx);
  int flag = (int)getbits1(di->stream);
  if (di->recorder) record_clpf_flag(di, luma.y0, luma.x0, flag);
  return flag;
}
}  // namespace

void clpf_frame(decoder_info_t* decoder_info) {
  if (!decoder_info->clpf || !clpf_frame_takes_part(decoder_info->frame_info.display_frame_num)) return;
  stream_dec_t* stream = decoder_info->stream;
  int64_t start = stream->bitcnt;
  clpf_frame_pass(decoder_info->rec, decoder_info->deblock_data, decoder_info->width, decoder_info->height,
                  read_flag, decoder_info);
  decoder_info->bit_count.clpf[decoder_info->frame_info.frame_type != 0] += (uint32_t)(stream->bitcnt - start);
}

}  // namespace vuro
