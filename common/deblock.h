// Deblocking filter: smooths block and transform edges of a finished
// reconstruction, luma and chroma by separate rules.
#ifndef VURO_DEBLOCK_H
#define VURO_DEBLOCK_H

#include <cstdint>

#include "common/common_block.h"
#include "common/common_frame.h"

namespace vuro {

// Indexed by QP 0..51.
extern const uint8_t beta_table[52];
// Indexed by QP; entries 52..55 are never reached.
extern const uint8_t tc_table[56];

struct deblock_code_t;

// Line filters across one edge. q0 points at the first sample after the
// edge; step is the distance between samples across the edge, pitch the
// distance between the lines; n lines are filtered.
struct deblock_dsp_t {
  void (*luma_lines)(uint8_t* q0, int step, int pitch, int n, int tc);
  void (*chroma_lines)(uint8_t* q0, int step, int pitch, int n, int tc);
  // A whole horizontal luma edge: q0 is the first sample below it at the
  // left of the first of n 8-sample segments (rows stride apart); side
  // has a byte per 4-sample half of each segment, nonzero where the side
  // information filters that half. A segment whose activity over its
  // columns 2 and 5 reaches beta stays as it is.
  void (*luma_row)(uint8_t* q0, int stride, const uint8_t* side, int n, int beta, int tc);
  // The same for a chroma plane: n 4-sample segments, a side byte each,
  // nonzero where the segment is filtered.
  void (*chroma_row)(uint8_t* q0, int stride, const uint8_t* side, int n, int tc);
  // The vertical luma edges of one band of 8 lines: q0 is the band's first
  // line at column 0, cols[k] the column right of edge k, side[2k] and
  // side[2k + 1] nonzero where the side information filters the upper and
  // the lower 4 lines. An edge whose activity over its lines 2 and 5
  // reaches beta stays as it is.
  void (*luma_cols)(uint8_t* q0, int stride, const int* cols, const uint8_t* side, int n, int beta, int tc);
  // One block's units: rows x cols of them from base and cbase (cbase
  // may be null: the codes are left out), units_w apart; unit (m, n) gets quarter[2 * (m >= half) +
  // (n >= half)] and its code alike.
  void (*store_units)(struct deblock_data_t* base, struct deblock_code_t* cbase, int units_w,
                      const struct deblock_data_t quarter[4], const struct deblock_code_t qcode[4], int half, int rows,
                      int cols);
};
const deblock_dsp_t& deblock_dsp();

void deblock_luma_lines_c(uint8_t* q0, int step, int pitch, int n, int tc);
void deblock_chroma_lines_c(uint8_t* q0, int step, int pitch, int n, int tc);
void deblock_luma_row_c(uint8_t* q0, int stride, const uint8_t* side, int n, int beta, int tc);
void deblock_chroma_row_c(uint8_t* q0, int stride, const uint8_t* side, int n, int tc);
void deblock_luma_cols_c(uint8_t* q0, int stride, const int* cols, const uint8_t* side, int n, int beta, int tc);
void deblock_store_units_c(deblock_data_t* base, deblock_code_t* cbase, int units_w, const deblock_data_t quarter[4],
                           const deblock_code_t qcode[4], int half, int rows, int cols);
#if defined(__x86_64__) || defined(__i386__)
// Two records per 32-byte store, 8 or 4 codes per store.
void deblock_store_units_avx2(deblock_data_t* base, deblock_code_t* cbase, int units_w, const deblock_data_t quarter[4],
                              const deblock_code_t qcode[4], int half, int rows, int cols);
// Four segments (32 samples) a step, the decisions included; the rest of
// the edge by the plain form. Chosen when the CPU has AVX2.
void deblock_luma_row_avx2(uint8_t* q0, int stride, const uint8_t* side, int n, int beta, int tc);
// Two edges (16 lines) a step, the decisions included.
void deblock_luma_cols_avx2(uint8_t* q0, int stride, const int* cols, const uint8_t* side, int n, int beta, int tc);
// Eight segments (32 samples) a step, the rest by the plain form.
void deblock_chroma_row_avx2(uint8_t* q0, int stride, const uint8_t* side, int n, int tc);
// Vector forms for four lines (luma: four or eight) with samples or lines
// one byte apart; other layouts take the plain path. Chosen when the CPU
// has SSE4.1.
void deblock_luma_lines_sse41(uint8_t* q0, int step, int pitch, int n, int tc);
void deblock_chroma_lines_sse41(uint8_t* q0, int step, int pitch, int n, int tc);
#endif

// Filters the luma plane of rec in place with the frame QP. width and
// height are multiples of 8; deblock_data holds (height/4) x (width/4)
// records of the finished frame. Stops through fatalerror for qp > 51.
void deblock_frame_y(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                     uint8_t qp);

// Filters both chroma planes; qp is chroma_qp[frame QP], width and height
// are the luma dimensions.
void deblock_frame_uv(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                      uint8_t qp);

// What the edge decisions need of one unit, 4 bytes instead of a whole
// record, so that they read a small array that stays in cache.
struct deblock_code_t {
  uint8_t flags;   // DEBLOCK_STRONG, DEBLOCK_INTRA
  uint8_t size_v;  // block size for vertical edges, halved by a split across them
  uint8_t size_h;  // the same for horizontal edges
  uint8_t size;    // block size as recorded (chroma edges)
};
constexpr uint8_t DEBLOCK_STRONG = 1;  // a vector component beyond 3, intra, or luma coefficients
constexpr uint8_t DEBLOCK_INTRA = 2;

// Both of the above with the frame QP (chroma_qp[qp] for chroma). codes,
// when given, are the units' codes as record_deblock_data left them;
// otherwise they are made from deblock_data.
void deblock_frame(yuv_frame_t* rec, const deblock_data_t* deblock_data, const deblock_code_t* codes, int width,
                   int height, uint8_t qp);

// deblock_frame over the lines [y0, y1) (multiples of 8, or height): their
// vertical edges and the horizontal edges between y0 and y1, which change
// up to two lines above y0 and read none from y1 on. Called for consecutive
// ranges top to bottom, it gives deblock_frame's result.
void deblock_rows(yuv_frame_t* rec, const deblock_code_t* codes, int width, int height, uint8_t qp, int y0, int y1);

// The codes of the units of lines [y0, y1) (multiples of 4) from their
// records, at their places in the (height/4) x (width/4) array codes.
void deblock_codes(const deblock_data_t* deblock_data, int width, int y0, int y1, deblock_code_t* codes);

// Records one coded block's side information: one entry per visible 4x4
// unit of the (height/4) x (width/4) array, vectors taken from the quarter
// of the block the unit lies in; and the units' codes when codes is given.
void record_deblock_data(deblock_data_t* deblock_data, int width, const block_pos_t& bp,
                         const pred_data_t& pd, const cbp_t& cbp, bool tb_split,
                         deblock_code_t* codes = nullptr);

// The left rule of the first superblock row lands half a frame away: in
// the top 32 lines on units the frame has not coded yet (there the
// previous frame's records must stand), past the row's end on any unit of
// lines 32 to 35. Elsewhere parsing reads only edges of blocks it has coded.
constexpr int SIDE_INFO_READ_AHEAD_LINES = 36;

// The same where a later block's neighbour rules and the low-pass filter
// flags can read (the bottom row and right column of a block, the top left
// unit of a superblock, every unit of the top 36 lines): enough for
// parsing, which then leaves the codes to record_deblock_codes.
void record_deblock_edges(deblock_data_t* deblock_data, int width, const block_pos_t& bp, const pred_data_t& pd,
                          const cbp_t& cbp, bool tb_split);

// Only the units' codes of a block, as record_deblock_data makes them.
void record_deblock_codes(deblock_code_t* codes, int width, const block_pos_t& bp, const pred_data_t& pd,
                          const cbp_t& cbp, bool tb_split);

}  // namespace vuro

#endif
