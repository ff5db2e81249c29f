#include "common/deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VURO_DEBLOCK_X86 1
#endif

namespace vuro {

const uint8_t beta_table[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                                8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                                34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};

const uint8_t tc_table[56] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  1,
                              1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,  4,  4,  4,
                              5, 5, 6, 6, 7, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

void deblock_luma_lines_c(uint8_t* q0, int step, int pitch, int n, int tc) {
  for (int l = 0; l < n; l++, q0 += pitch) {
    int p1 = q0[-2 * step], p0 = q0[-step], q = q0[0], q1 = q0[step];
    int delta = (18 * (q - p0) + 6 * (p1 - q1) + 16) >> 5;
    delta = clip3(-tc, tc, delta);
    int half = delta / 2;
    q0[-2 * step] = (uint8_t)clip255(p1 + half);
    q0[-step] = (uint8_t)clip255(p0 + delta);
    q0[0] = (uint8_t)clip255(q - delta);
    q0[step] = (uint8_t)clip255(q1 - half);
  }
}

void deblock_chroma_lines_c(uint8_t* q0, int step, int pitch, int n, int tc) {
  for (int l = 0; l < n; l++, q0 += pitch) {
    int p1 = q0[-2 * step], p0 = q0[-step], q = q0[0], q1 = q0[step];
    int delta = ((q - p0) * 4 + p1 - q1 + 4) >> 3;
    delta = clip3(-tc, tc, delta);
    q0[-step] = (uint8_t)clip255(p0 + delta);
    q0[0] = (uint8_t)clip255(q - delta);
  }
}

void deblock_luma_row_c(uint8_t* q0, int stride, const uint8_t* side, int n, int beta, int tc) {
  for (int k = 0; k < n; k++, q0 += 8, side += 2) {
    if (!side[0] && !side[1]) continue;
    int d = 0;
    for (int l : {2, 5})
      d += std::abs(q0[l - 2 * stride] - q0[l - stride]) + std::abs(q0[l + stride] - q0[l]);
    if (d >= beta) continue;
    for (int h = 0; h < 2; h++)
      if (side[h]) deblock_luma_lines_c(q0 + 4 * h, stride, 1, 4, tc);
  }
}

void deblock_chroma_row_c(uint8_t* q0, int stride, const uint8_t* side, int n, int tc) {
  for (int k = 0; k < n; k++)
    if (side[k]) deblock_chroma_lines_c(q0 + 4 * k, stride, 1, 4, tc);
}

void deblock_luma_cols_c(uint8_t* q0, int stride, const int* cols, const uint8_t* side, int n, int beta, int tc) {
  for (int k = 0; k < n; k++) {
    uint8_t* q = q0 + cols[k];
    int d = 0;
    for (int l : {2, 5}) {
      const uint8_t* s = q + l * stride;
      d += std::abs(s[-2] - s[-1]) + std::abs(s[1] - s[0]);
    }
    if (d >= beta) continue;
    for (int h = 0; h < 2; h++)
      if (side[2 * k + h]) deblock_luma_lines_c(q + 4 * h * stride, 1, stride, 4, tc);
  }
}

#ifdef VURO_DEBLOCK_X86
namespace {
// The four lines of an edge as 16 bytes: p1 of lines 0..3, then p0, q0, q1.
// Lines across a vertical edge are rows (step 1) and need a transpose;
// across a horizontal edge each sample position is one row of 4 bytes.
__attribute__((target("sse4.1"))) inline __m128i edge_transpose(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

inline uint8_t* edge_word(uint8_t* q0, int step, int pitch, int k) {
  // k-th 4-byte word: sample position k - 2 across a horizontal edge, line k
  // of a vertical one.
  return step == 1 ? q0 - 2 + k * pitch : q0 + (k - 2) * step;
}

__attribute__((target("sse4.1"))) inline __m128i load_edge(uint8_t* q0, int step, int pitch) {
  int32_t w[4];
  for (int k = 0; k < 4; k++) std::memcpy(&w[k], edge_word(q0, step, pitch, k), 4);
  __m128i v = _mm_setr_epi32(w[0], w[1], w[2], w[3]);
  return step == 1 ? edge_transpose(v) : v;
}

__attribute__((target("sse4.1"))) inline void store_edge(uint8_t* q0, int step, int pitch, __m128i v) {
  if (step == 1) v = edge_transpose(v);
  int32_t w[4] = {_mm_extract_epi32(v, 0), _mm_extract_epi32(v, 1), _mm_extract_epi32(v, 2), _mm_extract_epi32(v, 3)};
  for (int k = 0; k < 4; k++) std::memcpy(edge_word(q0, step, pitch, k), &w[k], 4);
}

// Only the low four 16-bit lanes of each sample vector are meaningful.
struct edge16_t {
  __m128i p1, p0, q0, q1;
};

__attribute__((target("sse4.1"))) inline edge16_t widen_edge(__m128i v) {
  __m128i a = _mm_cvtepu8_epi16(v), b = _mm_cvtepu8_epi16(_mm_srli_si128(v, 8));
  return {a, _mm_srli_si128(a, 8), b, _mm_srli_si128(b, 8)};
}

__attribute__((target("sse4.1"))) inline __m128i narrow_edge(const edge16_t& e) {
  return _mm_packus_epi16(_mm_unpacklo_epi64(e.p1, e.p0), _mm_unpacklo_epi64(e.q0, e.q1));
}

__attribute__((target("sse4.1"))) inline __m128i clamp_tc(__m128i d, int tc) {
  return _mm_min_epi16(_mm_max_epi16(d, _mm_set1_epi16((int16_t)-tc)), _mm_set1_epi16((int16_t)tc));
}

// Four lines with samples one byte apart in one of the two directions.
inline bool vector_layout(int step, int pitch, int n) { return n == 4 && (step == 1 || pitch == 1); }

// Eight lines, all eight lanes meaningful. Across a horizontal edge each
// sample position is 8 bytes of one row; across a vertical edge the rows
// are gathered as two groups of four and transposed.
__attribute__((target("sse4.1"))) inline edge16_t load_edge8(const uint8_t* q0, int step, int pitch) {
  if (pitch == 1)
    return {_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(q0 - 2 * step))),
            _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(q0 - step))),
            _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)q0)),
            _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(q0 + step)))};
  int32_t w[8];
  for (int k = 0; k < 8; k++) std::memcpy(&w[k], q0 - 2 + k * pitch, 4);
  const __m128i a = edge_transpose(_mm_setr_epi32(w[0], w[1], w[2], w[3]));
  const __m128i b = edge_transpose(_mm_setr_epi32(w[4], w[5], w[6], w[7]));
  const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);  // p1 p0, q0 q1
  return {_mm_cvtepu8_epi16(lo), _mm_cvtepu8_epi16(_mm_srli_si128(lo, 8)), _mm_cvtepu8_epi16(hi),
          _mm_cvtepu8_epi16(_mm_srli_si128(hi, 8))};
}

