#include "common/transform_simd.h"

#include <immintrin.h>

#include <cstring>

#include "common/transform_matrix.h"

namespace vuro {

namespace {

using namespace xform_detail;

#define VURO_AVX2 __attribute__((target("avx2")))

// The N-point matrix and its transpose as arrays (for tables made at
// compile time) and as row-major pointers.
template <int N, bool Transposed = false>
constexpr const auto& mat_rows() {
  if constexpr (N == 4) return Transposed ? mat4t.m : mat4.m;
  else if constexpr (N == 8) return Transposed ? mat8t.m : mat8.m;
  else if constexpr (N == 16) return Transposed ? mat16t.m : mat16.m;
  else if constexpr (N == 32) return Transposed ? mat32t.m : mat32.m;
  else return Transposed ? mat64t.m : mat64.m;
}
template <int N>
constexpr const int16_t* mat() {
  return &mat_rows<N>()[0][0];
}
template <int N>
constexpr const int16_t* mat_t() {
  return &mat_rows<N, true>()[0][0];
}

// The rows of D in pairs: (D[2p][j], D[2p+1][j]) side by side, as matmul
// multiplies them. Made at compile time for the constant matrices.
template <int K, int J>
struct pairs_t {
  int16_t v[K * J];
  template <int R, int C>
  constexpr explicit pairs_t(const int16_t (&D)[R][C]) : v() {
    static_assert(K <= R && J <= C, "shape");
    for (int p = 0; p < K / 2; p++)
      for (int j = 0; j < J; j++) {
        v[2 * (p * J + j)] = D[2 * p][j];
        v[2 * (p * J + j) + 1] = D[2 * p + 1][j];
      }
  }
};

template <int I, int K, int J>
VURO_AVX2 void matmul_pairs(const int16_t* W, int ws, const int16_t* pairs, int16_t* out, int os, int shift);

// out[i][j] = sat16((sum_k W[i][k] D[k][j] + 2^(shift-1)) >> shift) for
// i < I, k < K, j < J. madd sums the products of neighbouring k in 32
// bits, so the sum is exact; saturation is the inverse's vertical clamp
// and never acts elsewhere. K is even, J a multiple of 4.
template <int I, int K, int J>
VURO_AVX2 void matmul(const int16_t* W, int ws, const int16_t* D, int ds, int16_t* out, int os, int shift) {
  static_assert(K % 2 == 0 && J % 4 == 0, "shape");
  alignas(32) int16_t pairs[K * J];  // (D[2p][j], D[2p+1][j]) side by side
  for (int p = 0; p < K / 2; p++) {
    const int16_t* d0 = D + 2 * p * ds;
    const int16_t* d1 = d0 + ds;
    for (int j = 0; j < J; j += 4) {
      __m128i a = _mm_loadl_epi64((const __m128i*)(d0 + j));
      __m128i b = _mm_loadl_epi64((const __m128i*)(d1 + j));
      _mm_storeu_si128((__m128i*)(pairs + 2 * (p * J + j)), _mm_unpacklo_epi16(a, b));
    }
  }
  matmul_pairs<I, K, J>(W, ws, pairs, out, os, shift);
}

// matmul with D given in pairs.
template <int I, int K, int J>
VURO_AVX2 void matmul_pairs(const int16_t* W, int ws, const int16_t* pairs, int16_t* out, int os, int shift) {
  static_assert(K % 2 == 0 && J % 4 == 0, "shape");
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m256i rnd = _mm256_set1_epi32(1 << (shift - 1));
  for (int i = 0; i < I; i++) {
    const int16_t* w = W + i * ws;
    int32_t wp[K / 2];
    std::memcpy(wp, w, sizeof(wp));
    int j = 0;
    for (; j + 8 <= J; j += 8) {
      __m256i acc = rnd;
      for (int p = 0; p < K / 2; p++) {
        __m256i d = _mm256_loadu_si256((const __m256i*)(pairs + 2 * (p * J + j)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, _mm256_set1_epi32(wp[p])));
      }
      acc = _mm256_sra_epi32(acc, sh);
      __m128i r = _mm_packs_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      _mm_storeu_si128((__m128i*)(out + i * os + j), r);
    }
    if (j < J) {
      __m128i acc = _mm256_castsi256_si128(rnd);
      for (int p = 0; p < K / 2; p++) {
        __m128i d = _mm_loadu_si128((const __m128i*)(pairs + 2 * (p * J + j)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(d, _mm_set1_epi32(wp[p])));
      }
      acc = _mm_sra_epi32(acc, sh);
      _mm_storel_epi64((__m128i*)(out + i * os + j), _mm_packs_epi32(acc, acc));
    }
  }
}

// Rows of the first 16 of the N-point matrix are symmetric about the middle
// for even k and antisymmetric for odd k.
template <int N>
constexpr bool rows_mirrored() {
  const hevc_matrix_t<N> a;
  for (int k = 0; k < (N < 16 ? N : 16); k++)
    for (int n = 0; n < N / 2; n++)
      if (a.m[k][N - 1 - n] != (k & 1 ? -a.m[k][n] : a.m[k][n])) return false;
  return true;
}
// Largest sum of magnitudes over the first 16 rows: row 0, 64 N.
template <int N>
constexpr int largest_row_sum() {
  const hevc_matrix_t<N> a;
  int best = 0;
  for (int k = 0; k < (N < 16 ? N : 16); k++) {
    int s = 0;
    for (int n = 0; n < N; n++) s += a.m[k][n] < 0 ? -a.m[k][n] : a.m[k][n];
    best = s > best ? s : best;
  }
  return best;
}
static_assert(rows_mirrored<8>() && rows_mirrored<16>() && rows_mirrored<32>() && rows_mirrored<64>(), "symmetry");
// The first pass's outputs are (sum + 2^(s1-1)) >> s1 with s1 = log2 N for
// residuals within +-255 and with s1 = log2 N + 2 (32) or + 4 (64, P = 16)
// for the reduced transforms' sums of 4 or 16 of them: within +-16320, so
// the sum or difference of two fits 16 bits.
static_assert((255 * largest_row_sum<8>() + 4) >> 3 <= 16383 && (255 * largest_row_sum<16>() + 8) >> 4 <= 16383 &&
                  (4 * 255 * largest_row_sum<16>() + 32) >> 6 <= 16383 &&
                  (16 * 255 * largest_row_sum<16>() + 128) >> 8 <= 16383 &&
                  (255 * largest_row_sum<32>() + 16) >> 5 <= 16383 && (255 * largest_row_sum<64>() + 32) >> 6 <= 16383,
              "first-pass range");

// Two rows of 16 as matmul's pairs: (r0[j], r1[j]) for j = 0..15.
VURO_AVX2 inline void pair_rows(__m256i r0, __m256i r1, int16_t* out) {
  const __m256i lo = _mm256_unpacklo_epi16(r0, r1), hi = _mm256_unpackhi_epi16(r0, r1);
  _mm256_store_si256((__m256i*)out, _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_store_si256((__m256i*)(out + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Second pass coeff = M T^T over P first-pass rows tt (Q = 16 columns) of
// residuals: the even frequencies take the sums of mirrored rows, the odd
// ones their differences, half the products for the same exact sums.
template <int S, int P>
VURO_AVX2 void second_pass_mirrored(const int16_t* tt, int16_t* coeff, int s2) {
  constexpr int H = P / 2;
  // The sums and differences go straight into matmul's pairs of rows.
  alignas(32) int16_t e[H * 16], o[H * 16];
  for (int r = 0; r < H; r += 2) {
    const __m256i a0 = _mm256_load_si256((const __m256i*)(tt + r * 16));
    const __m256i b0 = _mm256_load_si256((const __m256i*)(tt + (P - 1 - r) * 16));
    const __m256i a1 = _mm256_load_si256((const __m256i*)(tt + (r + 1) * 16));
    const __m256i b1 = _mm256_load_si256((const __m256i*)(tt + (P - 2 - r) * 16));
    pair_rows(_mm256_add_epi16(a0, b0), _mm256_add_epi16(a1, b1), e + r * 16);
    pair_rows(_mm256_sub_epi16(a0, b0), _mm256_sub_epi16(a1, b1), o + r * 16);
  }
  matmul_pairs<8, H, 16>(mat<P>(), 2 * P, e, coeff, 2 * S, s2);
  matmul_pairs<8, H, 16>(mat<P>() + P, 2 * P, o, coeff + S, 2 * S, s2);
}

// The same for the 8-point transform, whose rows of 8 take 128-bit halves.
template <int S>
VURO_AVX2 void second_pass_mirrored8(const int16_t* tt, int16_t* coeff, int s2) {
  alignas(32) int16_t e[4 * 8], o[4 * 8];
  for (int r = 0; r < 4; r += 2) {
    const __m128i a0 = _mm_load_si128((const __m128i*)(tt + r * 8));
    const __m128i b0 = _mm_load_si128((const __m128i*)(tt + (7 - r) * 8));
    const __m128i a1 = _mm_load_si128((const __m128i*)(tt + (r + 1) * 8));
    const __m128i b1 = _mm_load_si128((const __m128i*)(tt + (6 - r) * 8));
    const __m128i e0 = _mm_add_epi16(a0, b0), e1 = _mm_add_epi16(a1, b1);
    const __m128i o0 = _mm_sub_epi16(a0, b0), o1 = _mm_sub_epi16(a1, b1);
    _mm_store_si128((__m128i*)(e + r * 8), _mm_unpacklo_epi16(e0, e1));
    _mm_store_si128((__m128i*)(e + r * 8 + 8), _mm_unpackhi_epi16(e0, e1));
    _mm_store_si128((__m128i*)(o + r * 8), _mm_unpacklo_epi16(o0, o1));
    _mm_store_si128((__m128i*)(o + r * 8 + 8), _mm_unpackhi_epi16(o0, o1));
  }
  matmul_pairs<4, 4, 8>(mat<8>(), 16, e, coeff, 2 * S, s2);
  matmul_pairs<4, 4, 8>(mat<8>() + 8, 16, o, coeff + S, 2 * S, s2);
}

// The transposed P-point matrix's first Q columns in pairs, for the first
// pass.
template <int P, int Q>
struct forward_pairs_t {
  static constexpr pairs_t<P, Q> v{mat_rows<P, true>()};
};

// First pass T^T = X M^T (P x Q), second pass coeff = M T^T.
template <int S, int P, int Q>
VURO_AVX2 void forward_2d(const int16_t* X, int xs, int16_t* coeff, int s1, int s2) {
  alignas(32) int16_t tt[P * Q];
  matmul_pairs<P, P, Q>(X, xs, forward_pairs_t<P, Q>::v.v, tt, Q, s1);
  if constexpr (Q == 16)
    second_pass_mirrored<S, P>(tt, coeff, s2);
  else if constexpr (P == 8)
    second_pass_mirrored8<S>(tt, coeff, s2);
  else
    matmul<Q, P, Q>(mat<P>(), P, tt, Q, coeff, S, s2);
}

// The first Q rows of the N-point matrix split by the parity of the row,
// transposed and over the first N / 2 columns: e[k][j] = M[2j][k] and
// o[k][j] = M[2j + 1][k]. Row r is symmetric about the middle for even r
// and antisymmetric for odd r, so X M^T takes the sums and differences of
// each input row's mirrored halves against these.
template <int N, int Q>
struct half_rows_t {
  int16_t e[N / 2][Q / 2], o[N / 2][Q / 2];
  bool mirrored = true;
  constexpr half_rows_t() : e(), o() {
    const hevc_matrix_t<N> a;
    for (int k = 0; k < N / 2; k++)
      for (int j = 0; j < Q / 2; j++) {
        e[k][j] = a.m[2 * j][k];
        o[k][j] = a.m[2 * j + 1][k];
      }
    for (int r = 0; r < Q; r++)
      for (int k = 0; k < N / 2; k++)
        if (a.m[r][N - 1 - k] != (r & 1 ? -a.m[r][k] : a.m[r][k])) mirrored = false;
  }
};
constexpr half_rows_t<32, 16> half_rows32{};
constexpr half_rows_t<64, 16> half_rows64{};
static_assert(half_rows32.mirrored && half_rows64.mirrored, "symmetry");
template <int N>
constexpr const half_rows_t<N, 16>& half_rows() {
  if constexpr (N == 32) return half_rows32;
  else return half_rows64;
}
// The same in pairs.
template <int N>
struct half_pairs_t {
  static constexpr pairs_t<N / 2, 8> e{half_rows<N>().e}, o{half_rows<N>().o};
};

// forward_2d<P, P, 16> for residuals (within +-255), so that a sum or
// difference of two inputs, or of two first-pass outputs, fits 16 bits:
// each pass takes the mirrored sums against the even rows of the matrix and
// the differences against the odd ones, half the products, and the same
// exact 32-bit sums.
template <int P>
VURO_AVX2 void forward_2d_mirrored(const int16_t* X, int16_t* coeff, int s1, int s2) {
  constexpr int H = P / 2;
  alignas(32) int16_t e[P * H], o[P * H];
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  for (int i = 0; i < P; i++)
    for (int c = 0; c < H; c += 8) {
      const __m128i a = _mm_loadu_si128((const __m128i*)(X + i * P + c));
      const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(X + i * P + P - 8 - c)), reverse);
      _mm_store_si128((__m128i*)(e + i * H + c), _mm_add_epi16(a, b));
      _mm_store_si128((__m128i*)(o + i * H + c), _mm_sub_epi16(a, b));
    }
  alignas(32) int16_t te[P * 8], to[P * 8], tt[P * 16];
  matmul_pairs<P, H, 8>(e, H, half_pairs_t<P>::e.v, te, 8, s1);
  matmul_pairs<P, H, 8>(o, H, half_pairs_t<P>::o.v, to, 8, s1);
  for (int i = 0; i < P; i++) {
    const __m128i a = _mm_load_si128((const __m128i*)(te + i * 8)), b = _mm_load_si128((const __m128i*)(to + i * 8));
    _mm_store_si128((__m128i*)(tt + i * 16), _mm_unpacklo_epi16(a, b));
    _mm_store_si128((__m128i*)(tt + i * 16 + 8), _mm_unpackhi_epi16(a, b));
  }
  second_pass_mirrored<P, P>(tt, coeff, s2);
}

template <int S>
VURO_AVX2 void forward_avx2(const int16_t* block, int16_t* coeff, int fast) {
  constexpr int L = S == 4 ? 2 : S == 8 ? 3 : S == 16 ? 4 : S == 32 ? 5 : 6;
  if constexpr (S >= 32) {
    if (fast) {
      constexpr int G = S / 16;
      alignas(32) int16_t x[256];
      for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
          int s = 0;
          for (int a = 0; a < G; a++)
            for (int b = 0; b < G; b++) s += block[(G * r + a) * S + G * c + b];
          x[r * 16 + c] = (int16_t)s;
        }
      forward_2d<S, 16, 16>(x, 16, coeff, S == 32 ? 6 : 8, 9);
      return;
    }
  }
  // At 16 the split costs about what it saves.
  if constexpr (S >= 32)
    forward_2d_mirrored<S>(block, coeff, L, L + 5);
  else
    forward_2d<S, S, S>(block, S, coeff, L, L + 5);
}

// The first K rows of the N-point matrix in pairs, for the inverse's
// second pass.
template <int N, int K>
struct inverse_pairs_t {
  static constexpr pairs_t<K, N> v{mat_rows<N>()};
};

// The inverse's second pass from its mirror image: row k of the N-point
// matrix is symmetric about the middle for even k and antisymmetric for odd
// k, so a row's left half takes E + O and its right half, reversed, E - O,
// E over the even inputs and O over the odd ones, both against the left
// half of the matrix: the same exact 32-bit sums with half the products.
// even[q][c] pairs rows 4q and 4q + 2, odd[q][c] rows 4q + 1 and 4q + 3, for
// the first N / 2 columns.
template <int N, int K>
struct inverse_half_pairs_t {
  int16_t even[K / 4][N], odd[K / 4][N];
  constexpr inverse_half_pairs_t() : even(), odd() {
    const auto& m = mat_rows<N>();
    for (int q = 0; q < K / 4; q++)
      for (int c = 0; c < N / 2; c++) {
        even[q][2 * c] = m[4 * q][c];
        even[q][2 * c + 1] = m[4 * q + 2][c];
        odd[q][2 * c] = m[4 * q + 1][c];
        odd[q][2 * c + 1] = m[4 * q + 3][c];
      }
  }
};
template <int N, int K>
struct inverse_half_t {
  static constexpr inverse_half_pairs_t<N, K> v{};
};
static_assert(rows_mirrored<16>() && rows_mirrored<32>() && rows_mirrored<64>(), "symmetry");

// Rows of K = 4, 8 or 16 inputs split by parity: evens, then odds.
template <int K>
VURO_AVX2 inline void split_parity(const int16_t* t, int16_t* out) {
  const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  if constexpr (K == 16) {
    const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)t), _mm256_broadcastsi128_si256(order));
    _mm256_storeu_si256((__m256i*)out, _mm256_permute4x64_epi64(v, 0xD8));
  } else if constexpr (K == 8) {
    _mm_storeu_si128((__m128i*)out, _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)t), order));
  } else {
    out[0] = t[0], out[1] = t[2], out[2] = t[1], out[3] = t[3];
  }
}

