// AVX2 forms of the interpolation for blocks 16 samples wide or more;
// narrower blocks take the SSE4.1 forms. The arithmetic is the SSE4.1
// forms' (see inter_prediction_simd.cpp), twice as wide: the per-lane
// unpacks and packs of AVX2 keep the samples in order here.
#include "common/inter_prediction.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#define VURO_AVX2 __attribute__((target("avx2")))

namespace vuro {

namespace {

VURO_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The reference rows come from beyond the caches: the kernels ask for
// the rows this far below the one being read ahead, their whole window.
constexpr int PREFETCH_ROWS = 6;

inline void prefetch_row(const uint8_t* p, int n) {
  for (int o = 0; o < n; o += 64) _mm_prefetch(reinterpret_cast<const char*>(p + o), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + n - 1), _MM_HINT_T0);
}

VURO_AVX2 inline __m256i byte_pair(int a, int b) {
  return _mm256_set1_epi16((int16_t)(((unsigned)(uint8_t)(int8_t)b << 8) | (uint8_t)(int8_t)a));
}

VURO_AVX2 inline __m256i tap_pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32((int32_t)(((uint32_t)(uint16_t)b << 16) | (uint16_t)a));
}

// Horizontal fraction only, widths that are multiples of 32: the taps in
// the pairs (0, 3), (1, 2), (4, 5) of the two-dimensional form, less 16384
// in 16 bits; (s + 64) >> 7 then lies within -128..127 less 128, and the
// signed pack saturates exactly where the plain clip does.
VURO_AVX2 void luma_h1d32_avx2(int width, int height, int xoff, uint8_t* qp, int qstride, const uint8_t* ip,
                               int istride) {
  const int16_t* f = filter_coeffsY[xoff];
  const __m256i h03 = byte_pair(f[0], f[3]), h12 = byte_pair(f[1], f[2]), h45 = byte_pair(f[4], f[5]);
  const __m256i bias = _mm256_set1_epi16(64 - 16384), flip = _mm256_set1_epi8(-128);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - 2;
    uint8_t* q = qp + y * qstride;
    prefetch_row(p + PREFETCH_ROWS * istride, width + 5);
    for (int x = 0; x < width; x += 32) {
      const __m256i r0 = load32(p + x), r1 = load32(p + x + 1), r2 = load32(p + x + 2), r3 = load32(p + x + 3),
                    r4 = load32(p + x + 4), r5 = load32(p + x + 5);
      __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r3), h03),
                                                     _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r1, r2), h12)),
                                    _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r4, r5), h45), bias));
      __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r3), h03),
                                                     _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r1, r2), h12)),
                                    _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r4, r5), h45), bias));
      lo = _mm256_srai_epi16(lo, 7);
      hi = _mm256_srai_epi16(hi, 7);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + x), _mm256_xor_si256(_mm256_packs_epi16(lo, hi), flip));
    }
  }
}

// Vertical fractions only, widths that are multiples of 32, by strips of 32
// columns going down, for the n fractions yoffs into qs (one pass over the
// reference serves them all). The centre tap is lowered by 128 (the sum
// then stays within 116 * 255 in magnitude) and the taps taken in the pairs
// (0, 1), (2, 3), (4, 5), none beyond 111 * 255: output row y takes the
// pairs of rows starting at y - 2, y and y + 2, each interleaved once and
// kept in a ring for the three output rows that use it. The centre sample
// is added back after the shift, which is exact as 128 times it is a
// multiple of 128.
template <int N>
VURO_AVX2 void luma_vfrac32_rows(int width, int height, const int* yoffs, uint8_t* const* qs, int qstride,
                                 const uint8_t* ip, int istride) {
  __m256i t01[N], t23[N], t45[N];
  for (int i = 0; i < N; i++) {
    const int16_t* f = filter_coeffsY[yoffs[i]];
    t01[i] = byte_pair(f[0], f[1]);
    t23[i] = byte_pair(f[2] - 128, f[3]);
    t45[i] = byte_pair(f[4], f[5]);
  }
  const __m256i round = _mm256_set1_epi16(64), low = _mm256_set1_epi16(255);
  const ptrdiff_t s = istride;
  struct pair_t {
    __m256i lo, hi;
  } ring[8];  // the pair starting at window row k is ring[k & 7]
  for (int x = 0; x < width; x += 32) {
    const uint8_t* p = ip - 2 * s + x;  // window row 0 is row -2
    __m256i prev = load32(p);
    for (int k = 0; k < 4; k++) {
      const __m256i next = load32(p + (k + 1) * s);
      ring[k] = {_mm256_unpacklo_epi8(prev, next), _mm256_unpackhi_epi8(prev, next)};
      prev = next;
    }
    for (int y = 0; y < height; y++) {
      if (x == 0) prefetch_row(p + (y + 5 + PREFETCH_ROWS) * s, width);
      const __m256i next = load32(p + (y + 5) * s);
      ring[(y + 4) & 7] = {_mm256_unpacklo_epi8(prev, next), _mm256_unpackhi_epi8(prev, next)};
      prev = next;
      const pair_t &a = ring[y & 7], &b = ring[(y + 2) & 7], &c = ring[(y + 4) & 7];
      // The centre row y is the first of pair b: its even bytes.
      const __m256i centre_lo = _mm256_and_si256(b.lo, low), centre_hi = _mm256_and_si256(b.hi, low);
      for (int i = 0; i < N; i++) {
        __m256i lo = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(a.lo, t01[i]), _mm256_maddubs_epi16(b.lo, t23[i])),
            _mm256_add_epi16(_mm256_maddubs_epi16(c.lo, t45[i]), round));
        __m256i hi = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(a.hi, t01[i]), _mm256_maddubs_epi16(b.hi, t23[i])),
            _mm256_add_epi16(_mm256_maddubs_epi16(c.hi, t45[i]), round));
        lo = _mm256_add_epi16(_mm256_srai_epi16(lo, 7), centre_lo);
        hi = _mm256_add_epi16(_mm256_srai_epi16(hi, 7), centre_hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qs[i] + y * qstride + x), _mm256_packus_epi16(lo, hi));
      }
    }
  }
}