__attribute__((target("sse4.1"))) inline void store_edge8(uint8_t* q0, int step, int pitch, const edge16_t& e) {
  const __m128i lo = _mm_packus_epi16(e.p1, e.p0), hi = _mm_packus_epi16(e.q0, e.q1);
  if (pitch == 1) {
    _mm_storel_epi64((__m128i*)(q0 - 2 * step), lo);
    _mm_storel_epi64((__m128i*)(q0 - step), _mm_srli_si128(lo, 8));
    _mm_storel_epi64((__m128i*)q0, hi);
    _mm_storel_epi64((__m128i*)(q0 + step), _mm_srli_si128(hi, 8));
    return;
  }
  const __m128i t0 = _mm_unpacklo_epi32(lo, hi), t1 = _mm_unpackhi_epi32(lo, hi);
  const __m128i a = edge_transpose(_mm_unpacklo_epi32(t0, t1)), b = edge_transpose(_mm_unpackhi_epi32(t0, t1));
  int32_t w[8] = {_mm_extract_epi32(a, 0), _mm_extract_epi32(a, 1), _mm_extract_epi32(a, 2), _mm_extract_epi32(a, 3),
                  _mm_extract_epi32(b, 0), _mm_extract_epi32(b, 1), _mm_extract_epi32(b, 2), _mm_extract_epi32(b, 3)};
  for (int k = 0; k < 8; k++) std::memcpy(q0 - 2 + k * pitch, &w[k], 4);
}

__attribute__((target("sse4.1"))) inline edge16_t luma_filter(edge16_t e, int tc) {
  __m128i d = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(e.q0, e.p0), _mm_set1_epi16(18)),
                            _mm_mullo_epi16(_mm_sub_epi16(e.p1, e.q1), _mm_set1_epi16(6)));
  d = clamp_tc(_mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(16)), 5), tc);
  __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);  // truncates towards zero
  return {_mm_add_epi16(e.p1, half), _mm_add_epi16(e.p0, d), _mm_sub_epi16(e.q0, d), _mm_sub_epi16(e.q1, half)};
}
}  // namespace

__attribute__((target("sse4.1"))) void deblock_luma_lines_sse41(uint8_t* q0, int step, int pitch, int n, int tc) {
  if (n == 8 && (step == 1 || pitch == 1)) return store_edge8(q0, step, pitch, luma_filter(load_edge8(q0, step, pitch), tc));
  if (!vector_layout(step, pitch, n)) return deblock_luma_lines_c(q0, step, pitch, n, tc);
  store_edge(q0, step, pitch, narrow_edge(luma_filter(widen_edge(load_edge(q0, step, pitch)), tc)));
}

__attribute__((target("sse4.1"))) void deblock_chroma_lines_sse41(uint8_t* q0, int step, int pitch, int n,
                                                                  int tc) {
  if (!vector_layout(step, pitch, n)) return deblock_chroma_lines_c(q0, step, pitch, n, tc);
  edge16_t e = widen_edge(load_edge(q0, step, pitch));
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(e.q0, e.p0), 2), _mm_sub_epi16(e.p1, e.q1));
  d = clamp_tc(_mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3), tc);
  e.p0 = _mm_add_epi16(e.p0, d);
  e.q0 = _mm_sub_epi16(e.q0, d);
  store_edge(q0, step, pitch, narrow_edge(e));
}
#endif

namespace {
// Units [0, left) of a row get a, [left, cols) get b.
template <typename T>
void fill_units(T* row, const T& a, const T& b, int left, int cols) {
  for (int n = 0; n < left; n++) std::memcpy(row + n, &a, sizeof(T));
  for (int n = left; n < cols; n++) std::memcpy(row + n, &b, sizeof(T));
}
}  // namespace

