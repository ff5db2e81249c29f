/*
 * Reads the low-pass filter flags from the stream while the shared frame pass walks the picture.
 * The pass calls back for each flag it needs, so flags are consumed in its order. clpf_frame lets
 * the flag decide on filtering, while clpf_read_flags stores it and answers 0.
 */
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

struct kept_flags {
  decoder_info_t* di;
  std::vector<int8_t>* flags;
};

// Keeps the flag and filters nothing.
int keep_flag(void* ctx, const clpf_region_t& luma) {
  kept_flags* k = static_cast<kept_flags*>(ctx);
  // Whole superblocks per row, rounded down to match the size set in clpf_read_flags; the
  // recorder's grid rounds up.
  const size_t i = (size_t)(luma.y0 / 64) * (size_t)(k->di->width / 64) + (size_t)(luma.x0 / 64);
  (*k->flags)[i] = (int8_t)read_flag(k->di, luma);
  return 0;
}

// The pass over the frame with the flags read by flag, counted.
void flag_pass(decoder_info_t* di, clpf_flag_fn flag, void* ctx) {
  stream_dec_t* stream = di->stream;
  int64_t start = stream->bitcnt;
  clpf_frame_pass(di->rec, di->deblock_data, di->width, di->height, flag, ctx);
  // The callbacks' reads are measured by how far the stream position moved.
  di->bit_count.clpf[di->frame_info.frame_type != 0] += (uint32_t)(stream->bitcnt - start);
}

bool takes_part(const decoder_info_t* di) {
  return di->clpf && clpf_frame_takes_part(di->frame_info.display_frame_num);
}
}  // namespace

void clpf_frame(decoder_info_t* decoder_info) {
  if (takes_part(decoder_info)) flag_pass(decoder_info, read_flag, decoder_info);
}

void clpf_read_flags(decoder_info_t* decoder_info, std::vector<int8_t>* flags) {
  // Cleared before the test, so a frame that takes no part leaves the list empty.
  flags->clear();
  if (!takes_part(decoder_info)) return;
  const decoder_info_t& di = *decoder_info;
  flags->assign((size_t)(di.width / 64) * (size_t)(di.height / 64), -1);
  kept_flags k{decoder_info, flags};
  flag_pass(decoder_info, keep_flag, &k);
}

}  // namespace vuro