VURO_AVX2 void luma_vfrac32_avx2(int width, int height, int n, const int* yoffs, uint8_t* const* qs, int qstride,
                                 const uint8_t* ip, int istride) {
  if (n == 3) luma_vfrac32_rows<3>(width, height, yoffs, qs, qstride, ip, istride);
  if (n == 2) luma_vfrac32_rows<2>(width, height, yoffs, qs, qstride, ip, istride);
  if (n == 1) luma_vfrac32_rows<1>(width, height, yoffs, qs, qstride, ip, istride);
}

VURO_AVX2 void luma_v1d32_avx2(int width, int height, int yoff, uint8_t* qp, int qstride, const uint8_t* ip,
                               int istride) {
  luma_vfrac32_rows<1>(width, height, &yoff, &qp, qstride, ip, istride);
}

// N (16, 8, 4 or 2) bytes at p, the rest of the register zero; reads no more.
template <int N>
VURO_AVX2 inline __m128i load_n(const uint8_t* p) {
  if (N == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (N == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  if (N == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  }
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Row p in the low lane, row p + s in the high one.
template <int N>
VURO_AVX2 inline __m256i load_rows(const uint8_t* p, ptrdiff_t s) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load_n<N>(p)), load_n<N>(p + s), 1);
}

// The low N bytes of each lane as rows q and q + qstride.
template <int N>
VURO_AVX2 inline void store_rows(uint8_t* q, ptrdiff_t qstride, __m256i bytes) {
  const __m128i b0 = _mm256_castsi256_si128(bytes), b1 = _mm256_extracti128_si256(bytes, 1);
  if (N == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + qstride), b1);
  } else if (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), b0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + qstride), b1);
  } else {
    const int32_t v0 = _mm_cvtsi128_si32(b0), v1 = _mm_cvtsi128_si32(b1);
    std::memcpy(q, &v0, N);
    std::memcpy(q + qstride, &v1, N);
  }
}

// Both fractions nonzero, a strip of N (16, 8 or 4) columns, two rows per
// register (one a lane). The horizontal pass comes first, on bytes: the
// sums lie within -8670..41310, so less 16384 they fit 16 bits; 16-bit
// adds wrap, which leaves exactly that value. pmaddubsw takes the columns
// in the pairs (0, 3), (1, 2), (4, 5), whose taps sum within 114 * 255 in
// magnitude, so no pair saturates. The vertical pass takes the rows in
// pairs with 32-bit multiply-adds straight from the registers; its taps
// sum to 128, so the 16384 returns as 2^21: the full-precision sum,
// rounded once as in the plain form. Rows pair k holds rows 2k - 2 and
// 2k - 1; the odd pairs (2k - 1, 2k) are lane swaps of two of them.
struct luma_rows_t {
  __m256i lo, hi;  // columns 0..7 and 8..15 of the strip
};

template <int N>
VURO_AVX2 inline luma_rows_t luma_hpass(const uint8_t* p, ptrdiff_t s, __m256i h03, __m256i h12, __m256i h45,
                                        __m256i bias) {
  const __m256i r0 = load_rows<N>(p, s), r1 = load_rows<N>(p + 1, s), r2 = load_rows<N>(p + 2, s),
                r3 = load_rows<N>(p + 3, s), r4 = load_rows<N>(p + 4, s), r5 = load_rows<N>(p + 5, s);
  luma_rows_t o;
  o.lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r3), h03),
                                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r1, r2), h12)),
                          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r4, r5), h45), bias));
  if (N == 16)
    o.hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r3), h03),
                                             _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r1, r2), h12)),
                            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r4, r5), h45), bias));
  else
    o.hi = o.lo;
  return o;
}

// Lane swap of rows pairs a and b: the high row of a, the low row of b.
VURO_AVX2 inline luma_rows_t odd_rows(const luma_rows_t& a, const luma_rows_t& b) {
  return {_mm256_permute2x128_si256(a.lo, b.lo, 0x21), _mm256_permute2x128_si256(a.hi, b.hi, 0x21)};
}