void deblock_store_units_c(deblock_data_t* base, deblock_code_t* cbase, int units_w, const deblock_data_t quarter[4],
                           const deblock_code_t qcode[4], int half, int rows, int cols) {
  // The first row of each half is stored from the quarter records, every
  // further row copied from the row above.
  const int left = half < cols ? half : cols;
  for (int m = 0; m < rows; m++) {
    deblock_data_t* row = base + (size_t)m * units_w;
    deblock_code_t* crow = cbase ? cbase + (size_t)m * units_w : nullptr;
    if (m != 0 && m != half) {
      std::memcpy(row, row - units_w, (size_t)cols * sizeof(deblock_data_t));
      if (crow) std::memcpy(crow, crow - units_w, (size_t)cols * sizeof(deblock_code_t));
      continue;
    }
    const int qr = 2 * (m >= half);
    fill_units(row, quarter[qr], quarter[qr + 1], left, cols);
    if (crow) fill_units(crow, qcode[qr], qcode[qr + 1], left, cols);
  }
}

#ifdef VURO_DEBLOCK_X86
namespace {
// Codes [n, end) of a row, 8 or 4 a store, the rest one by one.
__attribute__((target("avx2"))) inline int store_codes(deblock_code_t* crow, int n, int end, const deblock_code_t& c) {
  int32_t bits;
  std::memcpy(&bits, &c, 4);
  const __m256i v = _mm256_set1_epi32(bits);
  for (; n + 8 <= end; n += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(crow + n), v);
  if (n + 4 <= end) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(crow + n), _mm256_castsi256_si128(v));
    n += 4;
  }
  for (; n < end; n++) crow[n] = c;
  return n;
}
// Records [n, end) of a row, two a store, eight a step while they last.
__attribute__((target("avx2"))) inline void store_records(deblock_data_t* row, int n, int end, __m128i r) {
  const __m256i v = _mm256_broadcastsi128_si256(r);
  for (; n + 8 <= end; n += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n + 2), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n + 4), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n + 6), v);
  }
  for (; n + 2 <= end; n += 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n), v);
  if (n < end) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n), r);
}
}  // namespace

__attribute__((target("avx2"))) void deblock_store_units_avx2(deblock_data_t* base, deblock_code_t* cbase,
                                                              int units_w, const deblock_data_t quarter[4],
                                                              const deblock_code_t qcode[4], int half, int rows,
                                                              int cols) {
  static_assert(sizeof(deblock_data_t) == 16 && sizeof(deblock_code_t) == 4, "two records per store");
  const int left = half < cols ? half : cols;
  for (int hr = 0; hr < 2; hr++) {
    const int m0 = hr ? half : 0, m1 = hr ? rows : (half < rows ? half : rows);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&quarter[2 * hr]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&quarter[2 * hr + 1]));
    for (int m = m0; m < m1; m++) {
      deblock_data_t* row = base + (size_t)m * units_w;
      store_records(row, 0, left, a);
      store_records(row, left, cols, b);
      if (!cbase) continue;
      deblock_code_t* crow = cbase + (size_t)m * units_w;
      store_codes(crow, store_codes(crow, 0, left, qcode[2 * hr]), cols, qcode[2 * hr + 1]);
    }
  }
}

namespace {
__attribute__((target("avx2"))) inline __m256i load_row32(const uint8_t* a) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}

// The luma line filter on 16 columns of 16-bit samples.
__attribute__((target("avx2"))) inline void luma_filter16(__m256i& p1, __m256i& p0, __m256i& q0, __m256i& q1,
                                                          __m256i tc) {
  __m256i d = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(q0, p0), _mm256_set1_epi16(18)),
                               _mm256_mullo_epi16(_mm256_sub_epi16(p1, q1), _mm256_set1_epi16(6)));
  d = _mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(16)), 5);
  d = _mm256_min_epi16(_mm256_max_epi16(d, _mm256_sub_epi16(_mm256_setzero_si256(), tc)), tc);
  const __m256i half = _mm256_srai_epi16(_mm256_add_epi16(d, _mm256_srli_epi16(d, 15)), 1);  // towards zero
  p1 = _mm256_add_epi16(p1, half);
  p0 = _mm256_add_epi16(p0, d);
  q0 = _mm256_sub_epi16(q0, d);
  q1 = _mm256_sub_epi16(q1, half);
}
}  // namespace

