// The block records kept for analysers on request (vuro/analysis.h). The
// frame decoder calls in only when decoder_info_t::recorder is set.
#ifndef VURO_DEC_BLOCK_RECORDER_H
#define VURO_DEC_BLOCK_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dec/dec_state.h"
#include "vuro/analysis.h"

namespace vuro {

// One frame's records; header.blocks and header.clpf_flags point into the
// vectors once the frame is complete.
struct recorded_frame_t {
  vuro_frame_blocks header{};
  std::vector<vuro_block_record> blocks;
  std::vector<int8_t> clpf_flags;
};

struct block_recorder_t {
  recorded_frame_t frame;
  int64_t frame_start = 0;
  int64_t last_end = 0;       // stream position after the last block
  uint32_t coeff_seen = 0;    // coefficient counters at the last block
  uint32_t header_seen = 0;   // frame header counters at the frame start
  uint32_t clpf_seen = 0;
  size_t last_count = 0;      // blocks of the last complete frame
};

// Starts a frame at bit position frame_start (a repeated try starts over).
void recorder_begin_frame(decoder_info_t* decoder_info, int64_t frame_start);
// After read_block: the block's record.
void record_block(decoder_info_t* decoder_info, const block_info_dec_t& block_info);
// One low-pass filter flag of the superblock holding luma (ypos, xpos).
void record_clpf_flag(decoder_info_t* decoder_info, int ypos, int xpos, int flag);
// The frame is decoded: fills the header and moves the records out.
recorded_frame_t recorder_end_frame(decoder_info_t* decoder_info, int coding_num, int64_t bits);

}  // namespace vuro

#endif