// Four 32-bit outputs per lane of the vertical 6 taps over rows t[0..5]:
// columns 0..3 of the eight, or 4..7 (HIGH).
template <bool HIGH>
VURO_AVX2 inline __m256i luma_vsum(const __m256i* t, __m256i v01, __m256i v23, __m256i v45, __m256i round) {
  const __m256i a = HIGH ? _mm256_unpackhi_epi16(t[0], t[1]) : _mm256_unpacklo_epi16(t[0], t[1]);
  const __m256i b = HIGH ? _mm256_unpackhi_epi16(t[2], t[3]) : _mm256_unpacklo_epi16(t[2], t[3]);
  const __m256i c = HIGH ? _mm256_unpackhi_epi16(t[4], t[5]) : _mm256_unpacklo_epi16(t[4], t[5]);
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, v01), _mm256_madd_epi16(b, v23)),
                                     _mm256_madd_epi16(c, v45));
  return _mm256_srai_epi32(_mm256_add_epi32(s, round), 14);
}

// Eight 16-bit outputs per lane (the first four only when !ALL).
template <bool ALL>
VURO_AVX2 inline __m256i luma_vpass(const __m256i* t, __m256i v01, __m256i v23, __m256i v45, __m256i round) {
  const __m256i a = luma_vsum<false>(t, v01, v23, v45, round);
  return _mm256_packs_epi32(a, ALL ? luma_vsum<true>(t, v01, v23, v45, round) : a);
}

template <int N>
VURO_AVX2 void luma_2d_strip(int height, const int16_t* fh, const int16_t* fv, uint8_t* q, ptrdiff_t qstride,
                             const uint8_t* ip, ptrdiff_t s) {
  const __m256i h03 = byte_pair(fh[0], fh[3]), h12 = byte_pair(fh[1], fh[2]), h45 = byte_pair(fh[4], fh[5]);
  const __m256i bias = _mm256_set1_epi16(-16384);
  const __m256i v01 = tap_pair(fv[0], fv[1]), v23 = tap_pair(fv[2], fv[3]), v45 = tap_pair(fv[4], fv[5]);
  const __m256i round = _mm256_set1_epi32(8192 + (1 << 21));
  const uint8_t* p = ip - 2 * s - 2;
  // Rows pairs m .. m + 3 and the odd pairs between them; the last rows
  // pair of the window has one row (h + 2), read into both lanes.
  luma_rows_t e0 = luma_hpass<N>(p, s, h03, h12, h45, bias);
  luma_rows_t e1 = luma_hpass<N>(p + 2 * s, s, h03, h12, h45, bias);
  luma_rows_t e2 = luma_hpass<N>(p + 4 * s, s, h03, h12, h45, bias);
  luma_rows_t o0 = odd_rows(e0, e1), o1 = odd_rows(e1, e2);
  for (int y = 0; y < height; y += 2) {
    const luma_rows_t e3 = luma_hpass<N>(p + (y + 6) * s, y + 2 < height ? s : 0, h03, h12, h45, bias);
    const luma_rows_t o2 = odd_rows(e2, e3);
    const __m256i tl[6] = {e0.lo, o0.lo, e1.lo, o1.lo, e2.lo, o2.lo};
    const __m256i lo = luma_vpass<N != 4>(tl, v01, v23, v45, round);
    __m256i bytes;
    if (N == 16) {
      const __m256i th[6] = {e0.hi, o0.hi, e1.hi, o1.hi, e2.hi, o2.hi};
      bytes = _mm256_packus_epi16(lo, luma_vpass<true>(th, v01, v23, v45, round));
    } else {
      bytes = _mm256_packus_epi16(lo, lo);
    }
    store_rows<N>(q + y * qstride, qstride, bytes);
    e0 = e1;
    e1 = e2;
    e2 = e3;
    o0 = o1;
    o1 = o2;
  }
}

// The same filter for widths that are multiples of 32, by strips of 32
// columns going down, a row per register (columns 0..7 and 16..23 in lo,
// 8..15 and 24..31 in hi, as the byte unpacks leave them). Output row y
// takes the rows pairs starting at y - 2, y and y + 2, so each pair of
// neighbouring rows is interleaved once, kept in a ring and used by three
// output rows.
struct luma_pairs_t {
  __m256i v[4];  // lo and hi halves of the rows' lo, then of their hi
};

VURO_AVX2 inline luma_rows_t luma_hrow32(const uint8_t* p, __m256i h03, __m256i h12, __m256i h45, __m256i bias) {
  const __m256i r0 = load32(p), r1 = load32(p + 1), r2 = load32(p + 2), r3 = load32(p + 3), r4 = load32(p + 4),
                r5 = load32(p + 5);
  luma_rows_t o;
  o.lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r3), h03),
                                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r1, r2), h12)),
                          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r4, r5), h45), bias));
  o.hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r3), h03),
                                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r1, r2), h12)),
                          _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r4, r5), h45), bias));
  return o;
}