// The activity of a segment is a sum of absolute differences over its
// columns 2 and 5: with the other bytes masked to zero, psadbw gives it
// per 8 columns, in the 64-bit lane that covers the segment, so its
// comparison with beta is already the segment's mask.
__attribute__((target("avx2"))) void deblock_luma_row_avx2(uint8_t* q0, int stride, const uint8_t* side, int n,
                                                           int beta, int tc) {
  const __m256i cols25 = _mm256_set1_epi64x(0x0000FF0000FF0000LL), zero = _mm256_setzero_si256();
  const __m256i betav = _mm256_set1_epi64x(beta), tcv = _mm256_set1_epi16((int16_t)tc);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i sides = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(side + 2 * k));
    if (_mm_cvtsi128_si64(sides) == 0) continue;
    uint8_t* q = q0 + 8 * k;
    const __m256i P1 = load_row32(q - 2 * stride), P0 = load_row32(q - stride), Q0 = load_row32(q),
                  Q1 = load_row32(q + stride);
    const __m256i act = _mm256_add_epi64(
        _mm256_sad_epu8(_mm256_and_si256(P1, cols25), _mm256_and_si256(P0, cols25)),
        _mm256_sad_epu8(_mm256_and_si256(Q1, cols25), _mm256_and_si256(Q0, cols25)));
    // Each side byte covers four columns: one 32-bit lane.
    const __m256i halves = _mm256_cmpeq_epi32(_mm256_cvtepu8_epi32(sides), zero);
    const __m256i mask = _mm256_andnot_si256(halves, _mm256_cmpgt_epi64(betav, act));
    if (_mm256_testz_si256(mask, mask)) continue;
    __m256i r[2][4] = {{_mm256_unpacklo_epi8(P1, zero), _mm256_unpacklo_epi8(P0, zero),
                        _mm256_unpacklo_epi8(Q0, zero), _mm256_unpacklo_epi8(Q1, zero)},
                       {_mm256_unpackhi_epi8(P1, zero), _mm256_unpackhi_epi8(P0, zero),
                        _mm256_unpackhi_epi8(Q0, zero), _mm256_unpackhi_epi8(Q1, zero)}};
    for (int h = 0; h < 2; h++) luma_filter16(r[h][0], r[h][1], r[h][2], r[h][3], tcv);
    const __m256i old[4] = {P1, P0, Q0, Q1};
    for (int m = 0; m < 4; m++)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + (m - 2) * stride),
                          _mm256_blendv_epi8(old[m], _mm256_packus_epi16(r[0][m], r[1][m]), mask));
  }
  if (k < n) deblock_luma_row_c(q0 + 8 * k, stride, side + 2 * k, n - k, beta, tc);
}

namespace {
// Columns -2..1 of the eight lines at q (pitch stride) as 16 bytes: p1 of
// lines 0..7, then p0; and q0 then q1 in the second.
__attribute__((target("avx2"))) inline void load_cols8(const uint8_t* q, int stride, __m128i& pp, __m128i& qq) {
  int32_t w[8];
  for (int l = 0; l < 8; l++) std::memcpy(&w[l], q - 2 + l * stride, 4);
  const __m128i a = edge_transpose(_mm_setr_epi32(w[0], w[1], w[2], w[3]));
  const __m128i b = edge_transpose(_mm_setr_epi32(w[4], w[5], w[6], w[7]));
  pp = _mm_unpacklo_epi32(a, b);
  qq = _mm_unpackhi_epi32(a, b);
}

__attribute__((target("avx2"))) inline void store_cols8(uint8_t* q, int stride, __m128i pp, __m128i qq) {
  const __m128i t0 = _mm_unpacklo_epi32(pp, qq), t1 = _mm_unpackhi_epi32(pp, qq);
  const __m128i a = edge_transpose(_mm_unpacklo_epi32(t0, t1)), b = edge_transpose(_mm_unpackhi_epi32(t0, t1));
  const int32_t w[8] = {_mm_extract_epi32(a, 0), _mm_extract_epi32(a, 1), _mm_extract_epi32(a, 2),
                        _mm_extract_epi32(a, 3), _mm_extract_epi32(b, 0), _mm_extract_epi32(b, 1),
                        _mm_extract_epi32(b, 2), _mm_extract_epi32(b, 3)};
  for (int l = 0; l < 8; l++) std::memcpy(q - 2 + l * stride, &w[l], 4);
}
}  // namespace

// Two edges a step, their 16 lines one 16-bit lane each (the first edge in
// the low 128 bits). The activity of a segment is the sum over its lines 2
// and 5, which a shift by three lines within each half brings together.
// An odd last edge goes with itself: both halves store the same samples.
__attribute__((target("avx2"))) void deblock_luma_cols_avx2(uint8_t* q0, int stride, const int* cols,
                                                            const uint8_t* side, int n, int beta, int tc) {
  const __m256i tcv = _mm256_set1_epi16((int16_t)tc), betav = _mm256_set1_epi16((int16_t)beta);
  const __m256i zero = _mm256_setzero_si256();
  // Line 2 of each half to all of its eight lanes.
  const __m256i line2 = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4,
                                         5, 4, 5, 4, 5);
  for (int k = 0; k < n; k += 2) {
    const int k1 = k + 1 < n ? k + 1 : k;
    uint8_t* qa = q0 + cols[k];
    uint8_t* qb = q0 + cols[k1];
    __m128i ppa, qqa, ppb, qqb;
    load_cols8(qa, stride, ppa, qqa);
    load_cols8(qb, stride, ppb, qqb);
    __m256i p1 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(ppa, ppb)), p0 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(ppa, ppb));
    __m256i q0v = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(qqa, qqb)), q1 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(qqa, qqb));
    const __m256i act = _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(p1, p0)), _mm256_abs_epi16(_mm256_sub_epi16(q1, q0v)));
    const __m256i d = _mm256_shuffle_epi8(_mm256_add_epi16(act, _mm256_srli_si256(act, 6)), line2);
    // Lines 0..3 take the side byte of the upper half, 4..7 of the lower.
    const __m256i halves = _mm256_setr_epi64x(side[2 * k], side[2 * k + 1], side[2 * k1], side[2 * k1 + 1]);
    const __m256i mask = _mm256_andnot_si256(_mm256_cmpeq_epi64(halves, zero), _mm256_cmpgt_epi16(betav, d));
    if (_mm256_testz_si256(mask, mask)) continue;
    const __m256i o1 = p1, o0 = p0, n0 = q0v, n1 = q1;
    luma_filter16(p1, p0, q0v, q1, tcv);
    p1 = _mm256_blendv_epi8(o1, p1, mask);
    p0 = _mm256_blendv_epi8(o0, p0, mask);
    q0v = _mm256_blendv_epi8(n0, q0v, mask);
    q1 = _mm256_blendv_epi8(n1, q1, mask);
    const __m256i pp = _mm256_packus_epi16(p1, p0), qq = _mm256_packus_epi16(q0v, q1);  // per half: p1 p0, q0 q1
    store_cols8(qa, stride, _mm256_castsi256_si128(pp), _mm256_castsi256_si128(qq));
    if (k1 != k) store_cols8(qb, stride, _mm256_extracti128_si256(pp, 1), _mm256_extracti128_si256(qq, 1));
  }
}

