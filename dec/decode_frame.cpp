#include "dec/decode_frame.h"

#include "common/common_frame.h"
#include "common/deblock.h"
#include "common/mvpred.h"
#include "dec/dec_clpf.h"
#include "dec/decode_block.h"
#include "dec/getbits.h"
#include "dec/read_bits.h"

namespace vuro {

void process_block_dec(decoder_info_t* di, int size, int ypos, int xpos) {
  if (ypos >= di->height || xpos >= di->width) return;
  const int fits = ypos + size <= di->height && xpos + size <= di->width;
  stream_dec_t* stream = di->stream;
  frame_info_dec_t& fi = di->frame_info;
  const int t = fi.frame_type ? 1 : 0;
  int64_t start = stream->bitcnt;

  block_context_t context;
  find_block_contexts(ypos, xpos, di->height, di->width, size, di->deblock_data, &context,
                      di->use_block_contexts);
  di->block_context = &context;

  int split;
  di->mode = MODE_SKIP;
  if (fi.frame_type == I_FRAME) {
    di->mode = MODE_INTRA;
    split = (int)getbits1(stream);
    // A block across the border would leave part of the picture undecoded.
    if (!split && !fits) fatalerror("Split flag 0 on a block crossing the picture border.");
  } else if (!fits) {
    split = !getbits1(stream);
  } else {
    split = decode_super_mode(di, size);
  }
  if (split && size == 8) fatalerror("Split flag 1 on an 8x8 block.");

  if (size == 64 && di->max_delta_qp > 0 && (split || di->mode != MODE_SKIP)) {
    int qpb = fi.qp + read_delta_qp(stream);
    if (qpb < 0 || qpb > 51) fatalerror("Superblock QP outside 0 to 51.");
    fi.qpb = (uint8_t)qpb;
  }
  di->bit_count.super_mode[t] += (uint32_t)((int64_t)stream->bitcnt - start);

  if (split) {
    int h = size / 2;
    process_block_dec(di, h, ypos, xpos);
    process_block_dec(di, h, ypos + h, xpos);
    process_block_dec(di, h, ypos, xpos + h);
    process_block_dec(di, h, ypos + h, xpos + h);
  } else if (di->parsed) {
    parse_block(di, size, ypos, xpos);
  } else {
    decode_block(di, size, ypos, xpos);
  }
}

// A damaged stream can run past its last byte; the reader then yields
// zeros, which would decode as pictures of any length. Stopping there
// bounds the work by the stream length.
void check_within_stream(const decoder_info_t* di) {
  if (di->stream->bitcnt > 8 * di->stream->length) fatalerror("Stream ends inside a frame.");
}

namespace {

// The oldest reference buffer (taken on first use) receives the filtered
// reconstruction and becomes ref[0]; ref[i] is then the frame decoded i + 1 frames before the
// next one.
void update_references(decoder_info_t* di) {
  yuv_frame_t* oldest = di->ref[16];
  for (int i = 16; i > 0; i--) di->ref[i] = di->ref[i - 1];
  di->ref[0] = oldest;
  if (!oldest->y) create_reference_buffer(oldest, di->width, di->height);
  create_reference_frame(oldest, di->rec);
}

}  // namespace

void decode_frame(decoder_info_t* di) {
  read_frame_header(di);
  for (int ypos = 0; ypos < di->height; ypos += 64)
    for (int xpos = 0; xpos < di->width; xpos += 64) {
      // The lines of the next superblock are asked for while this one is
      // decoded.
      if (xpos == 0) prefetch_area(di->rec, ypos, 0, 64, 64);
      prefetch_area(di->rec, ypos, xpos + 64, 64, 64);
      process_block_dec(di, 64, ypos, xpos);
      check_within_stream(di);
    }
  // The filters take the frame QP, not the superblock ones.
  const uint8_t qp = di->frame_info.qp;
  if (di->deblocking) {
    deblock_frame(di->rec, di->deblock_data, di->deblock_codes, di->width, di->height, qp);
  }
  clpf_frame(di);
  check_within_stream(di);
  update_references(di);
}

}  // namespace vuro