VURO_AVX2 inline void luma_pair32(luma_pairs_t& d, const luma_rows_t& a, const luma_rows_t& b) {
  d.v[0] = _mm256_unpacklo_epi16(a.lo, b.lo);
  d.v[1] = _mm256_unpackhi_epi16(a.lo, b.lo);
  d.v[2] = _mm256_unpacklo_epi16(a.hi, b.hi);
  d.v[3] = _mm256_unpackhi_epi16(a.hi, b.hi);
}

// 32 outputs of the vertical pass at q from the rows pairs starting at
// y - 2, y and y + 2.
VURO_AVX2 inline void luma_vrow32(uint8_t* q, const luma_pairs_t& a, const luma_pairs_t& b, const luma_pairs_t& c,
                                  __m256i v01, __m256i v23, __m256i v45, __m256i flip) {
  __m256i o[4];
  for (int j = 0; j < 4; j++)
    o[j] = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a.v[j], v01), _mm256_madd_epi16(b.v[j], v23)),
                         _mm256_madd_epi16(c.v[j], v45)),
        14);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(q),
      _mm256_xor_si256(_mm256_packs_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3])), flip));
}

VURO_AVX2 void luma_2d32_avx2(int width, int height, const int16_t* fh, const int16_t* fv, uint8_t* qp, int qstride,
                              const uint8_t* ip, int istride) {
  const __m256i h03 = byte_pair(fh[0], fh[3]), h12 = byte_pair(fh[1], fh[2]), h45 = byte_pair(fh[4], fh[5]);
  // The bias is 16384 less the rounding's 64 (the sums less it still fit
  // 16 bits), so the vertical sum comes out as the plain one plus 8192
  // less 2^21: its shift by 14 is the output less 128, which the signed
  // pack to bytes clips where the plain clip does, flipped back by the xor.
  const __m256i bias = _mm256_set1_epi16(-16384 + 64), flip = _mm256_set1_epi8(-128);
  const __m256i v01 = tap_pair(fv[0], fv[1]), v23 = tap_pair(fv[2], fv[3]), v45 = tap_pair(fv[4], fv[5]);
  const ptrdiff_t s = istride;
  luma_pairs_t ring[8];  // the pair starting at window row k is ring[k & 7]
  for (int x = 0; x < width; x += 32) {
    const uint8_t* p = ip - 2 * s - 2 + x;  // window row 0 is row -2
    luma_rows_t prev = luma_hrow32(p, h03, h12, h45, bias);
    for (int k = 0; k < 4; k++) {
      const luma_rows_t next = luma_hrow32(p + (k + 1) * s, h03, h12, h45, bias);
      luma_pair32(ring[k], prev, next);
      prev = next;
    }
    for (int y = 0; y < height; y++) {
      if (x == 0) prefetch_row(p + (y + 5 + PREFETCH_ROWS) * s, width + 5);
      const luma_rows_t next = luma_hrow32(p + (y + 5) * s, h03, h12, h45, bias);
      luma_pair32(ring[(y + 4) & 7], prev, next);
      prev = next;
      luma_vrow32(qp + y * qstride + x, ring[y & 7], ring[(y + 2) & 7], ring[(y + 4) & 7], v01, v23, v45, flip);
    }
  }
}

// Widths 4, 8 and multiples of 16 (by strips of 16), even heights.
VURO_AVX2 void luma_2d_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride, const uint8_t* ip,
                            int istride) {
  const int16_t* fh = filter_coeffsY[xoff];
  const int16_t* fv = filter_coeffsY[yoff];
  if (width == 4) return luma_2d_strip<4>(height, fh, fv, qp, qstride, ip, istride);
  if (width == 8) return luma_2d_strip<8>(height, fh, fv, qp, qstride, ip, istride);
  if (width % 32 == 0) return luma_2d32_avx2(width, height, fh, fv, qp, qstride, ip, istride);
  for (int x = 0; x < width; x += 16) luma_2d_strip<16>(height, fh, fv, qp + x, qstride, ip + x, istride);
}

// A whole-sample vector: the block itself, by rows of its own width.
VURO_AVX2 void copy_block_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  switch (width) {
    case 64:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) {
        prefetch_row(ip + PREFETCH_ROWS * istride, 64);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp), load32(ip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp + 32), load32(ip + 32));
      }
      return;
    case 32:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) {
        prefetch_row(ip + PREFETCH_ROWS * istride, 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp), load32(ip));
      }
      return;
    case 16:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(qp), _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip)));
      return;
    case 8:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, 8);
      return;
    case 4:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, 4);
      return;
    default:
      for (int y = 0; y < height; y++, qp += qstride, ip += istride) std::memcpy(qp, ip, width);
  }
}

