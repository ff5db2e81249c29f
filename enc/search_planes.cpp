#include "enc/search_planes.h"

#include <cstring>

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

namespace {
// An interpolated sample reads the reference 2 samples before it and 3
// after it, and the margin repeats the picture's edges: every row of a
// phase above the picture (y <= -3) is the same, as is every row below it
// (y >= height + 2), and so for the columns. The planes interpolate the
// picture and EDGE samples around it, and repeat the rest.
constexpr int EDGE = 3;
}  // namespace

void search_planes_t::build_band(int group, int band) {
  if (!has_group(group)) return;
  const mc_area_t area_base{0, 0, width, height};
  const int y = -PADDING_Y + 64 * band;
  const int h = y + 64 <= height + PADDING_Y ? 64 : height + PADDING_Y - y;
  // The band's rows above, inside and below the interpolated ones; a band
  // with none inside interpolates its row nearest the picture.
  int y0 = y < -EDGE ? -EDGE : y, y1 = y + h < height + EDGE ? y + h : height + EDGE;
  if (y0 >= y1) {
    if (y1 <= y) {
      y0 = y;
      y1 = y + 1;
    } else {
      y0 = y + h - 1;
      y1 = y + h;
    }
  }
  // Columns from a multiple of 8, 32 at a time (the interpolation's
  // fastest form), within the margin.
  const int x0 = -((EDGE + 7) & ~7), x1 = x0 + ((width + EDGE - x0 + 31) & ~31);
  static_assert(EDGE + 7 + 31 < PADDING_Y, "the columns stay in the margin");
  uint8_t* out_base[4];
  for (int yoff = 0; yoff < 4; yoff++) {
    const int phase = 4 * yoff + group;
    out_base[yoff] = phase && has(phase) ? plane[phase].data.get() : nullptr;
  }
  const size_t row = (size_t)(y0 + PADDING_Y) * (size_t)stride;
  for (int x = x0; x < x1; x += 64) {
    const int w = x + 64 <= x1 ? 64 : x1 - x;
    const size_t at = row + (size_t)(x + PADDING_Y);
    uint8_t* out[4];
    for (int yoff = 0; yoff < 4; yoff++) out[yoff] = out_base[yoff] ? out_base[yoff] + at : nullptr;
    mc_area_t area = area_base;
    area.ypos = y0;
    area.xpos = x;
    get_inter_predictions_luma_xfrac(out, ref->y + ref->offset_y + y0 * ref->stride_y + x, w, y1 - y0, ref->stride_y,
                                     stride, group, area);
  }
  const int left = x0 + PADDING_Y, right = width + PADDING_Y - x1;
  for (uint8_t* base : out_base) {
    if (!base) continue;
    for (int r = y0; r < y1; r++) {
      uint8_t* line = base + (size_t)(r + PADDING_Y) * (size_t)stride + PADDING_Y;
      std::memset(line - PADDING_Y, line[x0], (size_t)left);
      std::memset(line + x1, line[x1 - 1], (size_t)right);
    }
    const uint8_t* first = base + (size_t)(y0 + PADDING_Y) * (size_t)stride;
    const uint8_t* last = base + (size_t)(y1 - 1 + PADDING_Y) * (size_t)stride;
    for (int r = y; r < y0; r++) std::memcpy(base + (size_t)(r + PADDING_Y) * (size_t)stride, first, (size_t)stride);
    for (int r = y1; r < y + h; r++) std::memcpy(base + (size_t)(r + PADDING_Y) * (size_t)stride, last, (size_t)stride);
  }
}

// Matches by address, not content, so planes must be rebuilt when a frame object receives a new
// picture.
const search_planes_t* find_search_planes(const std::vector<search_planes_t>* planes,
                                          const yuv_frame_t* ref) {
  if (!planes) return nullptr;
  for (const search_planes_t& p : *planes)
    if (p.ref == ref) return &p;
  return nullptr;
}

}  // namespace vuro