__attribute__((target("avx2"))) void deblock_chroma_row_avx2(uint8_t* q0, int stride, const uint8_t* side, int n,
                                                             int tc) {
  const __m256i zero = _mm256_setzero_si256(), tcv = _mm256_set1_epi16((int16_t)tc);
  const __m256i ntc = _mm256_sub_epi16(zero, tcv), four = _mm256_set1_epi16(4);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i sides = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(side + k));
    if (_mm_cvtsi128_si64(sides) == 0) continue;
    uint8_t* q = q0 + 4 * k;
    const __m256i P1 = load_row32(q - 2 * stride), P0 = load_row32(q - stride), Q0 = load_row32(q),
                  Q1 = load_row32(q + stride);
    // Each side byte covers four columns: one 32-bit lane.
    const __m256i mask = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_cvtepu8_epi32(sides), zero),
                                          _mm256_set1_epi32(-1));
    __m256i p0n[2], q0n[2];
    for (int h = 0; h < 2; h++) {
      const __m256i p1 = h ? _mm256_unpackhi_epi8(P1, zero) : _mm256_unpacklo_epi8(P1, zero);
      const __m256i p0 = h ? _mm256_unpackhi_epi8(P0, zero) : _mm256_unpacklo_epi8(P0, zero);
      const __m256i q0v = h ? _mm256_unpackhi_epi8(Q0, zero) : _mm256_unpacklo_epi8(Q0, zero);
      const __m256i q1 = h ? _mm256_unpackhi_epi8(Q1, zero) : _mm256_unpacklo_epi8(Q1, zero);
      __m256i d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0v, p0), 2), _mm256_sub_epi16(p1, q1));
      d = _mm256_srai_epi16(_mm256_add_epi16(d, four), 3);
      d = _mm256_min_epi16(_mm256_max_epi16(d, ntc), tcv);
      p0n[h] = _mm256_add_epi16(p0, d);
      q0n[h] = _mm256_sub_epi16(q0v, d);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q - stride),
                        _mm256_blendv_epi8(P0, _mm256_packus_epi16(p0n[0], p0n[1]), mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(Q0, _mm256_packus_epi16(q0n[0], q0n[1]), mask));
  }
  if (k < n) deblock_chroma_row_c(q0 + 4 * k, stride, side + k, n - k, tc);
}
#endif

namespace {

void deblock_dsp_fill(deblock_dsp_t& t, unsigned flags) {
  t.luma_lines = deblock_luma_lines_c;
  t.chroma_lines = deblock_chroma_lines_c;
  t.luma_row = deblock_luma_row_c;
  t.chroma_row = deblock_chroma_row_c;
  t.store_units = deblock_store_units_c;
  t.luma_cols = deblock_luma_cols_c;
#ifdef VURO_DEBLOCK_X86
  if (flags & CPU_SSE41) {
    t.luma_lines = deblock_luma_lines_sse41;
    t.chroma_lines = deblock_chroma_lines_sse41;
  }
  if (flags & CPU_AVX2) {
    t.luma_row = deblock_luma_row_avx2;
    t.chroma_row = deblock_chroma_row_avx2;
    t.store_units = deblock_store_units_avx2;
    t.luma_cols = deblock_luma_cols_avx2;
  }
#endif
}

}  // namespace

const deblock_dsp_t& deblock_dsp() { return dsp_select<deblock_dsp_t, deblock_dsp_fill>(); }

