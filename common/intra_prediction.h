// Neighbour availability and intra prediction of square blocks from the
// reconstruction of the current frame.
#ifndef VURO_INTRA_PREDICTION_H
#define VURO_INTRA_PREDICTION_H

#include <cstdint>

#include "common/common_block.h"

namespace vuro {

// Availability of a block's neighbours, in luma samples of the frame. The
// quarters of a split block are coded top-left, bottom-left, top-right,
// bottom-right, so a neighbour only counts once its quarter is coded.
// Inline: the vector predictors of every block call them.
inline int get_left_available(int ypos, int xpos, int size, int width) { return xpos > 0; }

inline int get_up_available(int ypos, int xpos, int size, int width) { return ypos > 0; }

// The size samples right of the row above are reconstructed; width is the
// luma frame width.
inline int get_upright_available(int ypos, int xpos, int size, int width) {
  int avail = ypos > 0 && xpos + size < width;
  // The upper right is a later quarter at these positions.
  if (size == 32) {
    if (ypos % 64 == 32) return 0;
  } else if (size == 16) {
    if (ypos % 32 == 16 || (ypos % 64 == 32 && xpos % 32 == 16)) return 0;
  } else if (size == 8) {
    if (ypos % 16 == 8 || (ypos % 32 == 16 && xpos % 16 == 8) ||
        (ypos % 64 == 32 && xpos % 32 == 24))
      return 0;
  }
  return avail;
}

// The size samples below the left column belong to a coded block; height is
// the luma frame height.
inline int get_downleft_available(int ypos, int xpos, int size, int height) {
  int avail = xpos > 0 && ypos + size < height;
  // Below the left column lies the next superblock row or a later quarter.
  if (size == 64) return 0;
  if (size == 32) {
    if (ypos % 64 == 32) return 0;
  } else if (size == 16) {
    if (ypos % 64 == 48 || (ypos % 64 == 16 && xpos % 32 == 16)) return 0;
  } else if (size == 8) {
    if (ypos % 64 == 56 || (ypos % 16 == 8 && xpos % 16 == 8) ||
        (ypos % 64 == 24 && xpos % 32 == 16))
      return 0;
  }
  return avail;
}

// Predicts a size x size block (pitch size) at (ypos, xpos) of one plane of
// the frame being reconstructed (pitch stride, no margin). Chroma is called
// with half position and size and the flag computed from luma.
void get_intra_prediction(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                          uint8_t* pblock, intra_mode_t intra_mode, int upright_available);

// The edges of one block that every mode reads: a block that tries several
// modes takes them once. get_intra_edges with the arguments of
// get_intra_prediction, then predict_intra_from_edges, predicts as it does;
// the smoothed edges are made when a mode first needs them (the plane must
// be the same then).
struct intra_edges_t {
  const uint8_t* rec;
  int ypos, xpos, stride, size, upright;
  aligned_buf<uint16_t, 64> ver, hor;  // the row above, the left column (128 where missing)
  int corner;
  bool have_left, have_right;       // vf, hf and cf made; urf made
  aligned_buf<uint8_t, 64> vf, hf;  // both smoothed, for the modes from the upper left
  int cf;                           // and their smoothed corner
  aligned_buf<uint8_t, 128> urf;    // the row above and its continuation, smoothed
};
void get_intra_edges(const uint8_t* rec, int ypos, int xpos, int stride, int size, int upright_available,
                     intra_edges_t* edges);
void predict_intra_from_edges(intra_edges_t* edges, intra_mode_t intra_mode, uint8_t* pblock);

void get_dc_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock);
void get_hor_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock);
void get_ver_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock);
void get_planar_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock);
void get_upleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock);
void get_upupleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                       uint8_t* pblock);
void get_upleftleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                         uint8_t* pblock);
void get_downleftleft_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                           uint8_t* pblock);
void get_upright_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size, uint8_t* pblock,
                      int upright_available);
void get_upupright_pred(const uint8_t* rec, int ypos, int xpos, int stride, int size,
                        uint8_t* pblock, int upright_available);

// Kernels: planar prediction from the top row ver and the left column hor
// (size entries each, 0..255) and the corner c: pblock[i * size + j] =
// clip255(hor[i] + ver[j] - c).
struct intra_dsp_t {
  void (*planar)(const uint16_t* ver, const uint16_t* hor, int c, int size, uint8_t* pblock);
};
const intra_dsp_t& intra_dsp();

void intra_planar_c(const uint16_t* ver, const uint16_t* hor, int c, int size, uint8_t* pblock);
#if defined(__x86_64__) || defined(__i386__)
// A row a step in 16-bit lanes, the clip by the pack; chosen with AVX2.
void intra_planar_avx2(const uint16_t* ver, const uint16_t* hor, int c, int size, uint8_t* pblock);
#endif

}  // namespace vuro

#endif
