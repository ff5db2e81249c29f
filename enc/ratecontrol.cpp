#include "enc/ratecontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vuro {

namespace {

// Bits halve about every 6 QP.
constexpr double QP_STEP = 6.0;
// A base QP from the rate error corrects over this many frames.
constexpr double HORIZON = 12.0;
// Share of complexity in the constant-quality QP, as peers' qcomp 0.6.
constexpr double CRF_WEIGHT = 0.4;
// Activity at which -crf Q codes at base QP Q.
constexpr double CRF_ACTIVITY = 4.0;

double pow2(double x) { return std::exp2(x); }

int clamp_qp(double q) { return (int)std::lround(std::min(51.0, std::max(0.0, q))); }

}  // namespace

void rate_control_t::start(int rc_mode, double target_kbps, double crf_value, double fps, int picture_pixels,
                           double vbv_maxrate_kbps, double vbv_bufsize_kbit) {
  mode = rc_mode;
  target = fps > 0 ? target_kbps * 1000.0 / fps : 0;
  crf = crf_value;
  pixels = picture_pixels;
  vbv = vbv_t{};
  if (vbv_maxrate_kbps > 0 && vbv_bufsize_kbit > 0 && fps > 0) {
    vbv.rate = vbv_maxrate_kbps * 1000.0 / fps;
    vbv.size = vbv_bufsize_kbit * 1000.0;
    vbv.start();
  }
}

double rate_control_t::estimate(int type, int offset, int qp) const {
  auto it = models.find(rc_kind(type, offset));
  double coef;
  if (it != models.end()) {
    coef = it->second.coef;
  } else if (last_kind >= 0) {
    // An unseen kind: from the last kind seen, with I:P:B in the
    // proportions of typical video at one QP.
    const double ratio[3] = {8.0, 1.0, 0.6};
    coef = models.at(last_kind).coef * ratio[type] / ratio[last_kind / 256];
  } else {
    const double ratio[3] = {8.0, 1.0, 0.6};
    coef = (double)pixels * 0.12 * pow2(32.0 / QP_STEP) * ratio[type] / ratio[0];
  }
  return coef * pow2(-(double)qp / QP_STEP);
}

double rate_control_t::base_for_budget(double budget, int type, int offset) const {
  // The base QP at which frames like those coded so far (each kind as
  // often as it came) average budget; before any, frames like this one,
  // P frames standing in for an I frame.
  double sum = 0, weight = 0;
  for (const auto& m : models) {
    const int t = m.first / 256, off = m.first % 256 - 128;
    sum += m.second.frames * estimate(t, off, off);
    weight += m.second.frames;
  }
  if (weight == 0) {
    sum = type == 0 ? estimate(1, 0, 0) : estimate(type, offset, offset);
    weight = 1;
  }
  return -QP_STEP * std::log2(std::max(budget, 1.0) / (sum / weight));
}

int rate_control_t::choose_qp(int64_t display_num, int type, int offset, double complexity) const {
  double base;
  if (mode == RC_CRF) {
    const double act = std::max(0.25, complexity);
    base = crf + std::min(8.0, std::max(-8.0, CRF_WEIGHT * QP_STEP * std::log2(act / CRF_ACTIVITY)));
  } else if (mode == RC_BITRATE) {
    const rc_pass_frame_t* first = first_pass_frame(display_num);
    if (first) {
      // Two passes: one base QP for every frame still to come (each keeps
      // its offset), such that their first-pass bits moved to it, and
      // scaled by how the estimates have held so far, fill what is left.
      const double total = target * (double)first_pass.size();
      const double left = std::max(total * 0.02, total - bits);
      double at_base0 = 0;
      for (const rc_pass_frame_t& f : first_pass)
        if (f.display_num >= display_num)
          at_base0 += (double)std::max<int64_t>(f.bits, 1) * pow2((double)(f.qp - f.offset) / QP_STEP);
      (void)first;
      base = -QP_STEP * std::log2(left / (at_base0 * pass_scale()));
    } else {
      const double error = target * (double)frames - bits;
      const double budget = std::min(4 * target, std::max(0.25 * target, target + error / HORIZON));
      base = base_for_budget(budget, type, offset);
    }
  } else {
    return -1;
  }
  int qp = clamp_qp(base + offset);
  if (vbv.active()) {
    // Leave a tenth of the buffer: the estimate is only an estimate.
    while (qp < 51 && vbv.after(estimate(type, offset, qp)) < 0.1 * vbv.size) qp++;
  }
  return qp;
}

const rc_pass_frame_t* rate_control_t::first_pass_frame(int64_t display_num) const {
  if (display_num < 0 || display_num >= (int64_t)first_pass.size()) return nullptr;
  const rc_pass_frame_t& f = first_pass[(size_t)display_num];
  return f.display_num == display_num ? &f : nullptr;
}

void rate_control_t::update(int64_t display_num, int type, int offset, int qp, int64_t frame_bits) {
  const int kind = rc_kind(type, offset);
  rc_model_t& m = models[kind];
  const double c = (double)std::max<int64_t>(frame_bits, 1) * pow2((double)qp / QP_STEP);
  m.coef = m.frames == 0 ? c : 0.5 * m.coef + 0.5 * c;
  m.frames++;
  last_kind = kind;
  frames++;
  bits += (double)frame_bits;
  if (const rc_pass_frame_t* f = first_pass_frame(display_num)) {
    expected_bits += (double)std::max<int64_t>(f->bits, 1) * pow2((double)(f->qp - qp) / QP_STEP);
    achieved_bits += (double)frame_bits;
  }
  if (vbv.active()) vbv.add_frame((double)frame_bits);
}

uint32_t picture_hash(const uint8_t* y, int stride, int width, int height) {
  // FNV-1a over a sparse grid: enough to tell clips apart, cheap at 4K.
  uint32_t h = 2166136261u;
  for (int r = 0; r < height; r += 7)
    for (int c = 0; c < width; c += 5) {
      h ^= y[(size_t)r * (size_t)stride + (size_t)c];
      h *= 16777619u;
    }
  return h;
}

double block_activity(const std::vector<int>& cur, const std::vector<int>* prev, int bw, int bh) {
  if (bw < 2 || bh < 1 || cur.size() != (size_t)bw * (size_t)bh) return CRF_ACTIVITY;
  // Within the picture: the steps between neighbouring block means.
  double intra = 0;
  for (int by = 0; by < bh; by++)
    for (int bx = 1; bx < bw; bx++)
      intra += std::abs(cur[(size_t)by * (size_t)bw + (size_t)bx] - cur[(size_t)by * (size_t)bw + (size_t)bx - 1]);
  const double intra_mean = intra / ((double)bh * (bw - 1)) / 64.0;
  if (!prev || prev->size() != cur.size()) return intra_mean;
  double change = 0;
  for (size_t i = 0; i < cur.size(); i++) change += std::abs(cur[i] - (*prev)[i]);
  // Temporal change, with a share of texture: still but detailed pictures
  // still cost bits.
  return 0.7 * (change / (double)cur.size() / 64.0) + 0.3 * intra_mean;
}

}  // namespace vuro