template <int N, int K>
VURO_AVX2 void inverse_second_pass_mirrored(const int16_t* t, int16_t* block) {
  constexpr int Q = K / 4;  // pairs of inputs of each parity
  const inverse_half_pairs_t<N, K>& h = inverse_half_t<N, K>::v;
  const __m256i rnd = _mm256_set1_epi32(2048);
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  for (int i = 0; i < N; i++) {
    alignas(16) int16_t split[16];
    split_parity<K>(t + i * K, split);
    int32_t we[Q], wo[Q];  // (t[4q], t[4q + 2]) and (t[4q + 1], t[4q + 3])
    std::memcpy(we, split, sizeof(we));
    std::memcpy(wo, split + K / 2, sizeof(wo));
    int16_t* row = block + i * N;
    for (int c = 0; c < N / 2; c += 8) {
      __m256i e = rnd, o = _mm256_setzero_si256();
      for (int q = 0; q < Q; q++) {
        e = _mm256_add_epi32(e, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)&h.even[q][2 * c]),
                                                  _mm256_set1_epi32(we[q])));
        o = _mm256_add_epi32(o, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)&h.odd[q][2 * c]),
                                                  _mm256_set1_epi32(wo[q])));
      }
      const __m256i left = _mm256_srai_epi32(_mm256_add_epi32(e, o), 12);
      const __m256i right = _mm256_srai_epi32(_mm256_sub_epi32(e, o), 12);
      // Saturating packs, as the plain matmul's; columns c..c+7 and their
      // mirror images N-1-c down to N-8-c.
      const __m256i l = _mm256_permute4x64_epi64(_mm256_packs_epi32(left, right), 0xD8);
      _mm_storeu_si128((__m128i*)(row + c), _mm256_castsi256_si128(l));
      _mm_storeu_si128((__m128i*)(row + N - 8 - c), _mm_shuffle_epi8(_mm256_extracti128_si256(l, 1), reverse));
    }
  }
}

