// Rate control: the QP of each frame from a target bit rate (one pass or
// two), a constant-quality factor, and a leaky-bucket buffer bound. The
// frame schedule still decides the QP structure: rate control moves the
// base QP, and every frame keeps its offset from it (the cascade).
#ifndef VURO_ENC_RATECONTROL_H
#define VURO_ENC_RATECONTROL_H

#include <cstdint>
#include <map>
#include <vector>

namespace vuro {

enum rc_mode_t : int { RC_FIXED_QP = 0, RC_BITRATE = 1, RC_CRF = 2 };

// Bits of a frame against its QP: bits = coef x 2^(-qp / 6), one
// coefficient per kind of frame (type and QP offset).
struct rc_model_t {
  double coef = 0;
  int frames = 0;
};

// A frame of the first pass.
struct rc_pass_frame_t {
  int64_t display_num = 0;
  int frame_type = 0;
  int qp = 0;
  int64_t bits = 0;
  uint32_t source_hash = 0;
  int offset = 0;  // the schedule's QP offset of the frame from the base QP
};

// Leaky bucket of a decoder's buffer: it fills at rate bits per frame up to
// size, and each frame takes its bits out; below zero it underflows.
struct vbv_t {
  double rate = 0;  // bits per frame
  double size = 0;
  double fill = 0;
  double min_fill = 0;
  bool active() const { return size > 0 && rate > 0; }
  void start() {
    fill = 0.9 * size;
    min_fill = fill;
  }
  // The fill after a frame of bits (without changing the bucket).
  double after(double bits) const { return fill - bits; }
  // Takes a frame out and lets the next interval's bits in.
  void add_frame(double bits) {
    fill -= bits;
    if (fill < min_fill) min_fill = fill;
    fill += rate;
    if (fill > size) fill = size;
  }
};

struct rate_control_t {
  int mode = RC_FIXED_QP;
  double target = 0;  // bits per frame
  double crf = 0;
  int pixels = 0;
  vbv_t vbv;

  std::map<int, rc_model_t> models;  // by frame kind
  int last_kind = -1;
  int64_t frames = 0;
  double bits = 0;  // coded so far

  // Two passes: the first pass's frames, indexed by display number, and
  // how the bits of the frames coded so far compare with their estimates.
  std::vector<rc_pass_frame_t> first_pass;
  double expected_bits = 0;
  double achieved_bits = 0;
  double pass_scale() const { return expected_bits > 0 ? achieved_bits / expected_bits : 1.0; }

  // Sets up the mode; target_kbps and fps for the bit rate, vbv in kbit/s
  // and kbit.
  void start(int rc_mode, double target_kbps, double crf_value, double fps, int picture_pixels,
             double vbv_maxrate_kbps, double vbv_bufsize_kbit);

  // The frame's QP: base_qp_offset is the frame's offset from the base QP
  // in the schedule, type 0 I, 1 P, 2 B; complexity is a per-pixel
  // activity of the picture (used by the constant-quality mode).
  int choose_qp(int64_t display_num, int type, int base_qp_offset, double complexity) const;

  // After a frame has been coded (and kept).
  void update(int64_t display_num, int type, int base_qp_offset, int qp, int64_t frame_bits);

  // The first pass's record of a frame, or null.
  const rc_pass_frame_t* first_pass_frame(int64_t display_num) const;

  // Bits a frame of this kind and QP is expected to take.
  double estimate(int type, int base_qp_offset, int qp) const;

 private:
  double base_for_budget(double budget, int type, int offset) const;
};

// The kind of a frame for the models: type and QP offset.
inline int rc_kind(int type, int offset) { return type * 256 + (offset + 128); }

// A cheap fingerprint of a picture's luma, to tell one clip from another.
uint32_t picture_hash(const uint8_t* y, int stride, int width, int height);

// Per-pixel activity of a picture from its 8x8 block sums (bw x bh of
// them): the change against the previous picture's sums when given, with a
// share of the steps between neighbouring blocks. The constant-quality
// mode's measure of complexity.
double block_activity(const std::vector<int>& cur, const std::vector<int>* prev, int bw, int bh);

}  // namespace vuro

#endif
