#include "common/mvpred.h"

#include <algorithm>
#include <cstdio>

#include "common/intra_prediction.h"

namespace vuro {

namespace {

// Unit indexes around a block, in 4x4 luma units.
struct neighbours_t {
  // Plain arithmetic results, which can point outside the frame or wrap into another row for
  // blocks at its edge.
  int up0, up1, up2, upright, upleft, left0, left1, left2, downleft;
};

neighbours_t neighbours(int ypos, int xpos, int width, int size) {
  const int stride = width / 4;
  const int bsize = size / 4;
  // With width 64, a 16x16 block at ypos 16, xpos 32 has index 4 * 16 + 8 = 72, so up0 is 56, up2
  // 59, upright 60, left0 71, left2 119 and downleft 135.
  const int index = (ypos / 4) * stride + xpos / 4;
  neighbours_t n;
  n.up0 = index - stride;
  n.up1 = n.up0 + (bsize - 1) / 2;
  n.up2 = n.up0 + bsize - 1;
  n.upright = n.up0 + bsize;
  n.upleft = n.up0 - 1;
  n.left0 = index - 1;
  // The halving covers the whole product: with an even stride this lands
  // half a frame width to the right, not in the left column.
  n.left1 = n.left0 + ((bsize - 1) * stride) / 2;
  n.left2 = n.left0 + (bsize - 1) * stride;
  n.downleft = n.left0 + bsize * stride;
  return n;
}

struct avail_t {
  int up, upright, left, downleft;
};

avail_t availability(int ypos, int xpos, int width, int height, int size) {
  return {get_up_available(ypos, xpos, size, width), get_upright_available(ypos, xpos, size, width),
          get_left_available(ypos, xpos, size, width),
          get_downleft_available(ypos, xpos, size, height)};
}

// Upper right implies upper and lower left implies left; nothing else
// can come out of the availability tests.
bool possible(const avail_t& a) { return (a.up || !a.upright) && (a.left || !a.downleft); }

// Clamps c to the range spanned by a and b: for 5, -3 and 9 the result is 5.
int median(int a, int b, int c) {
  return a < b ? std::min(b, std::max(a, c)) : std::min(a, std::max(b, c));
}

const mvb_t zerovecb = {0, 0, 0, 0, 0, 0, 0};

// Not symmetric: a dir of -1 matches anything in b but not in a, so the argument order matters.
bool same_candidate(const mvb_t& a, const mvb_t& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.ref_idx0 == b.ref_idx0 && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.ref_idx1 == b.ref_idx1 && (a.dir == b.dir || b.dir == -1);
}

}  // namespace

mv_t get_mv_pred(int ypos, int xpos, int width, int height, int size,
                 const deblock_data_t* deblock_data) {
  const avail_t a = availability(ypos, xpos, width, height, size);
  const neighbours_t n = neighbours(ypos, xpos, width, size);
  const mv_t zero = {0, 0};
  // No block lies where no neighbour pattern fits; the zero vector keeps
  // the search defined should one ever do.
  if (!possible(a)) return zero;
  // Each availability pattern has its own three units, spread as widely as the coded neighbours
  // allow.
  int ia, ib, ic;
  if (a.up) {
    if (a.upright) {
      if (!a.left) {
        ia = n.up0, ib = n.up2, ic = n.upright;
      } else if (!a.downleft) {
        ia = n.up0, ib = n.upright, ic = n.left2;
      } else {
        ia = n.up0, ib = n.upright, ic = n.left0;
      }
    } else if (!a.left) {
      ia = n.up0, ib = n.up1, ic = n.up2;
    } else if (!a.downleft) {
      ia = n.upleft, ib = n.up2, ic = n.left2;
    } else {
      ia = n.up2, ib = n.left0, ic = n.downleft;
    }
  } else if (a.left) {
    if (!a.downleft) {
      ia = n.left0, ib = n.left1, ic = n.left2;
    } else {
      ia = n.left0, ib = n.left2, ic = n.downleft;
    }
  } else {
    return zero;
  }
  const mvb_t& va = deblock_data[ia].mvb;
  const mvb_t& vb = deblock_data[ib].mvb;
  const mvb_t& vc = deblock_data[ic].mvb;
  mv_t mvp;
  // Components are taken separately, so the result may be no neighbour's vector: (1, 4), (5, 2)
  // and (3, 9) give (3, 4). Reference indexes and the second vector play no part.
  mvp.x = (int16_t)median(va.x0, vb.x0, vc.x0);
  mvp.y = (int16_t)median(va.y0, vb.y0, vc.y0);
  return mvp;
}

int get_mv_merge(int yposY, int xposY, int width, int height, int size,
                 const deblock_data_t* deblock_data, mvb_t* mvb_skip) {
  const avail_t a = availability(yposY, xposY, width, height, size);
  const neighbours_t n = neighbours(yposY, xposY, width, size);
  // Blocks crossing the frame edge take the units inside the frame.
  const int left = yposY + size > height ? n.left0 : n.left2;
  // With width 200, a 64x64 block at xposY 192 would have up2 at unit column 63 of a 50-unit row,
  // which is a unit of the next row.
  const int up = xposY + size > width ? n.up0 : n.up2;
  const mvb_t first = a.left ? deblock_data[left].mvb : zerovecb;
  const mvb_t second =
      a.upright ? deblock_data[n.upright].mvb : (a.up ? deblock_data[up].mvb : zerovecb);
  // Slot 1 is written only when two candidates are returned.
  mvb_skip[0] = first;
  if (same_candidate(first, second)) return 1;
  mvb_skip[1] = second;
  return 2;
}

int get_mv_skip(int yposY, int xposY, int width, int height, int size,
                const deblock_data_t* deblock_data, mvb_t* mvb_skip) {
  if (size >= 64) return get_mv_merge(yposY, xposY, width, height, size, deblock_data, mvb_skip);
  // Only the zero vector; the merge candidates would go unread.
  mvb_skip[0] = zerovecb;
  return 1;
}

// Height comes before width here, unlike in the functions above.
void find_block_contexts(int ypos, int xpos, int height, int width, int size,
                         const deblock_data_t* deblock_data, block_context_t* block_context,
                         int enable) {
  // Blocks that merely touch the right or bottom frame edge also get -1.
  if (!enable || ypos <= 7 || xpos <= 7 || ypos + size >= height || xpos + size >= width) {
    block_context->split = -1;
    block_context->cbp = -1;
    block_context->index = -1;
    return;
  }
  const int stride = width / 4;
  const int index = (ypos / 4) * stride + xpos / 4;
  const deblock_data_t& left = deblock_data[index - 1];
  const deblock_data_t& up = deblock_data[index - stride];
  auto coded = [](const unit_cbp_t& c) { return c.y > 0 || c.u > 0 || c.v > 0; };
  const int split = (left.size < size) + (up.size < size);
  block_context->split = (int8_t)split;
  block_context->cbp = (int8_t)((left.cbp.y > 0) + (up.cbp.y > 0));
  // Ranges from 0 to 8. One smaller neighbour and two coded ones give 3 * 1 + 2 = 5. Chroma counts
  // as coded here, whereas cbp looks at luma only.
  block_context->index = (int8_t)(3 * split + coded(left.cbp) + coded(up.cbp));
}

}  // namespace vuro