// The 12-sample centre kernel, 16 outputs a step (sums within 16 * 255 + 8).
VURO_AVX2 void luma_centre_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip,
                                int istride) {
  const __m256i eight = _mm256_set1_epi16(8);
  auto w = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (int y = 0; y < height; y++) {
    const uint8_t* r0 = ip + y * istride;
    const uint8_t* r1 = r0 + istride;
    const uint8_t* ra = r0 - istride;
    const uint8_t* rb = r1 + istride;
    for (int x = 0; x < width; x += 16) {
      const __m256i twice =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(r0 + x)), _mm256_cvtepu8_epi16(w(r0 + x + 1))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(r1 + x)), _mm256_cvtepu8_epi16(w(r1 + x + 1))));
      const __m256i once =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(r0 + x - 1)), _mm256_cvtepu8_epi16(w(r0 + x + 2))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(r1 + x - 1)), _mm256_cvtepu8_epi16(w(r1 + x + 2))));
      const __m256i outer =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(w(ra + x)), _mm256_cvtepu8_epi16(w(ra + x + 1))),
                           _mm256_add_epi16(_mm256_cvtepu8_epi16(w(rb + x)), _mm256_cvtepu8_epi16(w(rb + x + 1))));
      __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(twice, 1), once), outer);
      s = _mm256_srli_epi16(_mm256_add_epi16(s, eight), 4);
      s = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qp + y * qstride + x), _mm256_castsi256_si128(s));
    }
  }
}

// The centre kernel for widths that are multiples of 32, by strips of 32
// columns going down: the sum is H4 of the two middle rows plus H2 of the
// rows above and below them, where H4 = r[x-1] + 2 r[x] + 2 r[x+1] + r[x+2]
// and H2 = r[x] + r[x+1] of one row, so each source row is filtered once
// (pmaddubsw on sample pairs) and serves the outputs of the rows around it.
struct centre_row_t {
  __m256i h2[2], h4[2];  // columns 0..7 and 16..23, 8..15 and 24..31
};

VURO_AVX2 inline centre_row_t centre_row(const uint8_t* r) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i a = load32(r - 1), b = load32(r), c = load32(r + 1), d = load32(r + 2);
  centre_row_t o;
  o.h2[0] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, c), ones);
  o.h2[1] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, c), ones);
  const __m256i ad0 = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, d), ones);
  const __m256i ad1 = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, d), ones);
  o.h4[0] = _mm256_add_epi16(ad0, _mm256_add_epi16(o.h2[0], o.h2[0]));
  o.h4[1] = _mm256_add_epi16(ad1, _mm256_add_epi16(o.h2[1], o.h2[1]));
  return o;
}

VURO_AVX2 void luma_centre32_avx2(int width, int height, uint8_t* qp, int qstride, const uint8_t* ip, int istride) {
  const __m256i eight = _mm256_set1_epi16(8);
  for (int x = 0; x < width; x += 32) {
    const uint8_t* src = ip + x;
    // Rows y - 1 .. y + 2 around output row y.
    centre_row_t above = centre_row(src - istride), r0 = centre_row(src), r1 = centre_row(src + istride);
    for (int y = 0; y < height; y++) {
      const centre_row_t below = centre_row(src + (y + 2) * istride);
      __m256i v[2];
      for (int k = 0; k < 2; k++)
        v[k] = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r0.h4[k], r1.h4[k]),
                                              _mm256_add_epi16(above.h2[k], below.h2[k])),
                             eight),
            4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp + y * qstride + x), _mm256_packus_epi16(v[0], v[1]));
      above = r0;
      r0 = r1;
      r1 = below;
    }
  }
}

// 32 horizontal-only outputs at q from a row's horizontal pass.
VURO_AVX2 inline void luma_hstore32(uint8_t* q, const luma_rows_t& r, __m256i flip) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      _mm256_xor_si256(_mm256_packs_epi16(_mm256_srai_epi16(r.lo, 7), _mm256_srai_epi16(r.hi, 7)), flip));
}

// The outputs of NV vertical fractions (taps v01[i], v23[i], v45[i], into
// vq[i] + off) from the rows pairs starting at y - 2, y and y + 2: as
// luma_vrow32 for each, with each quarter of the pairs loaded once for all.
template <int NV>
VURO_AVX2 inline void luma_vrows32(uint8_t* const* vq, ptrdiff_t off, const luma_pairs_t& a, const luma_pairs_t& b,
                                   const luma_pairs_t& c, const __m256i* v01, const __m256i* v23, const __m256i* v45,
                                   __m256i flip) {
  __m256i half[NV][2];
  for (int h = 0; h < 2; h++) {
    __m256i o[NV][2];
    for (int k = 0; k < 2; k++) {
      const __m256i av = a.v[2 * h + k], bv = b.v[2 * h + k], cv = c.v[2 * h + k];
      for (int i = 0; i < NV; i++)
        o[i][k] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(av, v01[i]), _mm256_madd_epi16(bv, v23[i])),
                             _mm256_madd_epi16(cv, v45[i])),
            14);
    }
    for (int i = 0; i < NV; i++) half[i][h] = _mm256_packs_epi32(o[i][0], o[i][1]);
  }
  for (int i = 0; i < NV; i++)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vq[i] + off),
                        _mm256_xor_si256(_mm256_packs_epi16(half[i][0], half[i][1]), flip));
}