namespace {

// A component of either vector longer than three quarter samples.
bool big_mv(int x0, int y0, int x1, int y1) {
  return std::abs(x0) > 3 || std::abs(y0) > 3 || std::abs(x1) > 3 || std::abs(y1) > 3;
}

bool has_big_mv(const deblock_data_t& u) { return big_mv(u.mvb.x0, u.mvb.y0, u.mvb.x1, u.mvb.y1); }

// An edge at coordinate pos (column or row) that lies inside the block of
// unit q. A unit that no block has written (size 0) has no edges.
// Sizes are powers of two.
bool interior(int pos, int q_size) { return q_size == 0 || (pos & (q_size - 1)) != 0; }

// The first 8-aligned coordinate after pos that is not inside the same
// run of interior edges of a block of size (or edge spacing) size; a unit
// no block has written moves on by 8.
int next_edge(int pos, int size) { return size < 8 ? pos + 8 : (pos & ~(size - 1)) + size; }

// Edge orientation: how to step through samples and side-information units.
struct edge_dir_t {
  int across;    // sample step across the edge
  int along;     // sample step between lines
  int unit_p;    // unit offset from q to p
  int unit_half; // unit offset between the two 4-line halves of a segment
  part_t split;  // partition that puts a prediction edge across this direction
  const deblock_dsp_t* dsp;  // looked up once per pass
};

// The code of a unit with these fields of its record.
deblock_code_t code_from(block_mode_t mode, bool luma_coded, bool long_mv, bool tb_split, part_t pb_part,
                         uint8_t size) {
  auto split_size = [&](part_t split) {
    const bool halved = (tb_split || pb_part == split || pb_part == PART_QUAD) && size >= 9;
    return (uint8_t)(halved ? size / 2 : size);
  };
  const bool intra = mode == MODE_INTRA;
  deblock_code_t c;
  c.flags = (uint8_t)((intra || luma_coded || long_mv ? DEBLOCK_STRONG : 0) | (intra ? DEBLOCK_INTRA : 0));
  c.size_v = split_size(PART_VER);
  c.size_h = split_size(PART_HOR);
  c.size = size;
  return c;
}

deblock_code_t code_of(const deblock_data_t& u) {
  return code_from(u.mode, u.cbp.y != 0, has_big_mv(u), u.tb_split, u.pb_part, u.size);
}

void summarise(const deblock_data_t* deblock_data, int width, int height, std::vector<deblock_code_t>* codes) {
  const size_t n = (size_t)(width / 4) * (size_t)(height / 4);
  codes->resize(n);
  for (size_t i = 0; i < n; i++) (*codes)[i] = code_of(deblock_data[i]);
}

// The same edge of both chroma planes (offset between them uv).
void chroma_edge(uint8_t* q0, ptrdiff_t uv, const deblock_code_t* q, int pos, const edge_dir_t& e, int tc) {
  if (interior(pos, q->size)) return;
  if ((q->flags | q[e.unit_p].flags) & DEBLOCK_INTRA) {
    e.dsp->chroma_lines(q0, e.across, e.along, 4, tc);
    e.dsp->chroma_lines(q0 + uv, e.across, e.along, 4, tc);
  }
}

void check_qp(uint8_t qp) {
  if (qp > 51) fatalerror("Deblocking QP out of range.");
}

// Calls visit(j) for each 8-aligned j in [from, to) whose edge, at
// coordinate pos (j itself when pos < 0), is not interior to the block of
// unit row[j / 4] by its spacing test. The two units of a segment's q side
// lie in one block (blocks are 8 or more, aligned), so where the edge is
// interior the segments up to the block's next edge (by skip) are too, and
// are passed over in one step.
template <typename Visit>
void visit_edges(const deblock_code_t* row, int from, int to, int pos, uint8_t deblock_code_t::*test,
                 uint8_t deblock_code_t::*skip, Visit visit) {
  for (int j = from; j < to;) {
    const deblock_code_t& q = row[j / 4];
    if (interior(pos < 0 ? j : pos, q.*test)) {
      j = next_edge(j, q.*skip);
      continue;
    }
    visit(j);
    j += 8;
  }
}

// Lines [y0, y1) (multiples of 8, or height): their vertical edges, then
// the horizontal edges at rows y0 <= i < y1.
void luma_pass(yuv_frame_t* rec, const deblock_code_t* codes, int width, int height, uint8_t qp, int y0, int y1) {
  int beta = beta_table[qp], tc = tc_table[qp];
  if (beta == 0 || tc == 0) return;  // nothing can change
  int stride = rec->stride_y, w4 = width / 4;
  uint8_t* plane = rec->y + rec->offset_y;
  // Vertical edges a band of 8 lines at a time: the side information picks
  // the segments and their halves, the column kernel does the rest. The
  // edges of a band touch disjoint samples, so their order is free.
  const deblock_dsp_t& dsp = deblock_dsp();
  std::vector<int> cols((size_t)(width / 8));
  std::vector<uint8_t> halves((size_t)(width / 4));
  for (int i = y0; i < y1; i += 8) {
    const deblock_code_t* row = codes + (i / 4) * w4;
    int n = 0;
    visit_edges(row, 8, width - 8, -1, &deblock_code_t::size_v, &deblock_code_t::size_v, [&](int j) {
      uint8_t f[2];
      for (int h = 0; h < 2; h++) {
        const deblock_code_t* qu = row + j / 4 + h * w4;
        f[h] = !interior(j, qu->size_v) && ((qu[-1].flags | qu->flags) & DEBLOCK_STRONG);
      }
      if (!f[0] && !f[1]) return;
      cols[n] = j;
      halves[2 * n] = f[0];
      halves[2 * n + 1] = f[1];
      n++;
    });
    if (n) dsp.luma_cols(plane + i * stride, stride, cols.data(), halves.data(), n, beta, tc);
  }
  // Horizontal edges a whole row at a time: the side information's
  // decision per 4-sample half first, then the row kernel.
  std::vector<uint8_t> side((size_t)w4);
  for (int i = y0 > 8 ? y0 : 8; i < y1 && i < height - 8; i += 8) {
    const deblock_code_t* row = codes + (i / 4) * w4;
    std::fill(side.begin(), side.end(), 0);
    bool any = false;
    visit_edges(row, 0, width, i, &deblock_code_t::size_h, &deblock_code_t::size, [&](int j) {
      for (int h = 0; h < 2; h++) {
        const uint8_t f = (row[j / 4 + h].flags | row[j / 4 + h - w4].flags) & DEBLOCK_STRONG;
        side[j / 4 + h] = f;
        any |= f != 0;
      }
    });
    if (any) dsp.luma_row(plane + i * stride, stride, side.data(), width / 8, beta, tc);
  }
}

void chroma_pass(yuv_frame_t* rec, const deblock_code_t* codes, int width, int height, uint8_t qp, int y0, int y1) {
  int tc = tc_table[qp];
  if (tc == 0) return;
  int stride = rec->stride_c, w4 = width / 4;
  const edge_dir_t ver = {1, stride, -1, w4, PART_VER, &deblock_dsp()};
  const edge_dir_t hor = {stride, 1, -w4, 1, PART_HOR, &deblock_dsp()};
  // The planes are independent and share every decision, so each edge is
  // filtered in both; within a plane all vertical edges still come first.
  uint8_t* plane = rec->u + rec->offset_c;
  const ptrdiff_t uv = rec->v - rec->u;
  for (int i = y0; i < y1; i += 8) {
    const deblock_code_t* row = codes + (i / 4) * w4;
    visit_edges(row, 8, width - 8, -1, &deblock_code_t::size, &deblock_code_t::size, [&](int j) {
      chroma_edge(plane + (i / 2) * stride + j / 2, uv, row + j / 4, j, ver, tc);
    });
  }
  // Horizontal edges a whole row at a time, the decision per 4-sample
  // segment from the side information.
  std::vector<uint8_t> side((size_t)(width / 8));
  for (int i = y0 > 8 ? y0 : 8; i < y1 && i < height - 8; i += 8) {
    const deblock_code_t* row = codes + (i / 4) * w4;
    std::fill(side.begin(), side.end(), 0);
    bool any = false;
    visit_edges(row, 0, width, i, &deblock_code_t::size, &deblock_code_t::size, [&](int j) {
      const uint8_t f = (row[j / 4].flags | row[j / 4 + hor.unit_p].flags) & DEBLOCK_INTRA;
      side[j / 8] = f;
      any |= f != 0;
    });
    if (!any) continue;
    hor.dsp->chroma_row(plane + (i / 2) * stride, stride, side.data(), width / 8, tc);
    hor.dsp->chroma_row(plane + uv + (i / 2) * stride, stride, side.data(), width / 8, tc);
  }
}

// One pass over codes made from the records.
void pass_from_records(void (*pass)(yuv_frame_t*, const deblock_code_t*, int, int, uint8_t, int, int), yuv_frame_t* rec,
                       const deblock_data_t* deblock_data, int width, int height, uint8_t qp) {
  check_qp(qp);
  std::vector<deblock_code_t> codes;
  summarise(deblock_data, width, height, &codes);
  pass(rec, codes.data(), width, height, qp, 0, height);
}

}  // namespace