// K x K nonzero inputs: t = M^T coeff (N x K), block = t M (N x N).
template <int N, int K>
VURO_AVX2 void inverse_avx2(const int16_t* coeff, int16_t* block) {
  alignas(32) int16_t t[N * K];
  matmul<N, K, K>(mat_t<N>(), N, coeff, N, t, K, 7);
  if constexpr (N >= 16 && K >= 4)
    inverse_second_pass_mirrored<N, K>(t, block);
  else
    matmul_pairs<N, K, N>(t, K, inverse_pairs_t<N, K>::v.v, block, N, 12);
}

}  // namespace

void transform_dsp_init_avx2(transform_dsp_t& dsp) {
  dsp = {{forward_avx2<4>, forward_avx2<8>, forward_avx2<16>, forward_avx2<32>, forward_avx2<64>},
         {inverse_avx2<4, 4>, inverse_avx2<8, 8>, inverse_avx2<16, 16>, inverse_avx2<32, 16>,
          inverse_avx2<64, 16>},
         {inverse_avx2<4, 4>, inverse_avx2<8, 4>, inverse_avx2<16, 4>, inverse_avx2<32, 4>,
          inverse_avx2<64, 4>},
         {inverse_avx2<4, 4>, inverse_avx2<8, 8>, inverse_avx2<16, 8>, inverse_avx2<32, 8>,
          inverse_avx2<64, 8>}};
}

}  // namespace vuro