// Every vertical fraction of one horizontal fraction (not 0), widths that
// are multiples of 32: each row's horizontal pass of luma_2d32_avx2 once,
// stored at once for the horizontal-only output (hq, may be null), which
// is then luma_h1d32_avx2's (the same sums less the same bias), and kept in
// pairs for the NV other vertical fractions. The centre is its own kernel.
template <int NV>
VURO_AVX2 void luma_xfrac32_rows(int width, int height, int xoff, uint8_t* hq, uint8_t* const* vq,
                                 const __m256i* v01, const __m256i* v23, const __m256i* v45, int qstride,
                                 const uint8_t* ip, int istride) {
  const int16_t* fh = filter_coeffsY[xoff];
  const __m256i h03 = byte_pair(fh[0], fh[3]), h12 = byte_pair(fh[1], fh[2]), h45 = byte_pair(fh[4], fh[5]);
  const __m256i bias = _mm256_set1_epi16(-16384 + 64), flip = _mm256_set1_epi8(-128);
  const ptrdiff_t s = istride;
  // The horizontal-only output of window row k (row k - 2).
  auto store_h = [&](int k, const luma_rows_t& r, int x) VURO_AVX2 {
    if (hq && k >= 2 && k < height + 2) luma_hstore32(hq + (k - 2) * qstride + x, r, flip);
  };
  luma_pairs_t ring[8];  // the pair starting at window row k is ring[k & 7]
  for (int x = 0; x < width; x += 32) {
    const uint8_t* p = ip - 2 * s - 2 + x;  // window row 0 is row -2
    luma_rows_t prev = luma_hrow32(p, h03, h12, h45, bias);
    for (int k = 0; k < 4; k++) {
      const luma_rows_t next = luma_hrow32(p + (k + 1) * s, h03, h12, h45, bias);
      luma_pair32(ring[k], prev, next);
      store_h(k + 1, next, x);
      prev = next;
    }
    for (int y = 0; y < height; y++) {
      if (x == 0) prefetch_row(p + (y + 5 + PREFETCH_ROWS) * s, width + 5);
      const luma_rows_t next = luma_hrow32(p + (y + 5) * s, h03, h12, h45, bias);
      luma_pair32(ring[(y + 4) & 7], prev, next);
      store_h(y + 5, next, x);
      prev = next;
      luma_vrows32<NV>(vq, (ptrdiff_t)y * qstride + x, ring[y & 7], ring[(y + 2) & 7], ring[(y + 4) & 7], v01, v23,
                       v45, flip);
    }
  }
}

VURO_AVX2 void luma_xfrac32_avx2(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                 const uint8_t* ip, int istride) {
  __m256i v01[3], v23[3], v45[3];
  uint8_t* vq[3];
  int nv = 0;
  for (int yoff = 1; yoff < 4; yoff++) {
    if (!qp[yoff] || (xoff == 2 && yoff == 2)) continue;
    const int16_t* fv = filter_coeffsY[yoff];
    v01[nv] = tap_pair(fv[0], fv[1]);
    v23[nv] = tap_pair(fv[2], fv[3]);
    v45[nv] = tap_pair(fv[4], fv[5]);
    vq[nv++] = qp[yoff];
  }
  if (nv == 3) luma_xfrac32_rows<3>(width, height, xoff, qp[0], vq, v01, v23, v45, qstride, ip, istride);
  if (nv == 2) luma_xfrac32_rows<2>(width, height, xoff, qp[0], vq, v01, v23, v45, qstride, ip, istride);
  if (nv == 1) luma_xfrac32_rows<1>(width, height, xoff, qp[0], vq, v01, v23, v45, qstride, ip, istride);
  if (xoff == 2 && qp[2]) luma_centre32_avx2(width, height, qp[2], qstride, ip, istride);
}

// Chroma, both fractions nonzero, widths that are multiples of 32: the
// horizontal pass first on bytes (4 taps as the pairs (0, 1), (2, 3); the
// sums lie within -2040..18360, 16 bits), then the vertical 4 taps as
// 32-bit multiply-adds, one rounding. Output row y takes the rows pairs
// starting at y - 1 and y + 1, each interleaved once and used twice.
VURO_AVX2 void chroma_2d32_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                const uint8_t* ip, int istride) {
  const int8_t* fh = filter_coeffsC[xoff];
  const int8_t* fv = filter_coeffsC[yoff];
  const __m256i h01 = byte_pair(fh[0], fh[1]), h23 = byte_pair(fh[2], fh[3]);
  const __m256i v01 = tap_pair(fv[0], fv[1]), v23 = tap_pair(fv[2], fv[3]);
  const __m256i round = _mm256_set1_epi32(2048);
  const ptrdiff_t s = istride;
  auto hrow = [](const uint8_t* p, __m256i t01, __m256i t23) VURO_AVX2 {
    const __m256i r0 = load32(p), r1 = load32(p + 1), r2 = load32(p + 2), r3 = load32(p + 3);
    return luma_rows_t{_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), t01),
                                        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), t23)),
                       _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), t01),
                                        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), t23))};
  };
  luma_pairs_t ring[4];  // the pair starting at window row k is ring[k & 3]
  for (int x = 0; x < width; x += 32) {
    const uint8_t* p = ip - s - 1 + x;  // window row 0 is row -1
    luma_rows_t prev = hrow(p, h01, h23);
    for (int k = 0; k < 2; k++) {
      const luma_rows_t next = hrow(p + (k + 1) * s, h01, h23);
      luma_pair32(ring[k], prev, next);
      prev = next;
    }
    for (int y = 0; y < height; y++) {
      if (x == 0) prefetch_row(p + (y + 3 + PREFETCH_ROWS) * s, width + 3);
      const luma_rows_t next = hrow(p + (y + 3) * s, h01, h23);
      luma_pair32(ring[(y + 2) & 3], prev, next);
      prev = next;
      const luma_pairs_t &a = ring[y & 3], &b = ring[(y + 2) & 3];
      __m256i o[4];
      for (int j = 0; j < 4; j++)
        o[j] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a.v[j], v01), _mm256_madd_epi16(b.v[j], v23)), round),
            12);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(qp + y * qstride + x),
                          _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3])));
    }
  }
}

