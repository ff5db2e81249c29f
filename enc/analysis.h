// Frame analysis on a quarter-size luma picture: block motion into each
// reference with a search window that grows while the motion runs off its
// edge, a rough intra cost per block, and from both the hints that the
// optional decisions use (search centres, scene cuts, superblock QPs).
// Nothing here changes a stream unless its option asks for it.
#ifndef VURO_ENC_ANALYSIS_H
#define VURO_ENC_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

struct encoder_info_t;
class thread_pool_t;

// Quarter-size luma (each sample the rounded mean of 4x4), unpadded.
struct lowres_t {
  int w = 0, h = 0;
  std::vector<uint8_t> y;
  int frame_num = -1;
  uint8_t at(int r, int c) const { return y[(size_t)r * (size_t)w + (size_t)c]; }
};

// threads, when given, share out the rows.
void make_lowres(const uint8_t* src, int stride, int width, int height, lowres_t* out,
                 thread_pool_t* threads = nullptr);

// The picture reduced by 4 once more, for the frame motion.
void make_quarter(const lowres_t& low, lowres_t* out);

// Analysis blocks are 8x8 low-resolution samples (32x32 in the picture).
constexpr int AN_BLOCK = 8;

struct block_motion_t {
  int16_t x = 0, y = 0;  // displacement in low-resolution samples
  uint32_t sad = 0;
};

// Best displacement of every analysis block of cur into ref: candidates
// from the neighbours found so far, the caller's predictions and zero, then
// a full search of +-radius around the best, recentred while the best lies
// on the window's edge (at most max_steps times). threads, when given,
// share out the frame motion's search and the blocks: a row of blocks in a
// wavefront behind the row above, as a block reads only its left and upper
// neighbours' results. The frame motion reads make_quarter() of both
// pictures: the caller's when given.
void block_motion_search(const lowres_t& cur, const lowres_t& ref, const block_motion_t* predicted,
                         int radius, int max_steps, std::vector<block_motion_t>* out,
                         thread_pool_t* threads = nullptr, const lowres_t* cur_quarter = nullptr,
                         const lowres_t* ref_quarter = nullptr);

// SAD of each analysis block against its own mean: a cheap intra cost.
void block_intra_cost(const lowres_t& cur, std::vector<uint32_t>* out, thread_pool_t* threads = nullptr);

// What the analysis of one frame leaves for its block decisions.
struct frame_analysis_t {
  int blocks_w = 0, blocks_h = 0;
  bool have_motion = false;
  // Per reference index: the search vector (quarter samples, as the search
  // takes it, the sign of future references applied) of each analysis block.
  std::vector<mv_t> hint[4];
  // And the low-resolution SAD at that vector.
  std::vector<uint32_t> hint_sad[4];
  // Per superblock: QP decrease chosen by the adaptive superblock QP.
  std::vector<int> sb_delta;
};

// What the analysis takes of a picture alone: its reduced pictures and
// the intra costs, made ahead in bands of rows (by threads with nothing
// else to do while the frame before is coded), the same as made at once.
struct picture_analysis_t {
  const yuv_frame_t* frame = nullptr;  // the picture, while it holds it
  lowres_t low, quarter;
  std::vector<uint32_t> intra;
  std::vector<char> built;  // per band
  bool with_intra = true;
  int bands() const { return (int)built.size(); }
  // Luma rows of the picture that band k reads.
  int band_end_line(int k) const;
  // For the picture f of width x height, with no band built; the intra
  // costs only when asked for.
  void start(const yuv_frame_t* f, int width, int height, bool intra = true);
  void build_band(int k);
  // The bands not built yet, on the threads when given.
  void finish(thread_pool_t* threads);
};

// State carried from frame to frame.
struct analysis_state_t {
  picture_analysis_t ahead;  // of the next frame's picture
  // Of the frame being coded, made as its rows become final: the reduced
  // pictures of the reference it becomes.
  picture_analysis_t reconstruction;
  lowres_t cur, cur_quarter;
  // The reduced pictures of recent references, kept while their frame
  // holds the same picture (forget_reference() when it is written).
  struct reference_t {
    const yuv_frame_t* frame = nullptr;
    uint64_t used = 0;
    lowres_t low, quarter;
  };
  std::vector<reference_t> refs;
  uint64_t frames = 0;
  // Motion per frame of distance of the last analysed frame, in 1/16
  // low-resolution samples, by analysis block.
  std::vector<block_motion_t> velocity;
  bool have_velocity = false;
  frame_analysis_t frame;
};

// The picture of ref is about to change: its reduced pictures go.
void forget_reference(analysis_state_t* state, const yuv_frame_t* ref);
// The same for a picture analysed ahead.
void forget_picture(analysis_state_t* state, const yuv_frame_t* picture);
// The frame's reconstruction is complete and ref holds it now: its reduced
// pictures (the bands not made yet on the threads when given) are kept.
void keep_reconstruction(analysis_state_t* state, const yuv_frame_t* ref, thread_pool_t* threads);

// Whether the options ask for the analysis of each frame.
bool analysis_wanted(const encoder_info_t* encoder_info);

// Runs the analysis the options ask for before a frame is coded. May turn
// the frame into an I frame at a scene cut (type, QP and intra modes).
void analyse_frame(encoder_info_t* encoder_info);

// Superblock QPs of a referenced frame from temporal propagation: fills
// sb_delta and raises the frame QP by the rounded mean decrease.
void superblock_qps(encoder_info_t* encoder_info, const std::vector<uint32_t>& intra,
                    const std::vector<uint32_t>& inter);

// QP of the superblock at (ypos, xpos): the frame QP less its analysed
// decrease (the frame QP when there is none).
int superblock_qp(const encoder_info_t* encoder_info, int ypos, int xpos);

// Search vector hint for a block in reference ref_idx, if there is one.
bool motion_hint(const encoder_info_t* encoder_info, const block_pos_t* bp, int ref_idx, mv_t* hint,
                 uint32_t* sad = nullptr);

}  // namespace vuro

#endif
