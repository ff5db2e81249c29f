// Encoder state records, handed to every encoding function.
#ifndef VURO_ENC_STATE_H
#define VURO_ENC_STATE_H

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

struct enc_params;  // enc/parameters.h
struct stream_t;    // bit writer, enc/putbits.h
struct intra_pred_t;  // enc/encode_block.h
struct search_planes_t;  // enc/search_planes.h
struct inter_pred_cache_t;  // enc/encode_block.h
struct search_cache_t;  // enc/motion_estimate.h
struct analysis_state_t;  // enc/analysis.h
struct frame_scratch_t;   // enc/encode_frame.cpp
class thread_pool_t;  // enc/thread_pool.h

struct frame_info_t {
  frame_type_t frame_type;
  uint8_t qp;
  int num_ref;
  int ref_array[17];
  double lambda;
  int num_intra_modes;
  int frame_num;  // display number minus skip
  int b_level;    // hierarchy level of a B frame (0 for the first B frame of a group)
};

// The encoder's record of the block being decided.
struct block_info_t {
  block_pos_t block_pos;
  yuv_block_t* rec_block;
  yuv_block_t* org_block;
  pred_data_t pred_data;
  int num_skip_vec;
  mvb_t mvb_skip[2];
  int num_merge_vec;
  mvb_t mvb_merge[2];
  mv_t mvp;
  int tb_param;  // -1 no residual, 0 one transform per plane, 1 luma split
  int max_num_pb_part;
  int max_num_tb_part;
  cbp_t cbp;
  int delta_qp;
  block_context_t* block_context;
  // SSD of each plane's reconstruction of a whole block when its coding
  // found it on the way (UINT32_MAX: not known).
  uint32_t dist[3];
  // When set (for the trials of one block, whose neighbours stay as they
  // are), the last intra prediction, made again only for another mode.
  intra_pred_t* intra_pred;
};

// How far a reference that the frame coded beside this one is still making
// is final, in its samples and its search planes: the lines above `lines`
// (with the top margin), or all of it at FULL.
struct ref_progress_t {
  static constexpr int FULL = INT_MAX;
  const yuv_frame_t* frame = nullptr;
  std::atomic<int> lines{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  void publish(int n);
  // Returns once the lines above n are final.
  void wait(int n) const;
};

struct encoder_info_t {
  block_info_t* block_info;
  frame_info_t frame_info;
  enc_params* params;
  yuv_frame_t* orig;
  yuv_frame_t* rec;
  yuv_frame_t* ref[17];
  stream_t* stream;
  deblock_data_t* deblock_data;
  int width;
  int height;
  // When set, the search planes live on from frame to frame: a reference
  // keeps its planes while it is in use and their memory is reused.
  std::vector<search_planes_t>* search_planes;
  // When set (for the frame being coded), a block's repeated inter
  // predictions are copies of its first.
  inter_pred_cache_t* pred_cache;
  // When set (for the frame being coded), a motion search repeated with
  // exactly the same inputs returns the result of its first run.
  search_cache_t* search_cache;
  // Frame analysis of the optional decisions, made on first use.
  std::shared_ptr<analysis_state_t> analysis;
  // The coding threads' caches and buffers, kept from frame to frame; made
  // on first use.
  std::shared_ptr<frame_scratch_t> scratch;
  // When set, the superblock rows are coded in a wavefront on these
  // threads; the stream is the same as without.
  thread_pool_t* threads = nullptr;
  // When set, the reference pending_ref->frame is still being made by the
  // frame before this one, which is coded beside it: reads of it wait for
  // its lines (wait_reference).
  const ref_progress_t* pending_ref = nullptr;
  // When set, the picture of the frame to be coded after this one: threads
  // with nothing else to do analyse it ahead.
  const yuv_frame_t* next_orig = nullptr;
  // When set (by tests), called before each superblock is coded.
  void (*superblock_check)(const encoder_info_t* encoder_info, int ypos, int xpos) = nullptr;
  // Cleared by tests: the rows of a frame beside another then start as soon
  // as that frame's side information allows, held by the reads' waits alone.
  bool rows_wait_for_reference = true;
};

}  // namespace vuro

#endif
