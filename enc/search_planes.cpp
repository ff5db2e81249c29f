#include "enc/search_planes.h"

#include "common/inter_prediction.h"

namespace vuro {

void search_planes_t::build(const yuv_frame_t* reference, bool half_only) {
  start_build(reference, half_only);
  for (int group = 0; group < GROUPS; group++)
    for (int band = 0; band < bands(); band++) build_band(group, band);
}

void search_planes_t::start_build(const yuv_frame_t* reference, bool half_only) {
  ref = reference;
  width = reference->width;
  height = reference->height;
  stride = width + 2 * PADDING_Y;
  const size_t n = (size_t)stride * (size_t)(height + 2 * PADDING_Y);
  for (int phase = 1; phase < 16; phase++) {
    plane_t& p = plane[phase];
    p.size = half_only && (phase & 5) ? 0 : n;
    if (p.size > p.capacity) {
      p.data.reset(new uint8_t[n]);
      p.capacity = n;
    }
  }
  phases = 0;
  for (int phase = 1; phase < 16; phase++) {
    origin[phase] = has(phase) ? at(phase, 0, 0) : nullptr;
    phases |= (unsigned)has(phase) << phase;
  }
}

void search_planes_t::build_band(int group, int band) {
  if (!has_group(group)) return;
  const mc_area_t area_base{0, 0, width, height};
  const int y = -PADDING_Y + 64 * band;
  const int h = y + 64 <= height + PADDING_Y ? 64 : height + PADDING_Y - y;
  const size_t row = (size_t)(y + PADDING_Y) * (size_t)stride;
  for (int x = -PADDING_Y; x < width + PADDING_Y; x += 64) {
    const int w = x + 64 <= width + PADDING_Y ? 64 : width + PADDING_Y - x;
    const size_t at = row + (size_t)(x + PADDING_Y);
    uint8_t* out[4];
    for (int yoff = 0; yoff < 4; yoff++) {
      const int phase = 4 * yoff + group;
      out[yoff] = phase && has(phase) ? plane[phase].data.get() + at : nullptr;
    }
    mc_area_t area = area_base;
    area.ypos = y;
    area.xpos = x;
    get_inter_predictions_luma_xfrac(out, ref->y + ref->offset_y + y * ref->stride_y + x, w, h, ref->stride_y,
                                     stride, group, area);
  }
}

const search_planes_t* find_search_planes(const std::vector<search_planes_t>* planes,
                                          const yuv_frame_t* ref) {
  if (!planes) return nullptr;
  for (const search_planes_t& p : *planes)
    if (p.ref == ref) return &p;
  return nullptr;
}

}  // namespace vuro
