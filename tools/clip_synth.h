// Deterministic synthetic test clips: a textured background that pans, a
// textured block that moves diagonally and a soft disc that drifts, so that
// every coding tool (intra, inter with fractional vectors, skip) has work.
#ifndef VURO_CLIP_SYNTH_H
#define VURO_CLIP_SYNTH_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace vuro {

inline uint8_t synth_clip_noise(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u ^ seed * 0xc2b2ae3du;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return (uint8_t)(h & 0xff);
}

// Appends frame t (planar 4:2:0, Y then U then V) of a width x height clip.
inline void synth_clip_frame(std::vector<uint8_t>& out, int width, int height, int t, uint32_t seed = 1) {
  const int cw = width / 2, ch = height / 2;
  size_t base = out.size();
  out.resize(base + (size_t)width * height + 2 * (size_t)cw * ch);
  uint8_t* y = out.data() + base;
  uint8_t* u = y + (size_t)width * height;
  uint8_t* v = u + (size_t)cw * ch;
  // Background pans by 1.25 luma samples per frame, in quarter steps.
  const int panq = t * 5;
  const int bx = (width / 4 + t * 3) % (width > 24 ? width - 16 : 1);
  const int by = (height / 4 + t * 2) % (height > 24 ? height - 16 : 1);
  const double cx = width * (0.3 + 0.2 * std::sin(t * 0.21)), cy = height * (0.6 + 0.15 * std::cos(t * 0.17));
  const double rad = (width < height ? width : height) * 0.18 + 2;
  for (int r = 0; r < height; r++) {
    for (int c = 0; c < width; c++) {
      int xq = c * 4 + panq;
      int xs = xq >> 2, fr = xq & 3;
      // Bilinear between two texture samples gives smooth sub-sample motion.
      int t0 = ((xs >> 3) + (r >> 3)) & 1 ? 150 : 90;
      int n0 = synth_clip_noise((uint32_t)xs, (uint32_t)r, seed) >> 3;
      int n1 = synth_clip_noise((uint32_t)xs + 1, (uint32_t)r, seed) >> 3;
      int g = (r * 60) / (height ? height : 1);
      int val = t0 + g + ((n0 * (4 - fr) + n1 * fr) >> 2) - 16;
      if (c >= bx && c < bx + 16 && r >= by && r < by + 16)
        val = 40 + ((c - bx) * 13 + (r - by) * 7) % 180;
      double dx = c - cx, dy = r - cy;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d < rad) val = (int)(val * (d / rad) + 235 * (1 - d / rad));
      y[(size_t)r * width + c] = (uint8_t)(val < 0 ? 0 : val > 255 ? 255 : val);
    }
  }
  for (int r = 0; r < ch; r++) {
    for (int c = 0; c < cw; c++) {
      u[(size_t)r * cw + c] = (uint8_t)(128 + ((c + t) * 40 / (cw ? cw : 1)) - 20 + (synth_clip_noise(c, r, seed + 7) >> 5));
      v[(size_t)r * cw + c] = (uint8_t)(110 + ((r * 50) / (ch ? ch : 1)) + ((c - t) & 15));
    }
  }
}

inline std::vector<uint8_t> synth_clip(int width, int height, int frames, uint32_t seed = 1) {
  std::vector<uint8_t> out;
  out.reserve((size_t)width * height * 3 / 2 * frames);
  for (int t = 0; t < frames; t++) synth_clip_frame(out, width, height, t, seed);
  return out;
}

}  // namespace vuro

#endif
