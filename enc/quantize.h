// Dead-zone scalar quantiser of one transform block, with the optional
// rate-distortion choice of where the block ends.
#ifndef VURO_ENC_QUANTIZE_H
#define VURO_ENC_QUANTIZE_H

#include <cstdint>

#include "common/common_block.h"

namespace vuro {

// Base Lagrange multiplier of each QP.
extern const double squared_lambda_QP[52];

// Quantises the top-left min(size, 16) square of coeff (row stride size)
// into the same area of coeffq; the rest of coeffq is left as it is.
// frame_type I_FRAME selects the intra offsets; chroma_flag 1 for U and V;
// rdoq turns on the rate-distortion step. Returns 1 if any level is nonzero.
// side, when given, is set to the side of the smallest top-left square that
// holds every nonzero level (0 for none); bits, when given, to the length
// write_coeff gives the levels (0 for none).
int quantize(const int16_t* coeff, int16_t* coeffq, int qp, int size, int frame_type, int chroma_flag,
             int rdoq, int* side = nullptr, int* bits = nullptr);

// Offset in a block of row stride size of scan positions 0..n-1 of its
// top-left qsize x qsize square.
void scan_offsets(int qsize, int size, int n, int* off);
// All qsize x qsize of them for the regular shapes (qsize = min(size, 16)
// and size 4 to 64), else null.
const int* scan_offset_table(int qsize, int size);

// True when transform(residual, size, fast) of a residual whose sum of
// squares is ssd gives quantize nothing to code (every level zero, with or
// without rdoq): a bound on every coefficient through the transform's row
// norms and roundings lies below the smallest value that takes a level.
bool quantizes_to_zero(uint32_t ssd, int size, int fast, int qp, int frame_type);
// The bound itself, which holds for every ssd up to a largest one (-1 for
// none): zero_ssd_limit, read from a table by block kind and QP.
bool quantizes_to_zero_bound(uint32_t ssd, int size, int fast, int qp, int frame_type);

namespace detail {
// By intra, fast, log2 size - 2 and qp, in that order.
constexpr int zero_ssd_entries = 2 * 2 * 5 * 52;
constexpr int zero_ssd_index(int intra, int fast, int l, int qp) { return ((intra * 2 + fast) * 5 + l) * 52 + qp; }
// The largest ssd of each kind that quantizes_to_zero_bound passes (-1: none).
struct zero_ssd_table_t {
  int64_t max_ssd[zero_ssd_entries];
  constexpr zero_ssd_table_t();
};
extern const zero_ssd_table_t zero_ssd_table;
int64_t zero_ssd_limit_any(int size, int fast, int qp, int frame_type);
}  // namespace detail

// Inline: every coded block asks it once per plane or quarter.
inline int64_t zero_ssd_limit(int size, int fast, int qp, int frame_type) {
  const int L = size > 0 ? __builtin_ctz((unsigned)size) : 0;
  if (qp < 0 || qp > 51 || L < 2 || L > 6 || (4 << (L - 2)) != size)
    return detail::zero_ssd_limit_any(size, fast, qp, frame_type);
  // Below 32 the reduced transform is not taken.
  const int f = fast && size >= 32;
  return detail::zero_ssd_table.max_ssd[detail::zero_ssd_index(frame_type == I_FRAME, f, L - 2, qp)];
}

}  // namespace vuro

#endif