void deblock_frame_y(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                     uint8_t qp) {
  pass_from_records(luma_pass, rec, deblock_data, width, height, qp);
}

void deblock_frame_uv(yuv_frame_t* rec, const deblock_data_t* deblock_data, int width, int height,
                      uint8_t qp) {
  pass_from_records(chroma_pass, rec, deblock_data, width, height, qp);
}

void deblock_frame(yuv_frame_t* rec, const deblock_data_t* deblock_data, const deblock_code_t* codes, int width,
                   int height, uint8_t qp) {
  check_qp(qp);
  std::vector<deblock_code_t> own;
  if (!codes) {
    summarise(deblock_data, width, height, &own);
    codes = own.data();
  }
  luma_pass(rec, codes, width, height, qp, 0, height);
  chroma_pass(rec, codes, width, height, chroma_qp[qp], 0, height);
}

void deblock_rows(yuv_frame_t* rec, const deblock_code_t* codes, int width, int height, uint8_t qp, int y0, int y1) {
  check_qp(qp);
  luma_pass(rec, codes, width, height, qp, y0, y1);
  chroma_pass(rec, codes, width, height, chroma_qp[qp], y0, y1);
}

void deblock_codes(const deblock_data_t* deblock_data, int width, int y0, int y1, deblock_code_t* codes) {
  for (size_t i = (size_t)(y0 / 4) * (size_t)(width / 4), n = (size_t)(y1 / 4) * (size_t)(width / 4); i < n; i++)
    codes[i] = code_of(deblock_data[i]);
}

namespace {

bool same_vectors(const pred_data_t& pd, int q) {
  return pd.mv_arr0[q].x == pd.mv_arr0[0].x && pd.mv_arr0[q].y == pd.mv_arr0[0].y &&
         pd.mv_arr1[q].x == pd.mv_arr1[0].x && pd.mv_arr1[q].y == pd.mv_arr1[0].y;
}

// One record per quarter of a block (the first n): they differ in the
// vectors only. With qcode, their codes too; a quarter with the vectors of
// the first has its code.
void block_quarters(const block_pos_t& bp, const pred_data_t& pd, const cbp_t& cbp, bool tb_split,
                    deblock_data_t quarter[4], deblock_code_t* qcode, int n = 4) {
  // Each record is written field by field: copying one just written
  // would wait for its partial stores.
  for (int q = 0; q < n; q++) {
    deblock_data_t& d = quarter[q];
    std::memset(&d, 0, sizeof(d));
    d.mode = pd.mode;
    d.cbp = cbp;
    d.size = bp.size;
    d.tb_split = tb_split;
    d.pb_part = pd.mode == MODE_INTER ? (part_t)pd.PBpart : PART_NONE;
    d.mvb = mvb_t{pd.mv_arr0[q].x, pd.mv_arr0[q].y, pd.ref_idx0, pd.mv_arr1[q].x,
                  pd.mv_arr1[q].y,  pd.ref_idx1,    pd.dir};
  }
  if (qcode)
    for (int q = 0; q < n; q++) qcode[q] = q && same_vectors(pd, q) ? qcode[0] : code_of(quarter[q]);
}

}  // namespace