// Chroma, both fractions nonzero, a strip of N (16, 8, 4 or 2) columns with
// two rows per register as in luma_2d_strip: the horizontal 4 taps on
// bytes (16-bit sums as in chroma_2d32_avx2), the vertical ones as 32-bit
// multiply-adds on rows pairs and their lane swaps, one rounding.
template <int N>
VURO_AVX2 inline luma_rows_t chroma_hpass(const uint8_t* p, ptrdiff_t s, __m256i h01, __m256i h23) {
  const __m256i r0 = load_rows<N>(p, s), r1 = load_rows<N>(p + 1, s), r2 = load_rows<N>(p + 2, s),
                r3 = load_rows<N>(p + 3, s);
  luma_rows_t o;
  o.lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), h01),
                          _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), h23));
  o.hi = N == 16 ? _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), h01),
                                    _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), h23))
                 : o.lo;
  return o;
}

// Four 32-bit outputs per lane from rows t[0..3] (columns 4..7 when HIGH).
template <bool HIGH>
VURO_AVX2 inline __m256i chroma_vsum(const __m256i* t, __m256i v01, __m256i v23, __m256i round) {
  const __m256i a = HIGH ? _mm256_unpackhi_epi16(t[0], t[1]) : _mm256_unpacklo_epi16(t[0], t[1]);
  const __m256i b = HIGH ? _mm256_unpackhi_epi16(t[2], t[3]) : _mm256_unpacklo_epi16(t[2], t[3]);
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, v01), _mm256_madd_epi16(b, v23)), round), 12);
}

template <int N>
VURO_AVX2 void chroma_2d_strip(int height, int xoff, int yoff, uint8_t* q, ptrdiff_t qstride, const uint8_t* ip,
                               ptrdiff_t s) {
  const int8_t* fh = filter_coeffsC[xoff];
  const int8_t* fv = filter_coeffsC[yoff];
  const __m256i h01 = byte_pair(fh[0], fh[1]), h23 = byte_pair(fh[2], fh[3]);
  const __m256i v01 = tap_pair(fv[0], fv[1]), v23 = tap_pair(fv[2], fv[3]);
  const __m256i round = _mm256_set1_epi32(2048);
  const uint8_t* p = ip - s - 1;  // window row 0 is row -1
  // Rows pairs m .. m + 2; the last pair of the window has one row (h + 1).
  luma_rows_t e0 = chroma_hpass<N>(p, s, h01, h23);
  luma_rows_t e1 = chroma_hpass<N>(p + 2 * s, s, h01, h23);
  luma_rows_t o0 = odd_rows(e0, e1);
  for (int y = 0; y < height; y += 2) {
    const luma_rows_t e2 = chroma_hpass<N>(p + (y + 4) * s, y + 2 < height ? s : 0, h01, h23);
    const luma_rows_t o1 = odd_rows(e1, e2);
    const __m256i tl[4] = {e0.lo, o0.lo, e1.lo, o1.lo};
    const __m256i l0 = chroma_vsum<false>(tl, v01, v23, round);
    const __m256i lo = _mm256_packs_epi32(l0, N <= 4 ? l0 : chroma_vsum<true>(tl, v01, v23, round));
    __m256i bytes;
    if (N == 16) {
      const __m256i th[4] = {e0.hi, o0.hi, e1.hi, o1.hi};
      bytes = _mm256_packus_epi16(
          lo, _mm256_packs_epi32(chroma_vsum<false>(th, v01, v23, round), chroma_vsum<true>(th, v01, v23, round)));
    } else {
      bytes = _mm256_packus_epi16(lo, lo);
    }
    store_rows<N>(q + y * qstride, qstride, bytes);
    e0 = e1;
    e1 = e2;
    o0 = o1;
  }
}

