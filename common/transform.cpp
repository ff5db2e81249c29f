/*
 * Computes the separable forward and inverse transforms as two one-dimensional passes with a
 * rounding shift after each. The templates fix block size and number of frequencies at compile
 * time, and their instances fill a table indexed by log2(size) - 2, which the AVX2 setup may then
 * change. The public functions look up that table for the calling thread; the inverse ones also
 * choose how many coefficients to read. The shifts are matched so that a flat residual v becomes a
 * DC of 128v in every size and comes back as v.
 */
#include "common/transform.h"

#include "common/common_block.h"
#include "common/simd.h"
#include "common/transform_matrix.h"
#include "common/transform_simd.h"

namespace vuro {

namespace {

using namespace xform_detail;

// Entry k, n of the N-point matrix.
template <int N>
constexpr int coef(int k, int n) {
  // The one 64-point matrix serves all sizes: entry 1, 0 of the 4-point matrix is row 16, column 0
  // here, which is 83.
  return mat64.m[k * (64 / N)][n];
}

// Forward one-dimensional even/odd decomposition: y[k] = sum_n M[k][n] x[n]
// for k < K, exact in 32 bits. Even rows are symmetric and form the
// half-size matrix, odd rows are antisymmetric.
template <int N, int K>
inline void transform_1d_fwd(const int32_t* x, int32_t* y) {
  if constexpr (N == 4) {
    for (int k = 0; k < K; k++) {
      int32_t s = 0;
      for (int n = 0; n < 4; n++) s += coef<4>(k, n) * x[n];
      y[k] = s;
    }
  } else {
    constexpr int H = N / 2;
    // The even outputs need only KE rows of the half-size transform, so the work shrinks with K as
    // well as N: 64 points with K = 16 recurse as 32/8, 16/4, 8/2 and 4/1.
    constexpr int KE = (K + 1) / 2;
    int32_t e[H], o[H], ye[KE];
    for (int n = 0; n < H; n++) {
      e[n] = x[n] + x[N - 1 - n];
      o[n] = x[n] - x[N - 1 - n];
    }
    transform_1d_fwd<H, KE>(e, ye);
    for (int j = 0; j < KE; j++) y[2 * j] = ye[j];
    for (int k = 1; k < K; k += 2) {
      int32_t s = 0;
      for (int n = 0; n < H; n++) s += coef<N>(k, n) * o[n];
      y[k] = s;
    }
  }
}

// Inverse one-dimensional even/odd decomposition: y[n] = sum_{k<K} M[k][n]
// x[k] for all n < N, exact in 32 bits.
template <int N, int K>
inline void transform_1d_inv(const int32_t* x, int32_t* y) {
  // Ends the recursion when only the first input is left, as for 64 points with K = 4, which go
  // through 32/2 to 16/1. The split below would have no odd input then.
  if constexpr (K == 1) {
    for (int n = 0; n < N; n++) y[n] = coef<N>(0, n) * x[0];
  } else if constexpr (N == 4) {
    for (int n = 0; n < 4; n++) {
      int32_t s = 0;
      for (int k = 0; k < K; k++) s += coef<4>(k, n) * x[k];
      y[n] = s;
    }
  } else {
    constexpr int H = N / 2;
    constexpr int KE = (K + 1) / 2;
    constexpr int KO = K / 2;
    static_assert(KO > 0, "odd part needs an input");
    int32_t xe[KE], xo[KO], e[H];
    for (int j = 0; j < KE; j++) xe[j] = x[2 * j];
    for (int j = 0; j < KO; j++) xo[j] = x[2 * j + 1];
    transform_1d_inv<H, KE>(xe, e);
    for (int n = 0; n < H; n++) {
      int32_t o = 0;
      for (int j = 0; j < KO; j++) o += coef<N>(2 * j + 1, n) * xo[j];
      // Even rows repeat in the mirrored half and odd rows change sign there, so one pair e, o
      // gives both outputs.
      y[n] = e[n] + o;
      y[N - 1 - n] = e[n] - o;
    }
  }
}

// Two passes over a P x P input X (row stride P), Q frequencies each; the
// first-pass values are kept in 16 bits (their range allows it).
template <int S, int P, int Q>
void forward_2d(const int32_t* X, int16_t* coeff, int s1, int s2) {
  // Stored by frequency first, so the second pass reads the P values of one horizontal frequency
  // in sequence. Residuals of 255 throughout give at most 16320 after the first shift, in every
  // size and also in the fast mode, which leaves room in 16 bits.
  aligned_buf<int16_t, Q * P> t;  // t[k * P + r]
  int32_t y[Q], col[P];
  const int32_t r1 = 1 << (s1 - 1), r2 = 1 << (s2 - 1);
  for (int r = 0; r < P; r++) {
    transform_1d_fwd<P, Q>(X + r * P, y);
    for (int k = 0; k < Q; k++) t[k * P + r] = (int16_t)((y[k] + r1) >> s1);
  }
  for (int k = 0; k < Q; k++) {
    for (int r = 0; r < P; r++) col[r] = t[k * P + r];
    transform_1d_fwd<P, Q>(col, y);
    // The stride is S, not Q, so coefficients outside the top-left Q x Q keep whatever the caller
    // had there.
    for (int k2 = 0; k2 < Q; k2++) coeff[k2 * S + k] = (int16_t)((y[k2] + r2) >> s2);
  }
}

// Sums of g x g groups of the S x S block, giving a (S/g) x (S/g) input.
template <int S, int G>
void reduce_groups(const int16_t* block, int32_t* X) {
  constexpr int P = S / G;
  for (int r = 0; r < P; r++) {
    for (int c = 0; c < P; c++) {
      int32_t s = 0;
      for (int a = 0; a < G; a++)
        for (int b = 0; b < G; b++) s += block[(G * r + a) * S + G * c + b];
      X[r * P + c] = s;
    }
  }
}

template <int S>
void forward_plain(const int16_t* block, int16_t* coeff, int fast) {
  constexpr int L = S == 4 ? 2 : S == 8 ? 3 : S == 16 ? 4 : S == 32 ? 5 : 6;
  constexpr int Q = S < 16 ? S : 16;
  if constexpr (S >= 32) {
    if (fast) {
      aligned_buf<int32_t, 256> X;
      reduce_groups<S, S / 16>(block, X.get());
      // The first shift makes up for the summed groups: for S = 32 a flat v gives 4v * 64 * 16 >>
      // 6 = 64v, the same as 64 * 32 * v >> 5 in the full transform. For S = 64 the groups hold
      // 16v, hence a shift of 8.
      forward_2d<S, 16, 16>(X.get(), coeff, S == 32 ? 6 : 8, 9);
      return;
    }
  }
  aligned_buf<int32_t, S * S> X;
  for (int i = 0; i < S * S; i++) X[i] = block[i];
  forward_2d<S, S, Q>(X.get(), coeff, L, L + 5);
}

// K x K nonzero inputs at the top left of an N x N coefficient block.
template <int N, int K>
void inverse_plain(const int16_t* coeff, int16_t* block) {
  aligned_buf<int16_t, N * K> t;  // t[r * K + c]
  int32_t x[K], y[N];
  for (int c = 0; c < K; c++) {
    for (int k = 0; k < K; k++) x[k] = coeff[k * N + c];
    transform_1d_inv<N, K>(x, y);
    // This clamp is part of the result, not just protection for the narrow store: inverse_dc
    // applies the same one, so the DC shortcut agrees with the full transform for large
    // coefficients.
    for (int r = 0; r < N; r++) t[r * K + c] = (int16_t)clip3(-32768, 32767, (y[r] + 64) >> 7);
  }
  for (int r = 0; r < N; r++) {
    for (int k = 0; k < K; k++) x[k] = t[r * K + k];
    transform_1d_inv<N, K>(x, y);
    for (int c = 0; c < N; c++) block[r * N + c] = (int16_t)((y[c] + 2048) >> 12);
  }
}

// The lists follow the field order of transform_dsp_t: forward, inverse, inverse_4x4, inverse_8x8.
// Where a block is smaller than the named square, its full inverse stands in, so each index is
// callable.
constexpr transform_dsp_t transform_plain = {
    {forward_plain<4>, forward_plain<8>, forward_plain<16>, forward_plain<32>, forward_plain<64>},
    {inverse_plain<4, 4>, inverse_plain<8, 8>, inverse_plain<16, 16>, inverse_plain<32, 16>,
     inverse_plain<64, 16>},
    {inverse_plain<4, 4>, inverse_plain<8, 4>, inverse_plain<16, 4>, inverse_plain<32, 4>,
     inverse_plain<64, 4>},
    {inverse_plain<4, 4>, inverse_plain<8, 8>, inverse_plain<16, 8>, inverse_plain<32, 8>,
     inverse_plain<64, 8>}};

}  // namespace

const int16_t (&g1mat_hevc)[4][4] = mat4.m;
const int16_t (&g2mat_hevc)[8][8] = mat8.m;
const int16_t (&g3mat_hevc)[16][16] = mat16.m;
const int16_t (&g4mat_hevc)[32][32] = mat32.m;
const int16_t (&g5mat_hevc)[64][64] = mat64.m;
const int16_t* const transform_table[5] = {&mat4.m[0][0], &mat8.m[0][0], &mat16.m[0][0], &mat32.m[0][0],
                                           &mat64.m[0][0]};

namespace {
void transform_dsp_fill(transform_dsp_t& t, unsigned flags) {
  // The plain forms go in first, so an entry the vector setup leaves alone still has a valid
  // function.
  t = transform_plain;
  if (flags & CPU_AVX2) transform_dsp_init_avx2(t);
}
}  // namespace

const transform_dsp_t& transform_dsp() { return dsp_select<transform_dsp_t, transform_dsp_fill>(); }

void transform(const int16_t* block, int16_t* coeff, int size, int fast) {
  transform_dsp().forward[log2i((uint32_t)size) - 2](block, coeff, fast);
}

int check_nz_area(const int16_t* coeff, int size) {
  bool beyond_dc = false, beyond4 = false, beyond8 = false;
  for (int r = 0; r < size; r++) {
    for (int c = 0; c < size; c++) {
      if (!coeff[r * size + c]) continue;
      if (r >= 8 || c >= 8) beyond8 = true;
      if (r >= 4 || c >= 4) beyond4 = true;
      if (r || c) beyond_dc = true;
    }
  }
  // An all-zero block also ends here. Size 4 then reports COEFF_ALL for anything beyond DC, and
  // size 8 never does: a coefficient at row 5 gives COEFF_8x8_ONLY.
  if (!beyond_dc) return COEFF_DC_ONLY;
  if (size == 4) return COEFF_ALL;
  if (!beyond4) return COEFF_4x4_ONLY;
  if (size == 8 || !beyond8) return COEFF_8x8_ONLY;
  return COEFF_ALL;
}

void inverse_transform(const int16_t* coeff, int16_t* block, int size) {
  const int i = (int)log2i((uint32_t)size) - 2;
  // Only 8x8 and 16x16 blocks are scanned for the smaller form; it changes the amount of work, not
  // the residual.
  if ((size == 8 || size == 16) && check_nz_area(coeff, size) == COEFF_4x4_ONLY)
    transform_dsp().inverse_4x4[i](coeff, block);
  else
    transform_dsp().inverse[i](coeff, block);
}

void inverse_transform_area(const int16_t* coeff, int16_t* block, int size, int n) {
  const int i = (int)log2i((uint32_t)size) - 2;
  // Relies on the caller's n instead of scanning: 4, 8 and 16 select the forms that read 4, 8 and
  // 16 rows and columns.
  if (n <= 4)
    transform_dsp().inverse_4x4[i](coeff, block);
  else if (n <= 8)
    transform_dsp().inverse_8x8[i](coeff, block);
  else
    transform_dsp().inverse[i](coeff, block);
}

}  // namespace vuro