void record_deblock_data(deblock_data_t* deblock_data, int width, const block_pos_t& bp,
                         const pred_data_t& pd, const cbp_t& cbp, bool tb_split, deblock_code_t* codes) {
  const int units_w = width / 4, half = bp.size / 8;
  const int rows = bp.bheight / 4, cols = bp.bwidth / 4;
  deblock_data_t quarter[4];
  deblock_code_t qcode[4] = {};
  block_quarters(bp, pd, cbp, tb_split, quarter, codes ? qcode : nullptr);
  const size_t first = (size_t)(bp.ypos / 4) * units_w + bp.xpos / 4;
  deblock_data_t* base = deblock_data + first;
  if (rows == 2 && cols == 2 && half == 1) {
    // A whole 8x8 block, the most frequent: a unit per quarter.
    std::memcpy(base, &quarter[0], 2 * sizeof(deblock_data_t));
    std::memcpy(base + units_w, &quarter[2], 2 * sizeof(deblock_data_t));
    if (codes) {
      deblock_code_t* c = codes + first;
      c[0] = qcode[0];
      c[1] = qcode[1];
      c[units_w] = qcode[2];
      c[units_w + 1] = qcode[3];
    }
    return;
  }
  deblock_dsp().store_units(base, codes ? codes + first : nullptr, units_w, quarter, qcode, half, rows, cols);
}

void record_deblock_edges(deblock_data_t* deblock_data, int width, const block_pos_t& bp, const pred_data_t& pd,
                          const cbp_t& cbp, bool tb_split) {
  const int units_w = width / 4, half = bp.size / 8;
  const int rows = bp.bheight / 4, cols = bp.bwidth / 4;
  // The frame that follows reads any unit of the top lines before it
  // codes them; an 8x8 block has no unit that is not read.
  if (bp.ypos < SIDE_INFO_READ_AHEAD_LINES || (rows <= 2 && cols <= 2)) return record_deblock_data(deblock_data, width, bp, pd, cbp, tb_split);
  // Mostly the quarters share their vectors, and one record serves.
  deblock_data_t records[4];
  const bool one = same_vectors(pd, 1) && same_vectors(pd, 2) && same_vectors(pd, 3);
  block_quarters(bp, pd, cbp, tb_split, records, nullptr, one ? 1 : 4);
  deblock_data_t* base = deblock_data + (size_t)(bp.ypos / 4) * units_w + bp.xpos / 4;
  const int left = half < cols ? half : cols;
  const int right = cols - 1 >= half;  // quarter column of the last unit column
  const int lower = rows - 1 >= half;  // quarter row of the last unit row
  // The top left unit of a superblock decides whether it has a low-pass
  // filter flag.
  if (bp.ypos % 64 == 0 && bp.xpos % 64 == 0) base[0] = records[0];
  // Local copies stay in registers through the stores.
  const deblock_data_t upper_right = records[one ? 0 : right], lower_right = records[one ? 0 : 2 + right];
  deblock_data_t* col = base + cols - 1;
  const int mid = half < rows - 1 ? half : rows - 1;
  int m = 0;
  for (; m < mid; m++) col[(size_t)m * units_w] = upper_right;
  for (; m < rows - 1; m++) col[(size_t)m * units_w] = lower_right;
  const deblock_data_t first = records[one ? 0 : 2 * lower], second = records[one ? 0 : 2 * lower + 1];
  deblock_data_t* last = base + (size_t)(rows - 1) * units_w;
  int n = 0;
  for (; n < left; n++) last[n] = first;
  for (; n < cols; n++) last[n] = second;
}

void record_deblock_codes(deblock_code_t* codes, int width, const block_pos_t& bp, const pred_data_t& pd,
                          const cbp_t& cbp, bool tb_split) {
  const int units_w = width / 4, half = bp.size / 8;
  const int rows = bp.bheight / 4, cols = bp.bwidth / 4;
  // Straight from the block, as code_of makes them from its records.
  const part_t part = pd.mode == MODE_INTER ? (part_t)pd.PBpart : PART_NONE;
  deblock_code_t qcode[4];
  for (int q = 0; q < 4; q++) {
    const bool big = big_mv(pd.mv_arr0[q].x, pd.mv_arr0[q].y, pd.mv_arr1[q].x, pd.mv_arr1[q].y);
    qcode[q] = code_from(pd.mode, cbp.y != 0, big, tb_split, part, bp.size);
  }
  // The upper and the lower half's row once, then copied to each row
  // (room for any byte-sized width).
  deblock_code_t row[2][64];
  const int left = half < cols ? half : cols;
  for (int h = 0; h < 2; h++) fill_units(row[h], qcode[2 * h], qcode[2 * h + 1], left, cols);
  deblock_code_t* base = codes + (size_t)(bp.ypos / 4) * units_w + bp.xpos / 4;
  auto copy = [&](auto len) {
    for (int m = 0; m < rows; m++) std::memcpy(base + (size_t)m * units_w, row[m >= half], len * sizeof(deblock_code_t));
  };
  // Whole blocks get copies of a fixed length.
  switch (cols) {
    case 2: copy(std::integral_constant<size_t, 2>{}); break;
    case 4: copy(std::integral_constant<size_t, 4>{}); break;
    case 8: copy(std::integral_constant<size_t, 8>{}); break;
    case 16: copy(std::integral_constant<size_t, 16>{}); break;
    default: copy((size_t)cols); break;
  }
}

}  // namespace vuro