// Chroma with one fraction zero, widths that are multiples of 32: the
// SSE4.1 form's 4 taps along the other direction (step d) in 16 bits,
// (s + 32) >> 6 of the one-dimensional sum, 32 outputs a step.
VURO_AVX2 void chroma_1d_avx2(int width, int height, int off, int d, uint8_t* qp, int qstride, const uint8_t* ip,
                              int istride) {
  const int8_t* f = filter_coeffsC[off];
  const __m256i t01 = byte_pair(f[0], f[1]), t23 = byte_pair(f[2], f[3]);
  const __m256i round = _mm256_set1_epi16(32);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = ip + y * istride - d;
    uint8_t* q = qp + y * qstride;
    prefetch_row(ip + (y + 2 + PREFETCH_ROWS) * istride - 1, width + 3);
    for (int x = 0; x < width; x += 32) {
      const __m256i r0 = load32(p + x), r1 = load32(p + x + d), r2 = load32(p + x + 2 * d), r3 = load32(p + x + 3 * d);
      __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), t01),
                                    _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), t23));
      __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), t01),
                                    _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), t23));
      lo = _mm256_srai_epi16(_mm256_add_epi16(lo, round), 6);
      hi = _mm256_srai_epi16(_mm256_add_epi16(hi, round), 6);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + x), _mm256_packus_epi16(lo, hi));
    }
  }
}

// (a + b) >> 1: the rounded-up average less the low bit of a ^ b.
VURO_AVX2 inline __m256i avg_down(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

}  // namespace

VURO_AVX2 void average_predictions_avx2(uint8_t* dst, int dstride, const uint8_t* p0, const uint8_t* p1, int pstride,
                                        int width, int height) {
  if (width % 32 != 0) return average_predictions_sse41(dst, dstride, p0, p1, pstride, width, height);
  for (int y = 0; y < height; y++, dst += dstride, p0 += pstride, p1 += pstride)
    for (int x = 0; x < width; x += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), avg_down(load32(p0 + x), load32(p1 + x)));
}

void get_inter_prediction_chroma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                      const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block_avx2(width, height, qp, qstride, ip, istride);
  if (xoff && yoff && width % 32 == 0) return chroma_2d32_avx2(width, height, xoff, yoff, qp, qstride, ip, istride);
  // The strips take one fraction zero as the plain form does: its filter
  // is the whole-sample one, the same integers.
  if (width < 32 && height % 2 == 0) {
    if (width == 16) return chroma_2d_strip<16>(height, xoff, yoff, qp, qstride, ip, istride);
    if (width == 8) return chroma_2d_strip<8>(height, xoff, yoff, qp, qstride, ip, istride);
    if (width == 4) return chroma_2d_strip<4>(height, xoff, yoff, qp, qstride, ip, istride);
    if (width == 2) return chroma_2d_strip<2>(height, xoff, yoff, qp, qstride, ip, istride);
  }
  if (width % 32 == 0) return chroma_1d_avx2(width, height, xoff | yoff, xoff ? 1 : istride, qp, qstride, ip, istride);
  get_inter_prediction_chroma_simd(width, height, xoff, yoff, qp, qstride, ip, istride);
}

void get_inter_prediction_luma_avx2(int width, int height, int xoff, int yoff, uint8_t* qp, int qstride,
                                    const uint8_t* ip, int istride) {
  if (xoff == 0 && yoff == 0) return copy_block_avx2(width, height, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2 && width % 32 == 0) return luma_centre32_avx2(width, height, qp, qstride, ip, istride);
  if (xoff == 2 && yoff == 2 && width % 16 == 0) return luma_centre_avx2(width, height, qp, qstride, ip, istride);
  if (xoff && yoff && !(xoff == 2 && yoff == 2) && height % 2 == 0 && (width % 16 == 0 || width == 8 || width == 4))
    return luma_2d_avx2(width, height, xoff, yoff, qp, qstride, ip, istride);
  if (yoff == 0 && width % 32 == 0) return luma_h1d32_avx2(width, height, xoff, qp, qstride, ip, istride);
  if (xoff == 0 && width % 32 == 0) return luma_v1d32_avx2(width, height, yoff, qp, qstride, ip, istride);
  get_inter_prediction_luma_simd(width, height, xoff, yoff, qp, qstride, ip, istride);
}

void get_inter_prediction_luma_xfrac_avx2(int width, int height, int xoff, uint8_t* const* qp, int qstride,
                                          const uint8_t* ip, int istride) {
  // Without a two-dimensional output there is no pass to share.
  const bool two_d = qp[1] || qp[3] || (qp[2] && xoff != 2);
  if (xoff && two_d && width % 32 == 0) return luma_xfrac32_avx2(width, height, xoff, qp, qstride, ip, istride);
  if (!xoff && width % 32 == 0) {
    int yoffs[3], n = 0;
    uint8_t* qs[3];
    for (int yoff = 1; yoff < 4; yoff++)
      if (qp[yoff]) {
        yoffs[n] = yoff;
        qs[n++] = qp[yoff];
      }
    if (qp[0]) copy_block_avx2(width, height, qp[0], qstride, ip, istride);
    return luma_vfrac32_avx2(width, height, n, yoffs, qs, qstride, ip, istride);
  }
  for (int yoff = 0; yoff < 4; yoff++)
    if (qp[yoff]) get_inter_prediction_luma_avx2(width, height, xoff, yoff, qp[yoff], qstride, ip, istride);
}

}  // namespace vuro

#endif
