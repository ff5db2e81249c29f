// Interpolated copies of a reference's luma for the motion search: one plane
// per quarter-sample phase over the picture and its margin, built once per
// frame, so that a search point is a SAD against memory instead of an
// interpolation. The planes hold exactly the samples the interpolation gives.
#ifndef VURO_SEARCH_PLANES_H
#define VURO_SEARCH_PLANES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/common_frame.h"

namespace vuro {

struct search_planes_t {
  const yuv_frame_t* ref = nullptr;
  int width = 0, height = 0;  // picture
  int stride = 0;             // width + 2 x PADDING_Y
  // Phase (y fraction) x 4 + (x fraction); phase 0 is the reference itself.
  // Left uninitialised when allocated: a build writes every sample.
  struct plane_t {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0, capacity = 0;
  };
  plane_t plane[16];
  // Sample (0, 0) of each phase with a plane (null for the others and for
  // phase 0), and the set of those phases as bits; made by start_build.
  const uint8_t* origin[16] = {};
  unsigned phases = 0;

  // half_only: the half-sample phases (2, 8, 10) alone; the search
  // interpolates the others.
  void build(const yuv_frame_t* reference, bool half_only = false);
  // build in parts that may run at the same time: start, then every
  // group 0 to 3 once, whole or as each of its bands() bands of 64 lines
  // once. Group g holds the phases of x fraction g (those left out are
  // no-ops), which share one pass over the reference.
  void start_build(const yuv_frame_t* reference, bool half_only = false);
  static constexpr int GROUPS = 4;
  bool has_group(int group) const {
    return has(group + 4) || has(group + 8) || has(group + 12) || (group && has(group));
  }
  int bands() const { return (height + 2 * PADDING_Y + 63) / 64; }
  void build_band(int group, int band);
  bool has(int phase) const { return plane[phase].size != 0; }
  // Sample (y, x) of the picture (-PADDING_Y <= y, x) for a phase above 0.
  const uint8_t* at(int phase, int y, int x) const {
    return plane[phase].data.get() + (size_t)(y + PADDING_Y) * (size_t)stride + (size_t)(x + PADDING_Y);
  }
  // The rectangle at (y, x) lies in the planes.
  bool covers(int y, int x, int w, int h) const {
    return y >= -PADDING_Y && x >= -PADDING_Y && y + h <= height + PADDING_Y && x + w <= width + PADDING_Y;
  }
};

// The planes of ref among planes (which may be null), or null.
const search_planes_t* find_search_planes(const std::vector<search_planes_t>* planes,
                                          const yuv_frame_t* ref);

}  // namespace vuro

#endif
